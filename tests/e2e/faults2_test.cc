// Faults of the transfer loops and of the coding pass at its edges: writes
// that move nothing, transfers that trickle while a signal waits, and
// streams without blocks.

#include "fixtures.h"
#include "harness.h"

#include <csignal>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;

// A write that returns 0 (as some FUSE file systems and devices do) is an
// error like a failed one, where retrying it would spin for ever: the
// destination goes, the source stays.
TEST(Transfer, WriteOfNothingIsAnError)
{
	const std::string text = vt::text_data(100000);
	struct Case {
		std::vector<std::string> args;
		std::string src;
		bool to_file;             // standard output to D/out
		std::string suffix;       // of the file whose writes return 0
		std::string err;
	};
	const Case cases[] = {
		{{}, "a", false, "/(unnamed)",
			"velk: a.velk: Write error: Input/output error\n"},
		{{"-d"}, "a.velk", false, "/(unnamed)",
			"velk: a: Write error: Input/output error\n"},
		{{"-c"}, "a", true, "/out",
			"velk: (stdout): Write error: Input/output error\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.src + (c.to_file ? " -c" : ""));
		TempDir dir, logs;
		const std::string src_data = c.src.ends_with(".velk") ? vt::velk_stream(text) : text;
		vt::write_file(dir.file(c.src), src_data);
		vt::Run r = vt::velk_run(c.args, dir.path());
		r.args.push_back(c.src);
		if (c.to_file)
			r.stdout_file = dir.file("out");
		vt::preload_fs_shim(r, logs.file("log"));
		r.env["VELK_SHIM_WRITE0"] = c.suffix;
		r.timeout_ms = 10000;
		const vt::Result res = vt::run(r);
		EXPECT_FALSE(res.timed_out);
		EXPECT_TRUE(res.exited(1)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, c.err);
		EXPECT_EQ(vt::read_file(dir.file(c.src)), src_data);
		EXPECT_FALSE(vt::file_exists(dir.file(c.src.ends_with(".velk") ? "a" : "a.velk")));
	}
}

// Reads and writes that move a byte at a time never fail and are never
// interrupted in a way that shows: a termination signal must still end
// the run at once, not after the buffer is full.
TEST(Transfer, SignalEndsATricklingTransfer)
{
	const std::string data = vt::random_data(300000);
	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::string trickle;      // suffix of the file that trickles
	};
	const Case cases[] = {
		{"reading", {"-c", "-0", "a"}, "/a"},
		{"writing", {"-c", "-0", "a"}, "/out"},
		{"writing in place", {"-0", "a"}, "/(unnamed)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir, logs;
		vt::write_file(dir.file("a"), data);
		vt::Run r = vt::velk_run(c.args, dir.path());
		r.stdout_file = dir.file("out");
		vt::preload_fs_shim(r, logs.file("log"));
		r.env["VELK_SHIM_TRICKLE"] = c.trickle;
		r.signal = SIGTERM;
		r.signal_after_ms = 300;
		r.timeout_ms = 10000;
		const vt::Result res = vt::run(r);
		EXPECT_FALSE(res.timed_out);
		EXPECT_EQ(res.signal, SIGTERM) << res.status << " " << res.err;
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(vt::read_file(dir.file("a")), data);
		EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	}
}

// A stream without blocks decodes to nothing. With --single-stream its end
// is met while the headers are probed, before the coding loop, in one
// thread and in the threaded decoder alike.
TEST(EmptyStream, DecodesToNothingInEveryMode)
{
	const std::string empty = vt::velk_stream("");
	struct Case {
		std::vector<std::string> args;
		std::string follows;      // after the stream in the file
		bool src_kept;            // in place
	};
	const Case cases[] = {
		{{"--single-stream"}, "", false},
		{{"--single-stream"}, "junk", true},
		{{}, vt::padding(4), false},
	};
	for (const Case &c : cases) {
		for (const char *mode : {"-t", "-dc", "-d"}) {
			for (const char *threads : {"-T1", "-T2"}) {
				std::string what = std::string(mode) + " " + threads;
				for (const std::string &a : c.args)
					what += " " + a;
				SCOPED_TRACE(what + (c.follows.empty() ? "" : " +" + std::to_string(c.follows.size())));
				TempDir dir;
				vt::write_file(dir.file("e.velk"), empty + c.follows);
				std::vector<std::string> args = {mode, threads};
				args.insert(args.end(), c.args.begin(), c.args.end());
				args.push_back("e.velk");
				const vt::Result res = vt::run(vt::velk_run(args, dir.path()));
				EXPECT_TRUE(res.exited(0)) << res.status << " " << res.err;
				EXPECT_EQ(res.err, "");
				EXPECT_EQ(res.out, "");
				if (std::string(mode) == "-d") {
					EXPECT_EQ(vt::read_file(dir.file("e")), "");
					EXPECT_EQ(vt::file_exists(dir.file("e.velk")), c.src_kept);
				}
			}
		}
	}
}

} // namespace
