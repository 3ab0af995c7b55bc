// When the source may be removed: only once the new file and its directory
// entry are on the storage device, and never when the source changed while
// it was read. The file system shim of tests/support logs the order of the
// calls, fails them on demand and changes the source at chosen moments.

#include "fixtures.h"
#include "harness.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

const std::string data = vt::text_data(20000);

// A temporary directory under its canonical name, the form in which the
// shim reports descriptors.
struct Dir {
	vt::TempDir tmp;
	std::string path;
	Dir()
	{
		char buf[PATH_MAX];
		path = realpath(tmp.path().c_str(), buf) != nullptr ? buf : tmp.path();
	}
	std::string file(const std::string &name) const { return path + "/" + name; }
};

mode_t mode_of(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes the source of a run: the plain data as "a", or its compressed form
// as "a.velk" when decompressing; mode 0640, so that a destination that
// has its attributes is told from a fresh one (0600).
void make_source(const Dir &dir, const std::string &name)
{
	const bool compressed = name.size() > 5 && name.substr(name.size() - 5) == ".velk";
	vt::write_file(dir.file(name), compressed ? vt::velk_stream(data) : data);
	chmod(dir.file(name).c_str(), 0640);
}

// The destination is complete and has the source's mode.
void expect_complete(const Dir &dir, const std::string &dest)
{
	ASSERT_TRUE(vt::file_exists(dir.file(dest))) << dest;
	const std::string got = vt::read_file(dir.file(dest));
	EXPECT_EQ(dest.ends_with(".velk") ? vt::velk_decode(got) : got, data);
	EXPECT_EQ(mode_of(dir.file(dest)), 0640u);
}

bool any_fsync(const std::vector<std::string> &calls)
{
	for (const std::string &c : calls)
		if (c.starts_with("fsync"))
			return true;
	return false;
}

// The new file is written without a name, synchronized, and only then
// named; it is closed, its directory synchronized, and only then is the
// source removed, in both directions and wherever the destination's
// directory is named from. Where the file system refuses unnamed files,
// the new file has a temporary name beside its own until the same point.
TEST(Durability, SourceRemovedOnlyAfterBothSyncs)
{
	struct Case {
		std::vector<std::string> args;  // the name is appended
		std::string src;                // under D, also the name given
		std::string dest;               // under D, as it is named
		std::string dir;                // as the shim reports it
		bool no_tmpfile;                // O_TMPFILE refused (EOPNOTSUPP)
	};
	const Case cases[] = {
		{{}, "a", "a.velk", "D", false},
		{{"-d"}, "a.velk", "a", "D", false},
		{{}, "sub/a", "sub/a.velk", "D/sub", false},
		{{"-d"}, "sub//a.velk", "sub//a", "D/sub", false},
		{{}, "a", "a.velk", "D", true},
		{{"-d"}, "sub//a.velk", "sub//a", "D/sub", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.src + (c.no_tmpfile ? " without O_TMPFILE" : ""));
		Dir dir;
		vt::TempDir logs;
		mkdir(dir.file("sub").c_str(), 0755);
		make_source(dir, c.src);
		vt::Run r = vt::velk_run(c.args, dir.path);
		r.args.push_back(c.src);
		vt::preload_fs_shim(r, logs.file("log"), c.no_tmpfile ? "tmpfile * 95" : "");
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.err, "");
		expect_complete(dir, c.dest);
		EXPECT_FALSE(vt::file_exists(dir.file(c.src)));
		// The shim names the source by its canonical path, and the
		// temporary name ends in six random characters.
		const std::string src = c.src.starts_with("sub/") ? "sub/" + c.src.substr(c.src.rfind('/') + 1) : c.src;
		const std::string base = c.dest.substr(c.dest.rfind('/') + 1);
		const std::string file = c.no_tmpfile ? c.dir + "/." + base + ".XXXXXX" : c.dir + "/(unnamed)";
		std::vector<std::string> want = {
			"tmpfile " + c.dir,
			"fsync " + file,
		};
		if (!c.no_tmpfile)
			want.push_back("linkat D/" + c.dest);
		want.push_back("close " + file);
		if (c.no_tmpfile)
			want.push_back("rename D/" + c.dest);
		for (const std::string &w : {"fsync " + c.dir, "close " + c.dir,
				"unlink D/" + c.src, "close D/" + src + " (deleted)"})
			want.push_back(w);
		std::vector<std::string> got = vt::shim_calls(logs.file("log"), dir.path);
		for (std::string &g : got)
			g = std::regex_replace(g, std::regex("\\.[A-Za-z0-9]{6}$"), ".XXXXXX");
		EXPECT_EQ(got, want);
		// Nothing is left under a temporary name.
		const std::string dest_dir = c.dir == "D" ? dir.path : dir.file("sub");
		EXPECT_FALSE(vt::file_exists(dest_dir + "/." + base + ".XXXXXX"));
	}
}

