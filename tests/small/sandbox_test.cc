// The sandbox of hdrpeek, velkdec and alonedec: once their input reaches
// liblzma, the probe (support/probe.h) finds every way out refused, while
// the run itself gives what it always gave; a kernel without Landlock or
// seccomp leaves the other in force, and a sandbox that fails stops the
// run.

#include "fixtures.h"
#include "harness.h"
#include "probe.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string data1 = vt::text_data(40000, 1);
const std::string data2 = vt::binary_data(20000, 2);

// hdrpeek's report of a header that lzma_alone_encoder writes at preset 6.
const std::string preset6_report =
		"Uncompressed size:             Unknown\n"
		"Dictionary size:               8 MB (2^23 bytes)\n"
		"Literal context bits (lc):     3\n"
		"Literal pos bits (lp):         0\n"
		"Number of pos bits (pb):       2\n";

// The inputs of every run, in the directory that it runs in.
struct Inputs {
	vt::TempDir dir;
	Inputs()
	{
		vt::write_file(dir.file("a.velk"), vt::velk_stream(data1));
		vt::write_file(dir.file("b.velk"), vt::velk_stream(data2));
		vt::write_file(dir.file("a.lzma"), vt::lzma_alone(data1));
		vt::write_file(dir.file("b.lzma"), vt::lzma_alone(data2));
	}
};

struct Row {
	const char *what;
	const char *program;
	std::vector<std::string> args;
	const char *stdin_file;    // in the run's directory, or null
	std::string out;
};

const std::vector<Row> &rows()
{
	static const std::vector<Row> r = {
		{"hdrpeek, named files", "hdrpeek", {"a.lzma", "b.lzma"}, nullptr,
			"\na.lzma\n" + preset6_report + "\nb.lzma\n" + preset6_report + "\n"},
		{"hdrpeek, standard input", "hdrpeek", {}, "a.lzma", preset6_report},
		{"velkdec, named files", "velkdec", {"a.velk", "b.velk"}, nullptr, data1 + data2},
		{"velkdec, standard input", "velkdec", {"-"}, "a.velk", data1},
		{"alonedec, named files", "alonedec", {"b.lzma", "a.lzma"}, nullptr, data2 + data1},
		{"alonedec, standard input", "alonedec", {}, "b.lzma", data2},
	};
	return r;
}

vt::Run row_run(const Row &row, const Inputs &in, vt::Probe &probe)
{
	vt::Run r;
	r.program = vt::bin(row.program);
	r.argv0 = row.program;
	r.args = row.args;
	r.cwd = in.dir.path();
	if (row.stdin_file != nullptr)
		r.stdin_file = in.dir.file(row.stdin_file);
	// Read only: nothing may be created beside the named files either.
	probe.attach(r, in.dir.path());
	return r;
}

// The probe itself: in a process without a sandbox every action succeeds,
// so what the table below sees is the sandbox's doing.
TEST(Sandbox, ProbeSucceedsWithoutASandbox)
{
	vt::Probe probe;
	vt::TempDir beside;
	vt::Run r;
	r.program = vt::probe_host();
	probe.attach(r, beside.path());
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(probe.report(), vt::probe_unconfined(true).text());
}

// Why the sandbox cannot be tested here (the build has none, the kernel
// lacks the Landlock ABI needed), or null.
const char *untestable(int abi_needed)
{
	if (!VELK_TEST_SANDBOX)
		return "built with VELK_SANDBOX off";
	if (vt::landlock_abi() < abi_needed)
		return "the kernel lacks the Landlock ABI needed";
	return nullptr;
}

TEST(Sandbox, EveryWayOutRefusedAndTheRunUnchanged)
{
	if (const char *why = untestable(6))
		GTEST_SKIP() << why;
	Inputs in;
	vt::Probe probe;
	for (const Row &row : rows()) {
		SCOPED_TRACE(row.what);
		vt::Run r = row_run(row, in, probe);
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == row.out) << "output differs, " << res.out.size() << " bytes";
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(probe.report(), vt::ProbeOutcome{}.text());
	}
}

// A kernel without one of the parts (Landlock not built in or turned off
// at boot, no seccomp as under valgrind): the run goes on as always under
// the other part alone.
TEST(Sandbox, KernelWithoutAPart)
{
	if (const char *why = untestable(6))
		GTEST_SKIP() << why;
	vt::ProbeOutcome filter_only = vt::probe_unconfined(true);
	filter_only.exec = filter_only.tcp = filter_only.unix_socket = "EPERM";
	// Landlock alone: a program is not executable, TCP is not connected
	// to, and a UNIX socket on a path is no file it guards.
	vt::ProbeOutcome landlock_only;
	landlock_only.exec = landlock_only.tcp = "EACCES";
	landlock_only.unix_socket = "ok";
	const struct {
		const char *call;
		int err;
		const vt::ProbeOutcome &outcome;
	} kernels[] = {
		{"landlock", ENOSYS, filter_only},
		{"landlock", EOPNOTSUPP, filter_only},
		{"seccomp", ENOSYS, landlock_only},
	};
	Inputs in;
	vt::Probe probe;
	for (const auto &k : kernels) {
		for (const Row &row : rows()) {
			SCOPED_TRACE(std::string(row.what) + ", " + k.call + " " + strerrorname_np(k.err));
			vt::Run r = row_run(row, in, probe);
			vt::Probe::fail_syscall(r, k.call, k.err);
			const vt::Result res = vt::run(r);
			EXPECT_TRUE(res.exited(0)) << res.err;
			EXPECT_TRUE(res.out == row.out) << "output differs, " << res.out.size() << " bytes";
			EXPECT_EQ(res.err, "");
			EXPECT_EQ(probe.report(), k.outcome.text());
		}
	}
}

// Once the kernel has said that it has a part, a failure to set it up ends
// the run before any input reaches liblzma (the probe never runs).
TEST(Sandbox, FailureToEnableStopsTheRun)
{
	if (const char *why = untestable(1))
		GTEST_SKIP() << why;
	Inputs in;
	vt::Probe probe;
	const struct {
		const char *call;
		int err;
		bool needs_names;   // a run with no names adds no rule
	} failures[] = {
		{"landlock_add_rule", ENOMEM, true},
		{"landlock_restrict_self", EPERM, false},
		// Available, as far as the first question goes, and then not.
		{"seccomp", EFAULT, false},
	};
	for (const auto &f : failures) {
		for (const Row &row : rows()) {
			if (f.needs_names && row.stdin_file != nullptr)
				continue;
			SCOPED_TRACE(std::string(row.what) + ", " + f.call);
			vt::Run r = row_run(row, in, probe);
			vt::Probe::fail_syscall(r, f.call, f.err);
			const vt::Result res = vt::run(r);
			EXPECT_TRUE(res.exited(1));
			EXPECT_EQ(res.out, "");
			EXPECT_EQ(res.err, std::string(row.program) + ": Failed to enable the sandbox\n");
			EXPECT_EQ(probe.report(), "");
		}
	}
}

} // namespace
