// The driver of velk: standard input as the default name, the loop over
// command-line names and --files/--files0 lists, and the exit status.

#include "fixtures.h"
#include "harness.h"
#include "slow_input.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;

const std::string P = vt::bin("velk");
const std::string data = vt::text_data(5000);

vt::Run velk_in(const TempDir &dir, std::vector<std::string> args)
{
	vt::Run r;
	r.program = P;
	r.cwd = dir.path();
	r.args = std::move(args);
	return r;
}

// Without names standard input goes to standard output.
TEST(Driver, NoNamesMeansStandardStreams)
{
	vt::Result res = vt::velk({}, data);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_TRUE(res.out == vt::velk_stream(data));

	res = vt::velk({"-d"}, vt::velk_stream(data));
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_TRUE(res.out == data);
	EXPECT_EQ(res.err, "");
}

// A file really called "(stdin)" is an ordinary file.
TEST(Driver, FileNamedLikeStandardInput)
{
	TempDir dir;
	vt::write_file(dir.file("(stdin)"), data);
	vt::Run r = velk_in(dir, {"(stdin)"});
	r.input = "not this";
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(vt::read_file(dir.file("(stdin).velk")), vt::velk_stream(data));
}

struct ListCase {
	const char *what;
	std::vector<std::string> args;   // "LIST" is the list written to a file
	std::string list;                // as a file, or on standard input
	bool list_on_stdin;
	int status;
	std::string err;                 // "%P" for the program, "%L" the list name
	std::vector<std::string> done;   // names compressed
	std::vector<std::string> not_done;
};

std::string expand(std::string text, const std::string &list_name)
{
	for (size_t pos; (pos = text.find("%P")) != std::string::npos;)
		text.replace(pos, 2, P);
	for (size_t pos; (pos = text.find("%L")) != std::string::npos;)
		text.replace(pos, 2, list_name);
	return text;
}

TEST(NameLists, NamesAndErrors)
{
	using S = std::string;
	const S eof = "%P: %L: Unexpected end of input when reading filenames\n";
	const S nul = "%P: %L: Null character found when reading filenames; maybe "
			"you meant to use `--files0' instead of `--files'?\n";
	const S both_stdin = "%P: Cannot read data from standard input when "
			"reading filenames from standard input\n";
	const ListCase cases[] = {
		{ "newline list", {"--files=LIST"}, "a\n\nb\n", false, 0, "", {"a", "b"}, {} },
		{ "leading delimiters", {"--files=LIST"}, "\n\na\n", false, 0, "", {"a"}, {} },
		{ "list on stdin", {"--files"}, "a\nb\n", true, 0, "", {"a", "b"}, {} },
		{ "nul list", {"--files0=LIST"}, S("a\0\0b\0", 5), false, 0, "", {"a", "b"}, {} },
		{ "nul list on stdin", {"--files0"}, S("b\0a\0", 4), true, 0, "", {"a", "b"}, {} },
		{ "newline inside a name", {"--files0=LIST"}, S("x\ny\0a\0", 6), false, 0, "",
			{"x\ny", "a"}, {} },
		{ "blanks belong to names", {"--files=LIST"}, "a\n b\n", false, 1,
			"%P:  b: No such file or directory\n", {"a"}, {"b"} },
		{ "dash is a file", {"--files=LIST"}, "-\n", false, 0, "", {"-"}, {} },
		{ "stdin-like name", {"--files=LIST"}, "(stdin)\n", false, 0, "", {"(stdin)"}, {} },
		{ "command line first", {"a", "--files=LIST"}, "b\n", false, 0, "", {"a", "b"}, {} },
		{ "last name unended", {"--files=LIST"}, "a\nb", false, 1, eof, {"a"}, {"b"} },
		{ "last name unended on stdin", {"--files"}, "a\nb", true, 1, eof, {"a"}, {"b"} },
		{ "nul list unended", {"--files0=LIST"}, S("a\0b", 3), false, 1, eof, {"a"}, {"b"} },
		{ "nul in newline list", {"--files=LIST"}, S("a\nb\0\nx\ny\n", 9), false, 1, nul,
			{"a"}, {"b", "x\ny"} },
		{ "dash while list is stdin", {"--files", "-"}, "a\n", true, 1, both_stdin,
			{"a"}, {} },
		{ "list named in VELK_OPT", {}, "a\nb", false, 1, eof, {"a"}, {"b"} },
	};
	for (const ListCase &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		for (const char *name : {"a", "b", "x\ny", "-", "(stdin)"})
			vt::write_file(dir.file(name), data);
		vt::write_file(dir.file("LIST"), c.list);

		vt::Run r = velk_in(dir, {"-k"});
		r.args.insert(r.args.end(), c.args.begin(), c.args.end());
		if (c.args.empty())
			r.env = {{"VELK_OPT", "--files=LIST"}};
		if (c.list_on_stdin)
			r.input = c.list;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, expand(c.err, c.list_on_stdin ? "(stdin)" : "LIST"));
		EXPECT_EQ(res.out, "");
		for (const std::string &n : c.done)
			EXPECT_TRUE(vt::file_exists(dir.file(n + ".velk"))) << n;
		for (const std::string &n : c.not_done)
			EXPECT_FALSE(vt::file_exists(dir.file(n + ".velk"))) << n;
	}
}

