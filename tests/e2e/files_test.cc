// Named files end to end: which sources are refused in which mode, what the
// finished destination inherits, and when the source or the destination is
// removed.

#include "fixtures.h"
#include "harness.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;

const std::string data = "hello, world\n";

mode_t mode_of(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return 0;
	return st.st_mode & 07777;
}

// What a run does with the source.
enum Outcome {
	SKIPPED,     // nothing written
	TO_FILE,     // NAME.velk written, NAME removed
	TO_STDOUT,   // compressed data on standard output, NAME kept
};

struct SourceCase {
	const char *kind;
	std::vector<std::string> args;
	int status;
	std::string warning;   // after "velk: NAME: "; empty for none
	Outcome outcome;
};

// Makes a source of the given kind in dir and returns the name to give.
std::string make_source(const TempDir &dir, const std::string &kind)
{
	const std::string kinds_with_bits[] = {"setuid", "setgid", "sticky", "setuid+sticky"};
	const mode_t bits[] = {04644, 02644, 01644, 05644};
	for (size_t i = 0; i < 4; ++i)
		if (kind == kinds_with_bits[i]) {
			vt::write_file(dir.file("a"), data);
			chmod(dir.file("a").c_str(), bits[i]);
			return "a";
		}
	if (kind == "symlink") {
		vt::write_file(dir.file("target"), data);
		symlink("target", dir.file("a").c_str());
		return "a";
	}
	if (kind == "self-link") {
		symlink("a", dir.file("a").c_str());
		return "a";
	}
	// The directory part loops: the name itself cannot even be examined.
	if (kind == "looped dir") {
		symlink("loop", dir.file("loop").c_str());
		return "loop/a";
	}
	if (kind == "fifo") {
		mkfifo(dir.file("a").c_str(), 0644);
		return "a";
	}
	if (kind == "chardev")
		return "/dev/null";
	if (kind == "dir") {
		mkdir(dir.file("a").c_str(), 0755);
		return "a";
	}
	if (kind == "hardlink" || kind == "sticky+hardlink") {
		vt::write_file(dir.file("a"), data);
		chmod(dir.file("a").c_str(), kind == "hardlink" ? 0644 : 01644);
		link(dir.file("a").c_str(), dir.file("b").c_str());
		return "a";
	}
	ADD_FAILURE() << "unknown kind " << kind;
	return "";
}

// Feeds data into the FIFO once a reader has opened it; gives up when the
// run has ended without opening it.
void feed_fifo(const std::string &path, const std::atomic<bool> &done)
{
	int fd = -1;
	while (fd == -1 && !done) {
		fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
		if (fd == -1)
			usleep(1000);
	}
	if (fd == -1)
		return;
	fcntl(fd, F_SETFL, 0);
	(void)!write(fd, data.data(), data.size());
	close(fd);
}

