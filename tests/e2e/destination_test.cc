// Where a run puts its output. The destination gets its name only once it
// is complete, replaces an existing file (with --force) only then and in
// one step, and the source goes only while that name still holds what was
// written. The cases run with unnamed files (O_TMPFILE) and with them
// refused, where the new file has a hidden temporary name beside its own
// until then.

#include "fixtures.h"
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;

struct Scheme {
	const char *what;
	bool no_tmpfile;
};
const Scheme schemes[] = {{"unnamed", false}, {"without O_TMPFILE", true}};

// The shim in the run, refusing O_TMPFILE (EOPNOTSUPP) when the scheme says
// so, and making the change asked for.
void preload(vt::Run &r, const Scheme &scheme, const TempDir &logs,
		const std::string &change = "")
{
	vt::preload_fs_shim(r, logs.file("log"), scheme.no_tmpfile ? "tmpfile * 95" : "",
			change);
}

// The names in dir, sorted; so that a temporary name left behind shows.
std::vector<std::string> names_in(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (const dirent *e = readdir(d))
			if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
				names.push_back(e->d_name);
		closedir(d);
	}
	std::sort(names.begin(), names.end());
	return names;
}

mode_t mode_of(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// With --force, the old destination is replaced by a complete new file or
// not at all: a truncated source, a write error or an interrupt leave it as
// it was, and no other name behind.
TEST(Destination, ReplacedOnlyByACompleteFile)
{
	const std::string data = vt::random_data(8 << 20);
	const std::string text = vt::text_data(300000);
	const std::string stream = vt::velk_stream(text);
	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::string src, src_data, dest;
		long file_size_limit;
		int signal;               // sent after 300 ms
		int status;               // when it exits
		std::string err;          // exact
		bool replaced;
	};
	const Case cases[] = {
		{"truncated source", {"-d", "-f"}, "notes.velk", stream.substr(0, 5000), "notes",
			-1, 0, 1, "velk: notes.velk: Unexpected end of input\n", false},
		{"write error", {"-0", "-f"}, "x", data, "x.velk", 65536, 0, 1,
			"velk: x.velk: Write error: File too large\n", false},
		{"SIGINT", {"-6", "-f"}, "x", data, "x.velk", -1, SIGINT, 0, "", false},
		// Read a byte at a time, so that the signal comes midway.
		{"SIGTERM, decompressing", {"-d", "-f"}, "big.velk", stream, "big",
			-1, SIGTERM, 0, "", false},
		{"complete", {"-f"}, "notes", text, "notes.velk", -1, 0, 0, "", true},
		{"complete, decompressing", {"-d", "-f"}, "notes.velk", stream, "notes",
			-1, 0, 0, "", true},
	};
	for (const Scheme &scheme : schemes) {
		for (const Case &c : cases) {
			SCOPED_TRACE(std::string(scheme.what) + ", " + c.what);
			TempDir dir, logs;
			vt::write_file(dir.file(c.src), c.src_data);
			chmod(dir.file(c.src).c_str(), 0640);
			vt::write_file(dir.file(c.dest), "precious\n");
			vt::Run r = vt::velk_run(c.args, dir.path());
			r.args.push_back(c.src);
			r.file_size_limit = c.file_size_limit;
			r.ignore_signals = {SIGXFSZ};
			r.signal = c.signal;
			r.signal_after_ms = 300;
			preload(r, scheme, logs);
			if (c.src == "big.velk")
				r.env["VELK_SHIM_TRICKLE"] = "/big.velk";
			const vt::Result res = vt::run(r);
			if (c.signal != 0)
				EXPECT_EQ(res.signal, c.signal) << res.status << " " << res.err;
			else
				EXPECT_TRUE(res.exited(c.status)) << res.status << " " << res.err;
			EXPECT_EQ(res.err, c.err);
			if (c.replaced) {
				EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.dest});
				const std::string got = vt::read_file(dir.file(c.dest));
				EXPECT_EQ(c.dest.ends_with(".velk") ? vt::velk_decode(got) : got, text);
				EXPECT_EQ(mode_of(dir.file(c.dest)), 0640u);
			} else {
				std::vector<std::string> want = {c.src, c.dest};
				std::sort(want.begin(), want.end());
				EXPECT_EQ(names_in(dir.path()), want);
				EXPECT_EQ(vt::read_file(dir.file(c.dest)), "precious\n");
				EXPECT_EQ(vt::read_file(dir.file(c.src)), c.src_data);
			}
		}
	}
}

