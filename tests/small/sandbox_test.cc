// The sandbox of hdrpeek, velkdec and alonedec: once their input reaches
// liblzma, the probe (support/probe.h) finds every way out refused, while
// the run itself gives what it always gave; a kernel without Landlock
// leaves the rest in force, and a sandbox that fails stops the run.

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

// Without Landlock (not built into the kernel, or turned off at boot) the
// run goes on as always, under the system-call filter alone.
TEST(Sandbox, KernelWithoutLandlock)
{
	if (const char *why = untestable(0))
		GTEST_SKIP() << why;
	Inputs in;
	vt::Probe probe;
	vt::ProbeOutcome filtered_only = vt::probe_unconfined(true);
	filtered_only.exec = filtered_only.tcp = filtered_only.unix_socket = "EPERM";
	for (const int err : {ENOSYS, EOPNOTSUPP}) {
		for (const Row &row : rows()) {
			SCOPED_TRACE(std::string(row.what) + ", " + strerrorname_np(err));
			vt::Run r = row_run(row, in, probe);
			vt::Probe::fail_landlock(r, "landlock", err);
			const vt::Result res = vt::run(r);
			EXPECT_TRUE(res.exited(0)) << res.err;
			EXPECT_TRUE(res.out == row.out) << "output differs, " << res.out.size() << " bytes";
			EXPECT_EQ(res.err, "");
			EXPECT_EQ(probe.report(), filtered_only.text());
		}
	}
}

// Once the kernel has said that it has Landlock, a failure to set it up
// ends the run before any input reaches liblzma (the probe never runs).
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
	};
	for (const auto &f : failures) {
		for (const Row &row : rows()) {
			if (f.needs_names && row.stdin_file != nullptr)
				continue;
			SCOPED_TRACE(std::string(row.what) + ", " + f.call);
			vt::Run r = row_run(row, in, probe);
			vt::Probe::fail_landlock(r, f.call, f.err);
			const vt::Result res = vt::run(r);
			EXPECT_TRUE(res.exited(1));
			EXPECT_EQ(res.out, "");
			EXPECT_EQ(res.err, std::string(row.program) + ": Failed to enable the sandbox\n");
			EXPECT_EQ(probe.report(), "");
		}
	}
}

} // namespace