TEST(Files, SourceChecksByMode)
{
	const std::vector<SourceCase> cases = {
		{"symlink", {}, 2, "Is a symbolic link, skipping", SKIPPED},
		{"symlink", {"-f"}, 0, "", TO_FILE},
		{"symlink", {"-c"}, 0, "", TO_STDOUT},
		{"self-link", {}, 2, "Is a symbolic link, skipping", SKIPPED},
		{"self-link", {"-f"}, 1, "Too many levels of symbolic links", SKIPPED},
		{"self-link", {"-c"}, 1, "Too many levels of symbolic links", SKIPPED},
		{"looped dir", {}, 1, "Too many levels of symbolic links", SKIPPED},
		{"fifo", {}, 2, "Not a regular file, skipping", SKIPPED},
		{"fifo", {"-f"}, 2, "Not a regular file, skipping", SKIPPED},
		{"fifo", {"-c"}, 0, "", TO_STDOUT},
		{"chardev", {}, 2, "Not a regular file, skipping", SKIPPED},
		{"chardev", {"-f"}, 2, "Not a regular file, skipping", SKIPPED},
		{"chardev", {"-c"}, 0, "", TO_STDOUT},
		{"dir", {}, 2, "Is a directory, skipping", SKIPPED},
		{"dir", {"-f"}, 2, "Is a directory, skipping", SKIPPED},
		{"dir", {"-c"}, 2, "Is a directory, skipping", SKIPPED},
		{"dir", {"-f", "-c"}, 2, "Is a directory, skipping", SKIPPED},
		{"dir", {"-d"}, 2, "Is a directory, skipping", SKIPPED},
		{"dir", {"-t"}, 2, "Is a directory, skipping", SKIPPED},
		{"dir", {"-l"}, 2, "Is a directory, skipping", SKIPPED},
		{"setuid", {}, 2, "File has setuid or setgid bit set, skipping", SKIPPED},
		{"setuid", {"-f"}, 0, "", TO_FILE},
		{"setuid", {"-c"}, 0, "", TO_STDOUT},
		{"setgid", {}, 2, "File has setuid or setgid bit set, skipping", SKIPPED},
		{"setgid", {"-f"}, 0, "", TO_FILE},
		{"sticky", {}, 2, "File has sticky bit set, skipping", SKIPPED},
		{"sticky", {"-f"}, 0, "", TO_FILE},
		{"sticky", {"-c"}, 0, "", TO_STDOUT},
		{"setuid+sticky", {}, 2, "File has setuid or setgid bit set, skipping", SKIPPED},
		{"sticky+hardlink", {}, 2, "File has sticky bit set, skipping", SKIPPED},
		{"hardlink", {}, 2, "Input file has more than one hard link, skipping", SKIPPED},
		{"hardlink", {"-f"}, 0, "", TO_FILE},
		{"hardlink", {"-c"}, 0, "", TO_STDOUT},
	};
	for (const SourceCase &c : cases) {
		std::string what = c.kind;
		for (const std::string &a : c.args)
			what += " " + a;
		SCOPED_TRACE(what);
		TempDir dir;
		const std::string name = make_source(dir, c.kind);
		vt::Run r = vt::velk_run(c.args, dir.path());
		r.args.push_back(name);

		std::atomic<bool> done = false;
		std::thread feeder;
		if (std::string(c.kind) == "fifo" && c.outcome == TO_STDOUT)
			feeder = std::thread(feed_fifo, dir.file(name), std::cref(done));
		const vt::Result res = vt::run(r);
		done = true;
		if (feeder.joinable())
			feeder.join();

		EXPECT_TRUE(res.exited(c.status)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, c.warning.empty() ? "" : "velk: " + name + ": " + c.warning + "\n");

		const std::string dest = dir.file(name + ".velk");
		// What must still be there: the name, or its first component.
		const std::string kept = name[0] == '/' ? name : dir.file(name.substr(0, name.find('/')));
		// /dev/null compresses to an empty stream, everything else to data.
		const std::string plain = c.kind == std::string("chardev") ? "" : data;
		switch (c.outcome) {
		case SKIPPED:
			EXPECT_EQ(res.out, "");
			EXPECT_FALSE(vt::file_exists(dest));
			EXPECT_TRUE(vt::file_exists(kept));
			break;
		case TO_STDOUT:
			EXPECT_EQ(vt::velk_decode(res.out), plain);
			EXPECT_FALSE(vt::file_exists(dest));
			EXPECT_TRUE(vt::file_exists(kept));
			break;
		case TO_FILE:
			EXPECT_EQ(res.out, "");
			EXPECT_EQ(vt::velk_decode(vt::read_file(dest)), data);
			// Set-id and sticky bits are never given to the new file.
			EXPECT_EQ(mode_of(dest), 0644u);
			EXPECT_FALSE(vt::file_exists(dir.file(name)));
			break;
		}
		// A followed link goes, its target stays; so does the other link.
		if (vt::file_exists(dir.file("target"))) {
			EXPECT_EQ(vt::read_file(dir.file("target")), data);
		}
		if (vt::file_exists(dir.file("b"))) {
			EXPECT_EQ(vt::read_file(dir.file("b")), data);
		}
	}
}