// A full file system: the new file cannot be completed beside the old one,
// which stays as it was; nothing else is left.
TEST(Destination, FullFileSystemKeepsTheOldDestination)
{
	TempDir dir;
	const std::string fs = dir.file("fs");
	mkdir(fs.c_str(), 0755);
	if (mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=64k") != 0)
		GTEST_SKIP() << "cannot mount a small tmpfs here";
	const std::string data = vt::random_data(40000);
	for (const Scheme &scheme : schemes) {
		SCOPED_TRACE(scheme.what);
		TempDir logs;
		vt::write_file(fs + "/b", data);
		vt::write_file(fs + "/b.velk", "precious\n");
		vt::Run r = vt::velk_run({"-0", "-f", "b"}, fs);
		preload(r, scheme, logs);
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1)) << res.err;
		EXPECT_EQ(res.err, "velk: b.velk: Write error: No space left on device\n");
		EXPECT_EQ(names_in(fs), (std::vector<std::string>{"b", "b.velk"}));
		EXPECT_EQ(vt::read_file(fs + "/b.velk"), "precious\n");
		EXPECT_EQ(vt::read_file(fs + "/b"), data);
	}
	umount(fs.c_str());
}

// Decoding that cannot vouch for the whole source keeps it, as --keep does:
// --ignore-check did not verify the data, and --single-stream left out what
// followed the first stream. A source that is only its first stream goes.
TEST(Destination, SalvageKeepsTheSource)
{
	const std::string one = vt::text_data(30000, 1);
	const std::string two = vt::text_data(20000, 2);
	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::string src, src_data, dest;
		std::string dest_data;
		bool src_kept;
	};
	const Case cases[] = {
		{"--ignore-check", {"-d", "--ignore-check"}, "a.velk", vt::velk_stream(one), "a",
			one, true},
		{"--ignore-check, .lzma", {"-d", "--ignore-check"}, "a.lzma", vt::lzma_alone(one), "a",
			one, true},
		{"--single-stream, a second stream", {"-d", "--single-stream"}, "a.velk",
			vt::velk_stream(one) + vt::velk_stream(two), "a", one, true},
		{"--single-stream, padding", {"-d", "--single-stream"}, "a.velk",
			vt::velk_stream(one) + vt::padding(4), "a", one, true},
		{"--single-stream, a second lzip member", {"-d", "--single-stream"}, "a.lz",
			vt::lzip_member(one) + vt::lzip_member(two), "a", one, true},
		{"--single-stream, nothing more", {"-d", "--single-stream"}, "a.velk",
			vt::velk_stream(one), "a", one, false},
		{"--single-stream, an empty stream", {"-d", "--single-stream"}, "a.velk",
			vt::velk_stream(""), "a", "", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		vt::write_file(dir.file(c.src), c.src_data);
		vt::Run r = vt::velk_run(c.args, dir.path());
		r.args.push_back(c.src);
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(vt::read_file(dir.file(c.dest)), c.dest_data);
		EXPECT_EQ(vt::file_exists(dir.file(c.src)), c.src_kept);
	}
}