// A termination signal that arrives during the syncs waits until the file
// is finished: the first file is complete and its source gone, the next is
// not begun, and the run ends by that signal.
TEST(Durability, SignalDuringSyncWaitsForTheRemoval)
{
	Dir dir;
	vt::TempDir logs;
	make_source(dir, "a");
	make_source(dir, "b");
	vt::Run r = vt::velk_run({"a", "b"}, dir.path);
	vt::preload_fs_shim(r, logs.file("log"));
	r.env["VELK_SHIM_SIGNAL"] = std::to_string(SIGTERM);
	const vt::Result res = vt::run(r);
	EXPECT_EQ(res.signal, SIGTERM) << res.status << " " << res.err;
	EXPECT_EQ(res.err, "");
	expect_complete(dir, "a.velk");
	EXPECT_FALSE(vt::file_exists(dir.file("a")));
	EXPECT_EQ(vt::read_file(dir.file("b")), data);
	EXPECT_FALSE(vt::file_exists(dir.file("b.velk")));
}

// Where nothing is removed, nothing is synchronized; --no-sync removes
// without synchronizing.
TEST(Durability, NoSyncWhereNothingIsRemoved)
{
	struct Case {
		std::vector<std::string> args;
		std::string src;
		bool to_stdin;      // the source given as standard input
		bool removed;
	};
	const Case cases[] = {
		{{"--no-sync"}, "a", false, true},
		{{"-d", "--no-sync"}, "a.velk", false, true},
		{{"-k"}, "a", false, false},
		{{"-c"}, "a", false, false},
		{{"-dc"}, "a.velk", false, false},
		{{"-t"}, "a.velk", false, false},
		{{}, "a", true, false},
	};
	for (const Case &c : cases) {
		std::string what = c.src;
		for (const std::string &a : c.args)
			what += " " + a;
		SCOPED_TRACE(what);
		Dir dir;
		vt::TempDir logs;
		make_source(dir, c.src);
		vt::Run r = vt::velk_run(c.args, dir.path);
		if (c.to_stdin)
			r.stdin_file = dir.file(c.src);
		else
			r.args.push_back(c.src);
		vt::preload_fs_shim(r, logs.file("log"));
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(vt::file_exists(dir.file(c.src)), !c.removed);
		const std::string log = vt::read_file(logs.file("log"));
		EXPECT_TRUE(log.starts_with("start ")) << log;
		EXPECT_EQ(log.find("fsync"), std::string::npos) << log;
	}
}

