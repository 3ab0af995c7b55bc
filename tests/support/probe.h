// The probe of probe_shim.cc, preloaded into a program under test: at its
// first call into liblzma it tries to read a file that was not named, to
// create files, to run a program, to connect to sockets of the test and to
// signal the test, and reports what happened to each attempt.
#pragma once

#include <string>

#include "harness.h"

namespace vt {

// What the probe reports for each action, "ok" or the errno's name; the
// defaults are what the full sandbox makes of them: Landlock refuses the
// file system and the signal, the system-call filter the program and the
// sockets. An empty create_beside is an action not tried.
struct ProbeOutcome {
	std::string read = "EACCES";
	std::string create = "EACCES";
	std::string create_beside = "EACCES";
	std::string exec = "EPERM";
	std::string tcp = "EPERM";
	std::string unix_socket = "EPERM";
	std::string signal = "EPERM";

	// In the probe's words: one "ACTION OUTCOME" line each.
	std::string text() const;
};

// Every action succeeding, as in a process without a sandbox.
ProbeOutcome probe_unconfined(bool beside);

// The things to probe (a file, a directory, a TCP and a UNIX listener) and
// the file that receives the report, for the runs of one test.
class Probe {
public:
	Probe();
	~Probe();
	Probe(const Probe &) = delete;
	Probe &operator=(const Probe &) = delete;

	// Loads the probe into the run, with an empty report. beside: where
	// the run's named files lie, in which a read-only run may not create
	// a file (empty: that action is not tried).
	void attach(Run &r, const std::string &beside = "");

	// Makes the Landlock and seccomp system calls whose names start with
	// call (or with one of a comma-separated list) fail with err in the
	// run (see VELK_PROBE_FAIL).
	static void fail_syscall(Run &r, const std::string &call, int err);

	// The kernel of the run says that its Landlock ABI is abi.
	static void fake_landlock_abi(Run &r, int abi);

	// The report of the last run; empty when the probe never ran.
	std::string report() const;

private:
	TempDir dir_;
	int report_fd_ = -1;
	int tcp_fd_ = -1;
	int unix_fd_ = -1;
	int port_ = 0;
};

// The Landlock ABI of the running kernel, 0 for none.
int landlock_abi();

// Whether the kernel has the seccomp filters that the sandbox uses.
bool seccomp_available();

// What velk -vv says of its sandbox on this machine, as a line of standard
// error: "velk: Sandbox: ...\n".
std::string sandbox_line();

// A process without a sandbox, for the probe: one call into liblzma.
std::string probe_host();

} // namespace vt