struct Stamp {
	struct timespec atime, mtime;
};

void set_times(const std::string &path, const Stamp &s)
{
	const struct timespec times[2] = {s.atime, s.mtime};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void expect_attrs(const std::string &path, uid_t uid, gid_t gid, mode_t mode, const Stamp &s)
{
	struct stat st;
	ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
	EXPECT_EQ(st.st_uid, uid);
	EXPECT_EQ(st.st_gid, gid);
	EXPECT_EQ(st.st_mode & 07777, mode);
	EXPECT_EQ(st.st_atim.tv_sec, s.atime.tv_sec);
	EXPECT_EQ(st.st_atim.tv_nsec, s.atime.tv_nsec);
	EXPECT_EQ(st.st_mtim.tv_sec, s.mtime.tv_sec);
	EXPECT_EQ(st.st_mtim.tv_nsec, s.mtime.tv_nsec);
}

// Owner, group, permission bits and both times to the nanosecond reach
// the new file, in both directions, whatever the umask; set-id bits do
// not.
TEST(Files, AttributesCopied)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "giving files other owners needs root";
	struct Case {
		mode_t src_mode;
		mode_t dest_mode;
	};
	const Case cases[] = {{0640, 0640}, {0604, 0604}, {0777, 0777}, {06750, 0750}};
	const Stamp stamp = {{1000000000, 123456789}, {1200000000, 987654321}};
	// Restored however the test ends.
	struct UmaskGuard {
		mode_t old = umask(077);
		~UmaskGuard() { umask(old); }
	} guard;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.src_mode);
		TempDir dir;
		vt::write_file(dir.file("a"), data);
		ASSERT_EQ(chown(dir.file("a").c_str(), 1234, 5678), 0);
		ASSERT_EQ(chmod(dir.file("a").c_str(), c.src_mode), 0);
		set_times(dir.file("a"), stamp);

		vt::Result res = vt::run(vt::velk_run({"-f", "a"}, dir.path()));
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.err, "");
		expect_attrs(dir.file("a.velk"), 1234, 5678, c.dest_mode, stamp);

		res = vt::run(vt::velk_run({"-d", "a.velk"}, dir.path()));
		EXPECT_TRUE(res.exited(0)) << res.err;
		expect_attrs(dir.file("a"), 1234, 5678, c.dest_mode, stamp);
		EXPECT_EQ(vt::read_file(dir.file("a")), data);
		EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	}
}

// As an ordinary user (nobody), a source owned by root gives no warning
// about the owner, which only root could set, but one about the group;
// the group and the others then get only what the source granted both.
// A source of the user's own gets its mode unchanged and no warning.
// (As root every fchown succeeds, so the owner warning, which only root
// gets, cannot be provoked here.)
TEST(Files, OwnershipAsOrdinaryUser)
{
	const vt::ProgramCopy velk("velk");
	const uid_t nobody = 65534;
	struct Case {
		uid_t src_owner;
		mode_t src_mode;
		mode_t dest_mode;
		bool group_warning;
	};
	const Case cases[] = {
		{nobody, 0640, 0640, false},
		{nobody, 0604, 0604, false},
		{0, 0664, 0644, true},
		{0, 0674, 0644, true},
		{0, 0604, 0600, true},
		{0, 0666, 0666, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.src_owner) + " " + std::to_string(c.src_mode));
		TempDir dir;
		chmod(dir.path().c_str(), 0777);
		if (const std::string why = vt::cannot_run_as(int(nobody), int(nobody), velk.path(),
				dir.path()); !why.empty())
			GTEST_SKIP() << why;
		vt::write_file(dir.file("a"), data);
		ASSERT_EQ(chown(dir.file("a").c_str(), c.src_owner, c.src_owner), 0);
		ASSERT_EQ(chmod(dir.file("a").c_str(), c.src_mode), 0);

		vt::Run r = vt::velk_run({"a"}, dir.path());
		r.program = velk.path();
		r.run_as_uid = int(nobody);
		r.run_as_gid = int(nobody);
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.group_warning ? 2 : 0)) << res.err;
		EXPECT_EQ(res.err, c.group_warning
				? "velk: a.velk: Cannot set the file group: Operation not permitted\n" : "");
		struct stat st;
		ASSERT_EQ(stat(dir.file("a.velk").c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, nobody);
		EXPECT_EQ(st.st_gid, nobody);
		EXPECT_EQ(st.st_mode & 07777, c.dest_mode);
		EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file("a.velk"))), data);
		// The warning does not stop the file from being finished.
		EXPECT_FALSE(vt::file_exists(dir.file("a")));
	}
}

