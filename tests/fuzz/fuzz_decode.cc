// The decoding path with format detection: testing, in one thread and in
// liblzma's threaded decoder, and decompressing to standard output with and
// without pass-through of unknown data.
#include "args.h"
#include "coder.h"
#include "fuzz_support.h"
#include "hardware.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::init_velk_process();
	settings.to_stdout = true;
	settings.keep_original = true;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *name = fuzz::scratch_file(data, size);
	if (name == nullptr)
		return 0;

	settings.format = FMT_AUTO;
	settings.mode = OP_TEST;
	settings.force = false;
	coder_run(name);

	hardware_threads_option(2);
	coder_run(name);
	hardware_threads_option(1);

	settings.mode = OP_DECOMPRESS;
	settings.force = true;
	coder_run(name);

	// A forced format sees data of the other one.
	settings.format = FMT_LZMA;
	settings.force = false;
	coder_run(name);

	// The first stream only, without checks.
	settings.format = FMT_AUTO;
	settings.mode = OP_TEST;
	settings.single_stream = true;
	settings.ignore_check = true;
	coder_run(name);
	settings.single_stream = false;
	settings.ignore_check = false;
	return 0;
}
