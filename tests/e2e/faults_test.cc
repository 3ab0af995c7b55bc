// Resource faults around a coding run: full devices, refused permissions,
// closed standard descriptors, a source replaced underneath, a process
// killed midway. In every case the source data must survive and the
// status must tell the truth.

#include "fixtures.h"
#include "harness.h"

#include <chrono>
#include <cstdio>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;
using vt::velk_run;

TEST(Faults, StandardOutputOnFullDevice)
{
	TempDir dir;
	const std::string data = vt::text_data(100000);
	vt::write_file(dir.file("a"), data);
	vt::write_file(dir.file("a.velk"), vt::velk_stream(data));

	for (const char *mode : {"-c", "-dc"}) {
		SCOPED_TRACE(mode);
		vt::Run r = velk_run({mode, dir.file(mode[1] == 'd' ? "a.velk" : "a")});
		r.stdout_file = "/dev/full";
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "velk: (stdout): Write error: No space left on device\n");
	}
	EXPECT_EQ(vt::read_file(dir.file("a")), data);
}

// A small file system of its own, where that can be made (root with
// mount rights); the destination then meets a real ENOSPC.
class SmallFileSystem : public ::testing::Test {
protected:
	void SetUp() override
	{
		mount_point_ = dir_.file("fs");
		mkdir(mount_point_.c_str(), 0755);
		if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0)
			GTEST_SKIP() << "cannot mount a small tmpfs here";
		mounted_ = true;
	}
	void TearDown() override
	{
		if (mounted_)
			umount(mount_point_.c_str());
	}
	TempDir dir_;
	std::string mount_point_;
	bool mounted_ = false;
};

TEST_F(SmallFileSystem, FullDestinationIsRemovedAndSourceKept)
{
	// An incompressible source that fills most of the file system, so
	// that its compressed copy cannot fit beside it.
	const std::string data = vt::random_data(40000);
	const std::string src = mount_point_ + "/b";
	vt::write_file(src, data);
	const vt::Result res = vt::run(velk_run({"-0", src}));
	EXPECT_TRUE(res.exited(1)) << res.err;
	EXPECT_EQ(res.err, "velk: " + src + ".velk: Write error: No space left on device\n");
	EXPECT_FALSE(vt::file_exists(src + ".velk"));
	EXPECT_EQ(vt::read_file(src), data);
}

TEST(Faults, FileSizeLimitWithSignalIgnored)
{
	TempDir dir;
	const std::string data = vt::random_data(300000);
	vt::write_file(dir.file("a"), data);
	vt::Run r = velk_run({"-0", dir.file("a")});
	r.file_size_limit = 65536;
	r.ignore_signals = {SIGXFSZ};
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.err, "velk: " + dir.file("a.velk") + ": Write error: File too large\n");
	EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	EXPECT_EQ(vt::read_file(dir.file("a")), data);
}

// As the user nobody, in a directory of root's.
TEST(Faults, UnwritableDestinationDirectory)
{
	const vt::ProgramCopy velk("velk");
	TempDir dir;
	chmod(dir.path().c_str(), 0755);
	if (const std::string why = vt::cannot_run_as(65534, 65534, velk.path(), dir.path());
			!why.empty())
		GTEST_SKIP() << why;
	vt::write_file(dir.file("a"), "data");
	chmod(dir.file("a").c_str(), 0644);
	vt::Run r = velk_run({"-k", dir.file("a")});
	r.program = velk.path();
	r.run_as_uid = 65534;
	r.run_as_gid = 65534;
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(1)) << res.err;
	EXPECT_EQ(res.err, "velk: " + dir.file("a.velk") + ": Permission denied\n");
	EXPECT_EQ(vt::read_file(dir.file("a")), "data");
}

TEST(Faults, ExistingDestinationIsLeftAlone)
{
	TempDir dir;
	vt::write_file(dir.file("a"), "new");
	vt::write_file(dir.file("a.velk"), "old");
	const vt::Result res = vt::run(velk_run({dir.file("a")}));
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.err, "velk: " + dir.file("a.velk") + ": File exists\n");
	EXPECT_EQ(vt::read_file(dir.file("a")), "new");
	EXPECT_EQ(vt::read_file(dir.file("a.velk")), "old");
}

struct ClosedFd {
	const char *what;
	std::vector<int> closed;
	std::vector<std::string> args;  // "FILE" is the source's path
	int status;
	const char *err;                // exact, "" for nothing
	bool makes_file;
};

TEST(Faults, ClosedStandardDescriptors)
{
	const std::vector<ClosedFd> cases = {
		{"stdout closed, named output", {1}, {"-k", "FILE"}, 0, "", true},
		{"stdout closed, -c", {1}, {"-c", "FILE"}, 1,
			"velk: (stdout): Write error: Bad file descriptor\n", false},
		{"stdin closed, decompressing stdin", {0}, {"-d"}, 1,
			"velk: (stdin): Read error: Bad file descriptor\n", false},
		{"stderr closed, failing file", {2}, {"-d", "-k", "FILE"}, 1, "", false},
	};
	for (const ClosedFd &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		vt::write_file(dir.file("a"), "hello");
		vt::Run r = velk_run({});
		for (const std::string &a : c.args)
			r.args.push_back(a == "FILE" ? dir.file("a") : a);
		r.close_fds = c.closed;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status << res.err;
		EXPECT_EQ(res.err, c.err);
		EXPECT_EQ(vt::file_exists(dir.file("a.velk")), c.makes_file);
		EXPECT_EQ(vt::read_file(dir.file("a")), "hello");
	}
}

// The source is replaced by another file while it is compressed: the new
// file must not be removed.
TEST(Faults, SourceReplacedDuringCompression)
{
	TempDir dir;
	const std::string data = vt::text_data(4 << 20);
	vt::write_file(dir.file("a"), data);
	vt::write_file(dir.file("other"), "replacement");

	std::thread replacer([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		rename(dir.file("other").c_str(), dir.file("a").c_str());
	});
	const vt::Result res = vt::run(velk_run({"-6", dir.file("a")}));
	replacer.join();

	EXPECT_TRUE(res.exited(1)) << res.err;
	EXPECT_EQ(res.err, "velk: " + dir.file("a") + ": File seems to have been moved, not removing\n");
	EXPECT_EQ(vt::read_file(dir.file("a")), "replacement");
	EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file("a.velk"))), data);
}

// SIGKILL cannot be caught, yet nothing is left under the destination's
// name: the new file has none until it is complete. Where the file system
// refuses unnamed files, only its hidden temporary name may stay. The
// source is intact, and a second run succeeds without --force.
TEST(Faults, KilledMidCompression)
{
	for (bool no_tmpfile : {false, true}) {
		SCOPED_TRACE(no_tmpfile ? "without O_TMPFILE" : "unnamed");
		TempDir dir;
		TempDir logs;
		const std::string data = vt::text_data(4 << 20);
		vt::write_file(dir.file("a"), data);
		vt::Run r = velk_run({"-6", dir.file("a")});
		if (no_tmpfile)
			vt::preload_fs_shim(r, logs.file("log"), "tmpfile * 95");
		r.signal = SIGKILL;
		r.signal_after_ms = 300;
		const vt::Result res = vt::run(r);
		EXPECT_EQ(res.signal, SIGKILL);
		EXPECT_EQ(vt::read_file(dir.file("a")), data);
		EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));

		EXPECT_TRUE(vt::velk({"-k", dir.file("a")}).exited(0));
		EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file("a.velk"))), data);
	}
}

} // namespace