// What is already at the destination's name.
enum Existing {
	OLD_FILE,      // a regular file "old"
	DIRECTORY,
	LINK_TO_VICTIM,  // a symbolic link to the file "victim"
};

TEST(Files, ExistingDestination)
{
	struct Case {
		Existing existing;
		bool force;
		int status;
		std::string err;    // after "velk: a.velk: "
		bool replaced;
	};
	const Case cases[] = {
		{OLD_FILE, false, 1, "File exists", false},
		{OLD_FILE, true, 0, "", true},
		{DIRECTORY, false, 1, "File exists", false},
		{DIRECTORY, true, 1, "Cannot remove: Is a directory", false},
		{LINK_TO_VICTIM, false, 1, "File exists", false},
		{LINK_TO_VICTIM, true, 0, "", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.existing) + (c.force ? " -f" : ""));
		TempDir dir;
		vt::write_file(dir.file("a"), data);
		vt::write_file(dir.file("victim"), "victim");
		switch (c.existing) {
		case OLD_FILE:
			vt::write_file(dir.file("a.velk"), "old");
			break;
		case DIRECTORY:
			mkdir(dir.file("a.velk").c_str(), 0755);
			break;
		case LINK_TO_VICTIM:
			symlink("victim", dir.file("a.velk").c_str());
			break;
		}
		std::vector<std::string> args = {"a"};
		if (c.force)
			args.insert(args.begin(), "-f");
		const vt::Result res = vt::run(vt::velk_run(args, dir.path()));
		EXPECT_TRUE(res.exited(c.status)) << res.err;
		EXPECT_EQ(res.err, c.err.empty() ? "" : "velk: a.velk: " + c.err + "\n");
		EXPECT_EQ(vt::read_file(dir.file("victim")), "victim");
		if (c.replaced) {
			struct stat st;
			ASSERT_EQ(lstat(dir.file("a.velk").c_str(), &st), 0);
			EXPECT_TRUE(S_ISREG(st.st_mode));
			EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file("a.velk"))), data);
			EXPECT_FALSE(vt::file_exists(dir.file("a")));
		} else {
			EXPECT_EQ(vt::read_file(dir.file("a")), data);
			if (c.existing == OLD_FILE) {
				EXPECT_EQ(vt::read_file(dir.file("a.velk")), "old");
			}
		}
	}
}

// A file that fails midway leaves no destination, and its source stays.
TEST(Files, FailureRemovesDestinationKeepsSource)
{
	const std::string big = vt::text_data(300000);
	const std::string stream = vt::velk_stream(big);
	struct Case {
		const char *what;
		std::string name;
		std::string source;
		long file_size_limit;
		std::string err;         // exact
	};
	const Case cases[] = {
		{"truncated input", "a.velk", stream.substr(0, stream.size() / 2), -1,
			"velk: a.velk: Unexpected end of input\n"},
		{"trailing garbage", "a.lzma", vt::lzma_alone(big) + "garbage", -1,
			"velk: a.lzma: Compressed data is corrupt\n"},
		{"write error", "a.velk", stream, 65536,
			"velk: a: Write error: File too large\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		vt::write_file(dir.file(c.name), c.source);
		vt::Run r = vt::velk_run({"-d", c.name}, dir.path());
		r.file_size_limit = c.file_size_limit;
		r.ignore_signals = {SIGXFSZ};
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1)) << res.err;
		EXPECT_EQ(res.err, c.err);
		EXPECT_FALSE(vt::file_exists(dir.file("a")));
		EXPECT_EQ(vt::read_file(dir.file(c.name)), c.source);
	}
}

