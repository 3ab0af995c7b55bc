#include "confine.h"

#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "message.h"
#include "sandbox.h"

// True when the run writes no file: testing and listing, output to standard
// output (-c, velkcat, ...), and standard input alone, whose output goes
// there too.
static bool writes_no_file(const Settings &settings)
{
	if (settings.mode == OP_TEST || settings.mode == OP_LIST
			|| settings.to_stdout)
		return true;

	const arg_list &args = settings.names;
	if (args.list_name != nullptr)
		return false;

	for (size_t i = 0; i < args.name_count; ++i)
		if (strcmp(args.names[i], "-") != 0)
			return false;

	return true;
}

// What is in force, for the -vv line.
static const char *status_text(const morlib_sandbox_status &status)
{
	if (!status.built_in)
		return _("not built in");

	// Landlock restricts TCP from ABI 4 on.
	const bool network = status.landlock_abi >= 4;
	if (status.landlock_abi == 0)
		return status.syscalls_filtered
				? _("system calls filtered, no Landlock")
				: _("not available on this system");
	if (status.syscalls_filtered)
		return network ? _("file system and network restricted "
				"(Landlock ABI %u), system calls filtered")
				: _("file system restricted (Landlock ABI %u), "
				"system calls filtered");
	return network ? _("file system and network restricted "
			"(Landlock ABI %u), no system call filter")
			: _("file system restricted (Landlock ABI %u), "
			"no system call filter");
}

void confine_enter(const Settings &settings)
{
	const arg_list &args = settings.names;
	// Listing reads through links; the coder only with -c or -f.
	const bool follow = settings.mode == OP_LIST
			|| io_src_policy_of(settings).follow_links;
	const morlib_sandbox_policy policy = {
		writes_no_file(settings) ? MORLIB_SANDBOX_READ_ONLY
				: MORLIB_SANDBOX_IN_PLACE,
		args.names, args.name_count, args.list_name != nullptr, !follow,
	};

	morlib_sandbox_preload();
	morlib_sandbox_status status;
	if (morlib_sandbox_enable(&policy, &status))
		message_fatal("%s", _("Failed to enable the sandbox"));

	if (message_verbosity_get() < VERB_DEBUG)
		return;

	// The texts that name an ABI hold its %u.
	char text[256];
	snprintf(text, sizeof(text), status_text(status), status.landlock_abi);
	message(VERB_DEBUG, _("Sandbox: %s"), text);
}
