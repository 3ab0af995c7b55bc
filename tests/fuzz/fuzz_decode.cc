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
	opt_stdout = true;
	opt_keep_original = true;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *name = fuzz::scratch_file(data, size);
	if (name == nullptr)
		return 0;

	opt_format = FMT_AUTO;
	opt_mode = OP_TEST;
	opt_force = false;
	coder_run(name);

	hardware_threads_option(2);
	coder_run(name);
	hardware_threads_option(1);

	opt_mode = OP_DECOMPRESS;
	opt_force = true;
	coder_run(name);

	// A forced format sees data of the other one.
	opt_format = FMT_LZMA;
	opt_force = false;
	coder_run(name);

	// The first stream only, without checks.
	opt_format = FMT_AUTO;
	opt_mode = OP_TEST;
	opt_single_stream = true;
	opt_ignore_check = true;
	coder_run(name);
	opt_single_stream = false;
	opt_ignore_check = false;
	return 0;
}
