// What the options ask for: plain data, filled by the option parser and
// read by everything that handles files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <lzma.h>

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

// A chain holds up to four filters and the terminator.
constexpr size_t filters_max = 4;
static_assert(filters_max == LZMA_FILTERS_MAX);

// Chains 1 to 9 of --filters1 ... --filters9, besides chain 0.
constexpr unsigned block_chains_max = 9;

// One entry of --block-list: a block of size bytes of input (0, only as the
// last entry: the rest of the input) in the filter chain numbered chain.
struct block_entry {
	uint64_t size;
	unsigned chain;
};

// The filter chain and integrity check of compression (and of the raw
// decoder), collected while the options are parsed and completed once
// before the first file. Not copyable: the first filter may point at
// preset_lzma inside it.
struct filter_chain {
	lzma_filter filters[filters_max + 1] = {};
	size_t count = 0;            // filters before the terminator
	bool from_string = false;    // the filters came from --filters

	uint32_t preset_number = 6;
	bool preset_extreme = false;
	lzma_check check = LZMA_CHECK_NONE;
	bool check_default = true;   // no --check given

	// --block-size; 0 lets liblzma choose from the chain.
	uint64_t block_size = 0;

	// Threads of the threaded encoder, fixed with the chain; 0 when
	// compression runs in the single-threaded encoder.
	uint32_t encoder_threads = 0;

	// Options of a chain built from a preset.
	lzma_options_lzma preset_lzma = {};

	// --filters1 ... --filters9 at indexes 1 to 9, each ended by its
	// terminator where block_chain_given says it was given.
	lzma_filter block_chains[block_chains_max + 1][filters_max + 1] = {};
	bool block_chain_given[block_chains_max + 1] = {};

	// --block-list, a heap array, or null; emptied when it does not apply.
	block_entry *block_list = nullptr;
	size_t block_count = 0;
	// Bit n: chain n is named by the block list (set with the chain).
	unsigned used_chains = 0;

	filter_chain() = default;
	filter_chain(const filter_chain &) = delete;
	filter_chain &operator=(const filter_chain &) = delete;
};

// The names to process: those of the command line, then those of the
// optional name list.
struct arg_list {
	char **names = nullptr;
	size_t name_count = 0;
	const char *list_name = nullptr;  // null, a file name, or stdin_filename
	FILE *list_stream = nullptr;
	char list_delim = '\0';           // '\n' for --files, '\0' for --files0
};

// --range=START[,LENGTH]: of the decoded data of each file, only the bytes
// from start on, length of them, go out.
struct range_request {
	bool given = false;
	uint64_t start = 0;
	uint64_t length = UINT64_MAX;  // to the end of the data
};

struct Settings {
	op_mode mode = OP_COMPRESS;
	file_format format = FMT_AUTO;
	bool to_stdout = false;        // -c; also set for testing
	bool force = false;
	bool keep_original = false;
	bool robot = false;
	bool auto_adjust = true;       // cleared by --no-adjust
	bool single_stream = false;
	bool ignore_check = false;
	bool sparse = true;            // cleared by --no-sparse
	bool sync = true;              // cleared by --no-sync
	bool no_warn = false;          // -Q: warnings leave the status alone
	uint64_t flush_timeout = 0;    // --flush-timeout in ms; 0: off
	char *suffix = nullptr;        // --suffix, a heap string, or null
	range_request range;
	filter_chain chain;
	arg_list names;
};