// Standard output that is the input file would be read while it is
// written: that file fails before anything is written, and the next goes on.
TEST(Destination, StandardOutputIsTheInput)
{
	const std::string text = vt::text_data(100000);
	const std::string stream = vt::velk_stream(text);
	const std::string other = vt::text_data(5000, 7);
	struct Case {
		const char *what;
		std::vector<std::string> args;  // in D
		std::string out;                // the file standard output appends to
		bool from_stdin;                // out is also standard input
		std::string err;
		bool other_written;             // "other" was processed after it
	};
	const Case cases[] = {
		{"decompressing", {"-dc", "x.velk"}, "x.velk", false,
			"velk: x.velk: The input file is also the standard output\n", false},
		{"compressing", {"-c", "x"}, "x", false,
			"velk: x: The input file is also the standard output\n", false},
		{"the next file goes on", {"-c", "x", "other"}, "x", false,
			"velk: x: The input file is also the standard output\n", true},
		{"standard input", {"-d"}, "x.velk", true,
			"velk: (stdin): The input file is also the standard output\n", false},
		{"forced copy", {"-dcf", "x"}, "x", false,
			"velk: x: The input file is also the standard output\n", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		vt::write_file(dir.file("x"), text);
		vt::write_file(dir.file("x.velk"), stream);
		vt::write_file(dir.file("other"), other);
		const std::string before = vt::read_file(dir.file(c.out));
		vt::Run r = vt::velk_run(c.args, dir.path());
		r.stdout_file = dir.file(c.out);
		r.stdout_append = true;
		if (c.from_stdin)
			r.stdin_file = dir.file(c.out);
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1)) << res.err;
		EXPECT_EQ(res.err, c.err);
		const std::string after = vt::read_file(dir.file(c.out));
		ASSERT_GE(after.size(), before.size());
		EXPECT_EQ(after.substr(0, before.size()), before);
		EXPECT_EQ(vt::velk_decode(after.substr(before.size())), c.other_written ? other : "");
		EXPECT_EQ(vt::read_file(dir.file("other")), other);
	}
}

// Just before the source goes, the destination's name must still hold the
// file that was written. When something removed or replaced it after it
// got its name (here while its directory is synchronized), the source stays
// with a warning, and what is there is left alone.
TEST(Destination, SourceKeptWhenTheOutputVanished)
{
	const std::string text = vt::text_data(50000);
	struct Case {
		std::vector<std::string> args;
		std::string src, dest;
		std::string how;          // "remove" or "replace"
	};
	const Case cases[] = {
		{{}, "a", "a.velk", "remove"},
		{{}, "a", "a.velk", "replace"},
		{{"-d"}, "a.velk", "a", "remove"},
		{{"-f"}, "a", "a.velk", "replace"},
	};
	for (const Scheme &scheme : schemes) {
		for (const Case &c : cases) {
			SCOPED_TRACE(std::string(scheme.what) + ", " + c.src + " " + c.how);
			TempDir dir, logs;
			const std::string src_data = c.src.ends_with(".velk") ? vt::velk_stream(text) : text;
			vt::write_file(dir.file(c.src), src_data);
			vt::Run r = vt::velk_run(c.args, dir.path());
			r.args.push_back(c.src);
			preload(r, scheme, logs, "dirsync " + c.how + " " + dir.file(c.dest));
			const vt::Result res = vt::run(r);
			EXPECT_TRUE(res.exited(2)) << res.status << " " << res.err;
			EXPECT_EQ(res.err, "velk: " + c.dest + ": The output file was removed or "
					"replaced while it was written; not removing the source\n");
			EXPECT_EQ(vt::read_file(dir.file(c.src)), src_data);
			if (c.how == "remove")
				EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.src});
			else
				EXPECT_EQ(vt::read_file(dir.file(c.dest)), "other\n");
		}
	}
}

// A second run with --force on the same file, interrupted, and an rm of the
// destination, both while a first run writes it: neither can reach the
// first run's unfinished file, which gets its name complete, and only then
// is the source removed.
TEST(Destination, SecondRunWhileTheFirstWrites)
{
	const std::string data = vt::random_data(8 << 20);
	for (const Scheme &scheme : schemes) {
		SCOPED_TRACE(scheme.what);
		TempDir dir, logs, logs2;
		vt::write_file(dir.file("a"), data);
		vt::Result second;
		vt::Run r = vt::velk_run({"-6", "a"}, dir.path());
		preload(r, scheme, logs);
		r.probe_after_ms = 200;
		r.probe = [&](int) {
			vt::Run r2 = vt::velk_run({"-6", "-f", "a"}, dir.path());
			preload(r2, scheme, logs2);
			r2.signal = SIGINT;
			r2.signal_after_ms = 300;
			second = vt::run(r2);
			unlink(dir.file("a.velk").c_str());
		};
		const vt::Result res = vt::run(r);
		EXPECT_EQ(second.signal, SIGINT);
		EXPECT_TRUE(res.exited(0)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.velk"});
		EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file("a.velk"))), data);
	}
}

} // namespace