// --files=- opens a file called "-"; standard input stays data.
TEST(NameLists, DashAsListFile)
{
	TempDir dir;
	vt::write_file(dir.file("a"), data);
	vt::write_file(dir.file("-"), "a\n");
	vt::Run r = velk_in(dir, {"-k", "--files=-"});
	r.input = "b\n";
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_TRUE(vt::file_exists(dir.file("a.velk")));
	EXPECT_FALSE(vt::file_exists(dir.file("-.velk")));
}

// A list that cannot be read ends with the system's reason.
TEST(NameLists, ReadError)
{
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
	for (const char *opt : {"--files=d", "--files0=d"}) {
		SCOPED_TRACE(opt);
		const vt::Result res = vt::run(velk_in(dir, {opt}));
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, P + ": d: Error reading filenames: Is a directory\n");
	}
}

// A signal that interrupts the wait for the next listed name (here the
// progress signal) neither ends the list nor loses or repeats a character.
TEST(NameLists, InterruptedWhileWaitingForNames)
{
	TempDir dir;
	for (const char *name : {"ab", "cd"})
		vt::write_file(dir.file(name), data);
	vt::SlowInput list(dir.file("fifo"), {"ab\nc", "d\n"}, 1500);
	vt::Run r = velk_in(dir, {"-k", "--files"});
	r.stdin_file = list.path();
	// Ignored until velk installs its own handler, so an early signal
	// cannot end the run.
	r.ignore_signals = {SIGUSR1};
	r.signal = SIGUSR1;
	r.signal_after_ms = 500;
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.status << " " << res.signal << " " << res.err;
	EXPECT_EQ(res.err, "");
	EXPECT_EQ(vt::read_file(dir.file("ab.velk")), vt::velk_stream(data));
	EXPECT_EQ(vt::read_file(dir.file("cd.velk")), vt::velk_stream(data));
}

// Names longer than the first buffer survive its growth intact.
TEST(NameLists, LongNames)
{
	TempDir dir;
	std::string path;
	for (int i = 0; i < 5; ++i) {
		path += std::string(120, char('p' + i));
		ASSERT_EQ(mkdir(dir.file(path).c_str(), 0755), 0);
		path += "/";
	}
	const std::string deep = path + "f";
	ASSERT_GT(deep.size(), 512u);
	vt::write_file(dir.file(deep), data);
	vt::write_file(dir.file("a"), data);
	vt::write_file(dir.file("LIST"), deep + "\na\n" + deep + "\n");

	// The deep name comes twice; -f lets the second run replace the
	// first one's output.
	const vt::Result res = vt::run(velk_in(dir, {"-k", "-f", "--files=LIST"}));
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(vt::read_file(dir.file(deep + ".velk")), vt::velk_stream(data));
	EXPECT_TRUE(vt::file_exists(dir.file("a.velk")));
}

struct StatusCase {
	std::vector<std::string> args;
	int status;
	std::string err;
};

// Warnings give 2 (0 with -Q), an error gives 1 whatever else happened;
// the failure of one name never stops the others.
TEST(ExitStatus, SumsUpAllFiles)
{
	const std::string warn = "%P: dir: Is a directory, skipping\n";
	const std::string error = "%P: missing: No such file or directory\n";
	const StatusCase cases[] = {
		{ {"a"}, 0, "" },
		{ {"dir"}, 2, warn },
		{ {"dir", "a"}, 2, warn },
		{ {"-Q", "dir"}, 0, warn },
		{ {"--no-warn", "dir", "a"}, 0, warn },
		{ {"-q", "dir"}, 2, "" },
		{ {"-qQ", "dir"}, 0, "" },
		{ {"missing", "a"}, 1, error },
		{ {"dir", "missing"}, 1, warn + error },
		{ {"missing", "dir"}, 1, error + warn },
		{ {"-Q", "missing", "dir"}, 1, error + warn },
		{ {"-qq", "missing"}, 1, "" },
	};
	for (const StatusCase &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		TempDir dir;
		vt::write_file(dir.file("a"), data);
		ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
		vt::Run r = velk_in(dir, {"-k"});
		r.args.insert(r.args.end(), c.args.begin(), c.args.end());
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status;
		EXPECT_EQ(res.err, expand(c.err, ""));
		EXPECT_EQ(vt::file_exists(dir.file("a.velk")),
				std::find(c.args.begin(), c.args.end(), "a") != c.args.end());
	}
}

// Output that never reached standard output turns any outcome into an
// error at the end of the run; the reason is not shown under -qq.
TEST(ExitStatus, StandardOutputFailsAtTheEnd)
{
	const std::string full = "velk: Writing to standard output failed: "
			"No space left on device\n";
	const std::string warn = "velk: dir: Is a directory, skipping\n";
	const StatusCase cases[] = {
		{ {"a.velk"}, 1, full },
		{ {"-q", "a.velk"}, 1, full },
		{ {"-qq", "a.velk"}, 1, "" },
		{ {"dir", "a.velk"}, 1, warn + full },
		{ {"-Q", "dir", "a.velk"}, 1, warn + full },
	};
	for (const StatusCase &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		TempDir dir;
		vt::write_file(dir.file("a.velk"), vt::velk_stream(data));
		ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
		std::vector<std::string> args = {"-l"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		vt::Run r = vt::velk_run(args, dir.path());
		r.stdout_file = "/dev/full";
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status;
		EXPECT_EQ(res.err, c.err);
	}
}

} // namespace