// A destination that cannot be synchronized (or closed) is removed and the
// source kept; a directory that cannot be synchronized keeps both, unless
// its file system cannot sync directories at all.
TEST(Durability, FailedSyncKeepsTheSource)
{
	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::string src, dest;
		std::string fail;      // VELK_SHIM_FAIL, "D" for the directory
		int status;
		std::string err;       // exact
		bool dest_kept, src_kept;
	};
	const Case cases[] = {
		{"file EIO", {}, "a", "a.velk", "fsync (unnamed) 5", 1,
			"velk: a.velk: Synchronizing the file failed: Input/output error\n", false, true},
		{"file EIO, decompressing", {"-d"}, "a.velk", "a", "fsync (unnamed) 5", 1,
			"velk: a: Synchronizing the file failed: Input/output error\n", false, true},
		{"close EIO", {}, "a", "a.velk", "close (unnamed) 5", 1,
			"velk: a.velk: Closing the file failed: Input/output error\n", false, true},
		{"directory EIO", {}, "a", "a.velk", "fsync D 5", 1,
			"velk: .: Synchronizing the directory failed: Input/output error\n", true, true},
		{"directory EIO, named", {}, "sub/a", "sub/a.velk", "fsync D/sub 5", 1,
			"velk: sub: Synchronizing the directory failed: Input/output error\n", true, true},
		{"directory EINVAL", {}, "a", "a.velk", "fsync D 22", 0, "", true, false},
		{"directory ENOTSUP", {}, "a", "a.velk", "fsync D 95", 0, "", true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Dir dir;
		vt::TempDir logs;
		mkdir(dir.file("sub").c_str(), 0755);
		make_source(dir, c.src);
		vt::Run r = vt::velk_run(c.args, dir.path);
		r.args.push_back(c.src);
		std::string fail = c.fail;
		if (const size_t d = fail.find(" D"); d != std::string::npos)
			fail.replace(d + 1, 1, dir.path);
		vt::preload_fs_shim(r, logs.file("log"), fail);
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, c.err);
		if (c.dest_kept)
			expect_complete(dir, c.dest);
		else
			EXPECT_FALSE(vt::file_exists(dir.file(c.dest)));
		EXPECT_EQ(vt::file_exists(dir.file(c.src)), c.src_kept);
		if (c.src_kept) {
			EXPECT_EQ(mode_of(dir.file(c.src)), 0640u);
		}
	}
}

// A source that grows, shrinks or is rewritten after it was read to its
// end is kept beside its complete destination, with a warning; nothing is
// synchronized for it. A change during the syncs is caught as well. Kept
// sources are not checked.
TEST(Durability, SourceChangedWhileRead)
{
	const std::string warning = ": File changed while it was being read; not removing\n";
	struct Case {
		std::vector<std::string> args;
		std::string src, dest;   // dest empty: output on standard output
		std::string change;      // VELK_SHIM_CHANGE without the file
		int status;
		bool warned;
	};
	const Case cases[] = {
		{{}, "a", "a.velk", "eof grow", 2, true},
		{{}, "a", "a.velk", "eof shrink", 2, true},
		{{}, "a", "a.velk", "eof touch", 2, true},
		{{"-d"}, "a.velk", "a", "eof grow", 2, true},
		{{"-d"}, "a.velk", "a", "eof touch", 2, true},
		{{}, "a", "a.velk", "fsync grow", 2, true},
		{{"--no-sync"}, "a", "a.velk", "eof grow", 2, true},
		{{"-Q"}, "a", "a.velk", "eof grow", 0, true},
		{{"-k"}, "a", "a.velk", "eof grow", 0, false},
		{{"-c"}, "a", "", "eof grow", 0, false},
	};
	for (const Case &c : cases) {
		std::string what = c.src + " " + c.change;
		for (const std::string &a : c.args)
			what += " " + a;
		SCOPED_TRACE(what);
		Dir dir;
		vt::TempDir logs;
		make_source(dir, c.src);
		const std::string before = vt::read_file(dir.file(c.src));
		vt::Run r = vt::velk_run(c.args, dir.path);
		r.args.push_back(c.src);
		vt::preload_fs_shim(r, logs.file("log"), "", c.change + " " + dir.file(c.src));
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, c.warned ? "velk: " + c.src + warning : "");
		// The change happened, and the changed source is still there.
		ASSERT_TRUE(vt::file_exists(dir.file(c.src)));
		if (c.change.ends_with("touch")) {
			EXPECT_EQ(vt::read_file(dir.file(c.src)), before);
		} else {
			EXPECT_NE(vt::read_file(dir.file(c.src)), before);
		}
		if (c.dest.empty())
			EXPECT_EQ(vt::velk_decode(res.out), data);
		else
			expect_complete(dir, c.dest);
		const bool synced = any_fsync(vt::shim_calls(logs.file("log"), dir.path));
		EXPECT_EQ(synced, c.change.starts_with("fsync"));
	}
}

} // namespace
