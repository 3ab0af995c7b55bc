// Termination signals during a run: the unfinished destination goes, the
// source stays, and the process ends by the signal it received.

#include "fixtures.h"
#include "harness.h"
#include "slow_input.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;
using vt::velk_run;

TEST(Signals, InterruptedCompressionLeavesNoDestination)
{
	// Incompressible data at -6 takes seconds; the signal comes early.
	TempDir dir;
	const std::string data = vt::random_data(8 << 20);
	vt::write_file(dir.file("big"), data);

	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		vt::Run r = velk_run({"-6", dir.file("big")});
		r.signal = sig;
		r.signal_after_ms = 300;
		const vt::Result res = vt::run(r);
		EXPECT_EQ(res.signal, sig);
		EXPECT_EQ(res.err, "");
		EXPECT_FALSE(vt::file_exists(dir.file("big.velk")));
		EXPECT_EQ(vt::read_file(dir.file("big")), data);
	}
}

TEST(Signals, InterruptedWhileWaitingForInput)
{
	// The read must not be restarted after the signal: the program ends
	// at once instead of waiting for the next piece of input.
	TempDir dir;
	vt::SlowInput input(dir.file("fifo"), {vt::text_data(100000), "more"}, 30000);
	vt::Run r = velk_run({"-c"});
	r.stdin_file = input.path();
	r.stdout_file = dir.file("out");
	r.signal = SIGINT;
	r.signal_after_ms = 300;
	r.timeout_ms = 10000;
	const vt::Result res = vt::run(r);
	EXPECT_FALSE(res.timed_out);
	EXPECT_EQ(res.signal, SIGINT);
}

TEST(Signals, IgnoredHangupIsKeptIgnored)
{
	TempDir dir;
	const std::string data = vt::random_data(2 << 20);
	vt::write_file(dir.file("a"), data);
	vt::Run r = velk_run({"-6", dir.file("a")});
	r.ignore_signals = {SIGHUP};
	r.signal = SIGHUP;
	r.signal_after_ms = 100;
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.signal << " " << res.err;
	EXPECT_FALSE(vt::file_exists(dir.file("a")));
	EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file("a.velk"))), data);
}

TEST(Signals, ReaderOfThePipeGone)
{
	TempDir dir;
	const std::string data = vt::random_data(4 << 20);
	vt::write_file(dir.file("a"), data);

	// In one thread and under threads.
	const std::vector<std::vector<std::string>> options = {{}, {"-T4", "--block-size=256KiB"}};
	for (const std::vector<std::string> &threads : options) {
		SCOPED_TRACE(threads.size());
		const std::string fifo = dir.file("fifo" + std::to_string(threads.size()));
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

		// Read the first bytes, then go away.
		const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		ASSERT_NE(reader, -1);
		std::thread closer([reader] {
			const auto end = std::chrono::steady_clock::now()
					+ std::chrono::seconds(20);
			char buf[512];
			while (read(reader, buf, sizeof(buf)) <= 0
					&& std::chrono::steady_clock::now() < end)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			close(reader);
		});

		std::vector<std::string> args = {"-0", "-c", dir.file("a")};
		args.insert(args.end(), threads.begin(), threads.end());
		vt::Run r = velk_run(args);
		r.stdout_file = fifo;
		const vt::Result res = vt::run(r);
		closer.join();
		EXPECT_EQ(res.signal, SIGPIPE);
		EXPECT_EQ(res.err, "");   // no write error for a broken pipe
		EXPECT_EQ(vt::read_file(dir.file("a")), data);
	}
}

TEST(Signals, ListingKeepsTheDefaultAction)
{
	// The name list stalls after two names. Listing catches no signal, so
	// SIGINT ends the run inside the read: no totals are printed.
	TempDir dir;
	vt::write_file(dir.file("a.velk"), vt::velk_stream("first"));
	vt::write_file(dir.file("b.velk"), vt::velk_stream("second"));
	vt::SlowInput names(dir.file("fifo"), {"a.velk\nb.velk\n", "a.velk\n"}, 30000);
	vt::Run r = velk_run({"-l", "--files=fifo"}, dir.path());
	r.pty_stdout = true;
	r.signal = SIGINT;
	r.signal_after_ms = 500;
	r.timeout_ms = 10000;
	const vt::Result res = vt::run(r);
	EXPECT_FALSE(res.timed_out);
	EXPECT_EQ(res.signal, SIGINT);
	EXPECT_NE(res.pty.find("b.velk\r\n"), std::string::npos) << res.pty;
	EXPECT_EQ(res.pty.find("---\r\n"), std::string::npos) << res.pty;
}

TEST(Signals, FileSizeLimitEndsByTheSignal)
{
	TempDir dir;
	const std::string data = vt::random_data(300000);
	vt::write_file(dir.file("a"), data);
	vt::Run r = velk_run({"-0", dir.file("a")});
	r.file_size_limit = 65536;
	r.cwd = dir.path();   // where a core dump would go
	const vt::Result res = vt::run(r);
	EXPECT_EQ(res.signal, SIGXFSZ);
	EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	EXPECT_EQ(vt::read_file(dir.file("a")), data);
}

} // namespace
