// The decoding path with format detection: testing, in one thread and in
// liblzma's threaded decoder, and decompressing to standard output with and
// without pass-through of unknown data.
#include "coder.h"
#include "fuzz_support.h"
#include "hardware.h"
#include "settings.h"

namespace {

struct Case {
	op_mode mode;
	file_format format;
	bool force;              // unknown data passes through
	uint32_t threads;
	bool salvage;            // --single-stream --ignore-check
};

// Each case with settings of its own, as velk's option parser leaves them
// for -c (or -t).
constexpr Case cases[] = {
	{ OP_TEST, FMT_AUTO, false, 1, false },
	{ OP_TEST, FMT_AUTO, false, 2, false },
	{ OP_DECOMPRESS, FMT_AUTO, true, 1, false },
	// A forced format sees data of the other one.
	{ OP_DECOMPRESS, FMT_LZMA, false, 1, false },
	// The first stream only, without checks.
	{ OP_TEST, FMT_AUTO, false, 1, true },
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::init_velk_process();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *name = fuzz::scratch_file(data, size);
	if (name == nullptr)
		return 0;

	fuzz::begin_stderr_watch();
	for (const Case &c : cases) {
		Settings s;
		s.mode = c.mode;
		s.format = c.format;
		s.to_stdout = true;
		s.keep_original = true;
		s.force = c.force;
		s.single_stream = c.salvage;
		s.ignore_check = c.salvage;
		hardware_threads_option(c.threads);
		coder_run(s, name);
	}
	hardware_threads_option(1);
	fuzz::end_stderr_watch();
	return 0;
}
