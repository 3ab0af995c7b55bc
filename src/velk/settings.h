// What the options ask for: plain data, filled by the option parser and
// read by everything that handles files.
#pragma once

enum op_mode {
	OP_COMPRESS = 0,
	OP_DECOMPRESS = 1,
	OP_TEST = 2,
	OP_LIST = 3,
};

enum file_format {
	FMT_AUTO = 0,
	FMT_VELK = 1,
	FMT_LZMA = 2,
	FMT_RAW = 3,
	FMT_LZIP = 4,
};
