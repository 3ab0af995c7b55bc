// The listing path at every verbosity, in human and robot form.
#include "fuzz_support.h"
#include "hardware.h"
#include "list.h"
#include "message.h"
#include "settings.h"

#include <cstdint>
#include <cstdio>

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

	// Default verbosity, then -v, then -vv; each in both forms. Under the
	// limit of the other targets, then without a limit, as velk lists by
	// default: what the file claims must not ask for the memory then.
	fuzz::begin_stderr_watch();
	for (uint64_t limit : {fuzz::memory_limit, UINT64_C(0)}) {
		hardware_memlimit_set(limit, true, true, false);
		for (int level = 0; level < 3; ++level) {
			for (bool robot : {false, true}) {
				Settings s;
				s.mode = OP_LIST;
				s.robot = robot;
				message_set_files(0, true, robot);
				list_file(s, name);
			}
			message_verbosity_increase();
		}
		while (message_verbosity_get() > VERB_WARNING)
			message_verbosity_decrease();
	}
	fflush(stdout);
	fuzz::end_stderr_watch();
	return 0;
}