TEST(Files, EmptyFilename)
{
	TempDir dir;
	vt::write_file(dir.file("a"), data);
	const vt::Result res = vt::run(vt::velk_run({"", "a"}, dir.path()));
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.err, "velk: Empty filename, skipping\n");
	// The next name is still processed.
	EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file("a.velk"))), data);
}

// With --stdout a FIFO is opened the blocking way, waiting for a writer
// that never comes; a termination signal must still get through and end
// the run by that signal, silently and with nothing written.
TEST(Files, SignalEndsBlockingOpen)
{
	for (const std::string mode : {"-c", "-dc", "-t"}) {
		SCOPED_TRACE(mode);
		TempDir dir;
		ASSERT_EQ(mkfifo(dir.file("a").c_str(), 0644), 0);
		vt::Run r = vt::velk_run({mode, "a"}, dir.path());
		r.signal = SIGTERM;
		r.signal_after_ms = 300;
		r.timeout_ms = 10000;
		const vt::Result res = vt::run(r);
		EXPECT_FALSE(res.timed_out);
		EXPECT_EQ(res.signal, SIGTERM);
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(res.out, "");
	}
}

// Waits for an event on name in the directory watched by fd; false when
// the run ended first.
bool wait_for_event(int fd, const std::string &name, const std::atomic<bool> &done)
{
	alignas(struct inotify_event) char buf[4096];
	for (;;) {
		// Read once more after the run has ended: the event may be
		// queued already.
		const bool last = done;
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 50) > 0) {
			const ssize_t n = read(fd, buf, sizeof(buf));
			for (ssize_t pos = 0; pos < n;) {
				const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + pos);
				if (ev->len > 0 && name == ev->name)
					return true;
				pos += ssize_t(sizeof(*ev) + ev->len);
			}
		}
		if (last)
			return false;
	}
}

// The source is replaced the moment it is read, long before a large input
// is compressed: at the end the replacement is not removed. At that moment
// no file has the destination's name: it gets it only once it is complete,
// with its final mode.
TEST(Files, SourceReplacedWhileCompressing)
{
	TempDir dir;
	const std::string big = vt::text_data(4 << 20);
	vt::write_file(dir.file("a"), big);
	chmod(dir.file("a").c_str(), 0644);
	vt::write_file(dir.file("other"), "replacement");

	const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	ASSERT_NE(fd, -1);
	ASSERT_NE(inotify_add_watch(fd, dir.path().c_str(), IN_ACCESS), -1);

	std::atomic<bool> done = false;
	vt::Result res;
	std::thread runner([&] {
		res = vt::run(vt::velk_run({"-1", "a"}, dir.path()));
		done = true;
	});
	const bool seen = wait_for_event(fd, "a", done);
	const bool early_dest = vt::file_exists(dir.file("a.velk"));
	rename(dir.file("other").c_str(), dir.file("a").c_str());
	runner.join();
	close(fd);

	ASSERT_TRUE(seen);
	EXPECT_FALSE(early_dest);
	EXPECT_TRUE(res.exited(1)) << res.err;
	EXPECT_EQ(res.err, "velk: a: File seems to have been moved, not removing\n");
	EXPECT_EQ(vt::read_file(dir.file("a")), "replacement");
	EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file("a.velk"))), big);
	EXPECT_EQ(mode_of(dir.file("a.velk")), 0644u);
}

} // namespace
