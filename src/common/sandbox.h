// Confines a program to what its run needs, before any input reaches the
// decoders: Landlock limits file system and network access, a seccomp
// filter denies the system calls that none of the programs makes (running
// programs, sockets, tracing, namespaces, loading code into the kernel).
// Whatever the running kernel does not offer is left out silently; the
// status tells what was enabled.
#pragma once

#include <cstddef>
#include <cstdint>

// What the run may do with the files it is given.
enum morlib_sandbox_mode {
	// Read the named files and nothing else: no writing, creating,
	// removing or executing anywhere.
	MORLIB_SANDBOX_READ_ONLY,
	// Read the named files; beneath the directory that holds each name,
	// read, write, create, remove and truncate regular files and read
	// the directory itself (for its fsync). No directories, symbolic
	// links, FIFOs, sockets or devices created, no renames or links
	// from one directory to another, nothing executed.
	MORLIB_SANDBOX_IN_PLACE,
};

struct morlib_sandbox_policy {
	morlib_sandbox_mode mode;
	// The names of the run as given; "-" (standard input) and the empty
	// name get no rule, nor does a name that does not exist yet, which
	// then fails at its turn as it would without the sandbox.
	const char *const *names;
	size_t name_count;
	// Names not known in advance (a name list): the rights of the mode
	// hold beneath "/" (reading is then reading files and directories
	// anywhere) and the names above are not needed.
	bool anywhere;
	// The program opens the names without following a symbolic link at
	// their end (and refuses a link): a name that is one gets no rule,
	// and is not followed here either, which would touch its access time.
	bool no_follow;
};

// What morlib_sandbox_enable turned on.
struct morlib_sandbox_status {
	bool built_in;            // false: built without the sandbox
	uint32_t landlock_abi;    // Landlock ABI version in force, 0 for none
	bool syscalls_filtered;   // the seccomp filter is in force
};

// Loads what the C library would otherwise open lazily once the sandbox
// forbids it: its message catalog and the character-set conversions of
// gettext and of the multibyte functions, and (in the build with the
// catalog) the program's own catalog, which must be bound already. Call it
// after setlocale and textdomain, before morlib_sandbox_enable.
void morlib_sandbox_preload(void);

// Restricts the process, in this order: no new privileges, Landlock (every
// access right that the kernel's ABI knows is handled, only those that
// policy needs are granted; the network rights and the scopes of abstract
// UNIX sockets and signals are handled and never granted), the seccomp
// filter on every thread. Call it while the process has one thread: the
// Landlock domain covers the calling thread and the threads it starts
// later. Returns true when a part that the kernel offers could not be
// enabled; nothing is printed, the caller reports "Failed to enable the
// sandbox" and exits before touching any file. *status says what is in
// force.
[[nodiscard]] bool morlib_sandbox_enable(const morlib_sandbox_policy *policy,
		morlib_sandbox_status *status);
