// The command line of velk: alias names, VELK_DEFAULTS and VELK_OPT, the
// options that imply others, every refusal of bad options, and the guards
// against compressed data on a terminal.

#include "fixtures.h"
#include "harness.h"

#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;

// Messages start with argv[0] as given: the full path of the program.
const std::string P = vt::bin("velk");

std::set<std::string> dir_entries(const std::string &path)
{
	std::set<std::string> names;
	if (DIR *d = opendir(path.c_str())) {
		while (const dirent *e = readdir(d)) {
			const std::string n = e->d_name;
			if (n != "." && n != "..")
				names.insert(n);
		}
		closedir(d);
	}
	return names;
}

const std::string data = vt::text_data(20000);

struct Alias {
	std::string argv0;        // a build link, or a name made in a TempDir
	std::vector<std::string> args;
	std::string input;
	std::string out;
};

// The base name of argv[0] picks the default mode and format; options on
// the command line still override it.
TEST(AliasNames, SetModeAndFormat)
{
	TempDir dir;
	const std::string my_cat = dir.file("my-velkcat-2");
	ASSERT_EQ(symlink(vt::bin("velk").c_str(), my_cat.c_str()), 0);
	// Only the base name counts, not the directory.
	ASSERT_EQ(mkdir(dir.file("velkcat").c_str(), 0755), 0);
	const std::string plain = dir.file("velkcat/velk");
	ASSERT_EQ(symlink(vt::bin("velk").c_str(), plain.c_str()), 0);

	const std::string stream = vt::velk_stream(data);
	const std::string alone = vt::lzma_alone(data);
	const Alias cases[] = {
		{ vt::bin("velkcat"), {}, stream, data },
		{ my_cat, {}, stream, data },
		{ vt::bin("unvelk"), {"-c"}, stream, data },
		{ vt::bin("lzcat"), {}, alone, data },
		{ vt::bin("unlzma"), {"-c"}, alone, data },
		{ vt::bin("lzma"), {}, data, alone },
		{ vt::bin("unvelk"), {"-z"}, data, stream },
		{ vt::bin("lzcat"), {"-z", "-F", "velk"}, data, stream },
		{ plain, {}, data, stream },
	};
	for (const Alias &c : cases) {
		SCOPED_TRACE(c.argv0);
		vt::Run r;
		r.program = c.argv0;
		r.args = c.args;
		r.input = c.input;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.err, "");
		EXPECT_TRUE(res.out == c.out) << "output differs, " << res.out.size()
				<< " bytes";
	}
}

// A test's directory goes with all it holds, directories without write or
// read permission too, and its clean-up follows no link: here one to velk
// itself, through which velk has run, as under an alias name of its own.
TEST(AliasNames, CleanUpLeavesTheLinkedProgramAlone)
{
	struct stat before, after;
	ASSERT_EQ(stat(P.c_str(), &before), 0);
	std::string path;
	{
		TempDir dir;
		path = dir.path();
		vt::Run r;
		r.program = dir.file("my-velkcat");
		ASSERT_EQ(symlink(P.c_str(), r.program.c_str()), 0);
		r.input = vt::velk_stream(data);
		EXPECT_TRUE(vt::run(r).out == data);

		for (const auto &[name, mode] : {std::pair{"unwritable", 0500},
				std::pair{"unreadable", 0}}) {
			ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0);
			vt::write_file(dir.file(name) + "/f", "x");
			ASSERT_EQ(chmod(dir.file(name).c_str(), mode_t(mode)), 0);
		}
	}
	EXPECT_FALSE(vt::file_exists(path));
	ASSERT_EQ(stat(P.c_str(), &after), 0);
	EXPECT_EQ(after.st_mode, before.st_mode);
}

// As unlzma only .lzma data is accepted.
TEST(AliasNames, UnlzmaRefusesTheContainerFormat)
{
	vt::Run r;
	r.program = vt::bin("unlzma");
	r.args = {"-c"};
	r.input = vt::velk_stream(data);
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.err, r.program + ": (stdin): File format not recognized\n");
	EXPECT_EQ(res.out, "");
}

// Named files: unvelk restores the file, unvelk -z compresses it.
TEST(AliasNames, UnvelkOnFiles)
{
	TempDir dir;
	vt::write_file(dir.file("a.velk"), vt::velk_stream(data));
	vt::write_file(dir.file("b"), data);

	vt::Run r;
	r.program = vt::bin("unvelk");
	r.cwd = dir.path();
	r.args = {"a.velk"};
	vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(vt::read_file(dir.file("a")), data);
	EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));

	r.args = {"-z", "b"};
	res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(vt::read_file(dir.file("b.velk")), vt::velk_stream(data));
	EXPECT_FALSE(vt::file_exists(dir.file("b")));
}

struct EnvCase {
	std::map<std::string, std::string> env;
	std::vector<std::string> args;
	uint32_t preset;
};

// VELK_DEFAULTS, then VELK_OPT, then the command line: the last preset
// wins. Variables split at white space only, and words that are not
// options are ignored.
TEST(Environment, SourcesInOrder)
{
	const EnvCase cases[] = {
		{ {{"VELK_OPT", "-9"}}, {"-1"}, 1 },
		{ {{"VELK_DEFAULTS", "-2"}, {"VELK_OPT", "-3"}}, {}, 3 },
		{ {{"VELK_DEFAULTS", "-3"}, {"VELK_OPT", "-2"}}, {}, 2 },
		{ {{"VELK_DEFAULTS", "-2"}}, {}, 2 },
		{ {{"VELK_DEFAULTS", "-5"}, {"VELK_OPT", ""}}, {}, 5 },
		{ {{"VELK_OPT", " \t-2\n -k "}}, {}, 2 },
		{ {{"VELK_OPT", "-1 nosuchfile"}}, {}, 1 },
		{ {{"VELK_OPT", "nosuchfile -c -3"}}, {}, 3 },
		// Quotes are ordinary characters: this word is no option.
		{ {{"VELK_OPT", "'-3'"}}, {}, 6 },
		{ {{"VELK_OPT", "-- -1"}}, {"-4"}, 4 },
		{ {{"VELK_DEFAULTS", "--fast"}}, {}, 0 },
	};
	for (const EnvCase &c : cases) {
		vt::Run r;
		r.program = P;
		r.env = c.env;
		r.args = c.args;
		r.input = data;
		const vt::Result res = vt::run(r);
		SCOPED_TRACE(testing::PrintToString(c.env));
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.err, "");
		EXPECT_TRUE(res.out == vt::velk_stream(data, c.preset))
				<< "not preset " << c.preset;
	}
}

// Filters given in the environment and on the command line form one
// chain; a later preset discards them.
TEST(Environment, FiltersAcrossSources)
{
	lzma_options_delta delta = {};
	delta.type = LZMA_DELTA_TYPE_BYTE;
	delta.dist = 2;
	lzma_options_lzma lzma2;
	ASSERT_FALSE(lzma_lzma_preset(&lzma2, 1));
	const lzma_filter chain[] = {
		{ LZMA_FILTER_DELTA, &delta },
		{ LZMA_FILTER_LZMA2, &lzma2 },
		{ LZMA_VLI_UNKNOWN, nullptr },
	};
	const std::string two = vt::velk_stream_filters(data, chain);

	const struct {
		std::map<std::string, std::string> env;
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{ {{"VELK_OPT", "--delta=dist=2"}}, {"--lzma2=preset=1"}, two },
		{ {{"VELK_DEFAULTS", "--delta=dist=2"}, {"VELK_OPT", "--lzma2=preset=1"}}, {}, two },
		{ {{"VELK_OPT", "--delta=dist=2"}}, {"-1"}, vt::velk_stream(data, 1) },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.env));
		vt::Run r;
		r.program = P;
		r.env = c.env;
		r.args = c.args;
		r.input = data;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == c.out);
	}
}

// Raw data is decoded with the chain of the options, so the settings are
// completed when decompressing too.
TEST(Environment, RawDecompressionUsesTheChain)
{
	lzma_options_lzma lzma1;
	ASSERT_FALSE(lzma_lzma_preset(&lzma1, 1));
	const lzma_filter chain[] = {
		{ LZMA_FILTER_LZMA1, &lzma1 },
		{ LZMA_VLI_UNKNOWN, nullptr },
	};
	vt::Run r;
	r.program = P;
	r.env = {{"VELK_OPT", "--lzma1=preset=1"}};
	r.args = {"-d", "--format=raw"};
	r.input = vt::raw_encode(data, chain);
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_TRUE(res.out == data);
}

// A non-option word in VELK_OPT names no file, even when such a file
// exists.
TEST(Environment, WordsThatAreNotOptionsNameNoFile)
{
	TempDir dir;
	vt::write_file(dir.file("a"), data);
	vt::Run r;
	r.program = P;
	r.cwd = dir.path();
	r.env = {{"VELK_OPT", "a"}};
	r.input = data;
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_TRUE(res.out == vt::velk_stream(data));
	EXPECT_EQ(dir_entries(dir.path()), std::set<std::string>{"a"});
}

struct Implied {
	std::vector<std::string> args;
	std::string out;                 // expected standard output
	std::set<std::string> files;     // what the directory holds after
};

// -t implies -k and -c, -c implies -k; only plain runs remove the source.
TEST(ImpliedOptions, KeepAndStdout)
{
	const std::string stream = vt::velk_stream(data);
	const Implied cases[] = {
		{ {"a"}, "", {"a.velk"} },
		{ {"-k", "a"}, "", {"a", "a.velk"} },
		{ {"-c", "a"}, stream, {"a"} },
		{ {"--stdout", "a"}, stream, {"a"} },
		{ {"-d", "b.velk"}, "", {"b"} },
		{ {"-dc", "b.velk"}, data, {"b.velk"} },
		{ {"-t", "b.velk"}, "", {"b.velk"} },
		{ {"-d", "-t", "b.velk"}, "", {"b.velk"} },
		{ {"--test", "-v", "b.velk"}, "", {"b.velk"} },
	};
	for (const Implied &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		TempDir dir;
		const std::string name = c.args.back();
		vt::write_file(dir.file(name), name == "a" ? data : stream);
		vt::Run r;
		r.program = P;
		r.cwd = dir.path();
		r.args = c.args;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == c.out) << res.out.size() << " bytes out";
		EXPECT_EQ(dir_entries(dir.path()), c.files);
		if (vt::file_exists(dir.file(name))) {
			EXPECT_EQ(vt::read_file(dir.file(name)), name == "a" ? data : stream);
		}
	}
}

struct Refusal {
	std::map<std::string, std::string> env;
	std::vector<std::string> args;
	std::string err;     // "%P" stands for the program name
};

std::string expand(std::string text)
{
	for (size_t pos; (pos = text.find("%P")) != std::string::npos;)
		text.replace(pos, 2, P);
	return text;
}

// Every format name, in both modes: "auto" detects when decompressing
// and means the container format when compressing.
TEST(FormatNames, ChooseTheFormat)
{
	const std::string stream = vt::velk_stream(data);
	const std::string alone = vt::lzma_alone(data);
	const std::string lzip = vt::lzip_member(data);
	const std::string not_recognized = "%P: (stdin): File format not recognized\n";
	const struct {
		std::vector<std::string> args;
		std::string input;
		int status;
		std::string out, err;
	} cases[] = {
		{ {"-F", "auto"}, data, 0, stream, "" },
		{ {"--format=velk"}, data, 0, stream, "" },
		{ {"-F", "lzma"}, data, 0, alone, "" },
		{ {"--format=alone"}, data, 0, alone, "" },
		{ {"-d", "-F", "auto"}, alone, 0, data, "" },
		{ {"-d", "-F", "auto"}, stream, 0, data, "" },
		{ {"-d", "-F", "velk"}, stream, 0, data, "" },
		{ {"-d", "-F", "velk"}, alone, 1, "", not_recognized },
		{ {"-d", "-F", "alone"}, alone, 0, data, "" },
		{ {"-d", "-F", "lzma"}, stream, 1, "", not_recognized },
		{ {"-d", "-F", "auto"}, lzip, 0, data, "" },
		{ {"-d", "-F", "lzip"}, lzip, 0, data, "" },
		{ {"-d", "-F", "lzip"}, alone, 1, "", not_recognized },
		{ {"-d", "-F", "velk"}, lzip, 1, "", not_recognized },
		// A later source overrides an earlier one.
		{ {"-F", "lzma", "-F", "velk"}, data, 0, stream, "" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		vt::Run r;
		r.program = P;
		r.args = c.args;
		r.input = c.input;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, expand(c.err));
		EXPECT_TRUE(res.out == c.out) << res.out.size() << " bytes out";
	}
}

// Every refused option or setting ends the run with status 1 before any
// file is touched, with exactly these lines.
TEST(Refusals, FatalBeforeAnyFile)
{
	const std::string th = "%P: Try `%P --help' for more information.\n";
	const std::string suffixes = "%P: Valid suffixes are `KiB' (2^10), "
			"`MiB' (2^20), and `GiB' (2^30).\n";
	const std::string only_one = "%P: Only one file can be specified with "
			"`--files' or `--files0'.\n";
	const std::string robot = "%P: Compression and decompression with "
			"--robot are not supported yet.\n";
	const Refusal cases[] = {
		{ {}, {"-F", "LZMA"}, "%P: LZMA: Unknown file format type\n" },
		{ {}, {"--format=gz"}, "%P: gz: Unknown file format type\n" },
		{ {}, {"-C", "CRC32"}, "%P: CRC32: Unsupported integrity check type\n" },
		{ {}, {"--check=crc16"}, "%P: crc16: Unsupported integrity check type\n" },
		{ {}, {"--format=lzip"}, "%P: Compression of lzip files (.lz) is not supported\n" },
		{ {{"VELK_OPT", "-F lzip"}}, {"-z", "-vv"},
			"%P: Compression of lzip files (.lz) is not supported\n" },
		{ {}, {"-l", "--format=lzip"}, "%P: --list works only on .velk files "
			"(--format=velk or --format=auto)\n" },
		{ {}, {"--arm64=start=2"}, "%P: 2: Invalid option value\n" },
		{ {}, {"--files=L1", "--files0=L2"}, only_one },
		{ {}, {"--files0=L1", "--files"}, only_one },
		{ {{"VELK_OPT", "--files=L1"}}, {"--files=L2"}, only_one },
		{ {{"VELK_DEFAULTS", "--files0"}}, {"--files=L1"}, only_one },
		{ {}, {"--files=nothere"}, "%P: nothere: No such file or directory\n" },
		{ {}, {"--files0="}, "%P: : No such file or directory\n" },
		{ {}, {"-M", "200%"}, "%P: Value of the option `memlimit%' must be "
			"in the range [1, 100]\n" },
		{ {}, {"--memlimit=0%"}, "%P: Value of the option `memlimit%' must be "
			"in the range [1, 100]\n" },
		{ {}, {"--memlimit-compress=101%"}, "%P: Value of the option "
			"`memlimit-compress%' must be in the range [1, 100]\n" },
		{ {}, {"--memlimit-decompress=%"}, "%P: : Value is not a "
			"non-negative decimal integer\n" },
		{ {}, {"--memory=18446744073709551616"}, "%P: Value of the option "
			"`memlimit' must be in the range [0, 18446744073709551615]\n" },
		{ {}, {"-M", "5X"}, "%P: X: Invalid multiplier suffix\n" + suffixes },
		{ {}, {"-T", "-1"}, "%P: -1: Value is not a non-negative decimal integer\n" },
		{ {}, {"--threads=4294967296"}, "%P: Value of the option `threads' "
			"must be in the range [0, 4294967295]\n" },
		{ {}, {"--robot"}, robot },
		{ {}, {"--robot", "-d"}, robot },
		{ {}, {"-t", "--robot"}, robot },
		{ {}, {"-r"}, th },
		{ {}, {"-q", "-r"}, "" },
		{ {}, {"--nope"}, "%P: unrecognized option '--nope'\n" + th },
		{ {}, {"-x"}, "%P: invalid option -- 'x'\n" + th },
		{ {}, {"--keep=yes"}, "%P: option '--keep' doesn't allow an argument\n" + th },
		{ {}, {"-S"}, "%P: option requires an argument -- 'S'\n" + th },
		{ {}, {"--suffix"}, "%P: option '--suffix' requires an argument\n" + th },
		{ {{"VELK_OPT", "--nope"}}, {}, "%P: unrecognized option '--nope'\n" + th },
		// Options act in order: -qq silences what follows; --no-warn does
		// not lower a fatal status.
		{ {}, {"-qq", "-F", "LZMA"}, "" },
		{ {}, {"-Q", "-F", "LZMA"}, "%P: LZMA: Unknown file format type\n" },
	};
	for (const Refusal &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args) + " "
				+ testing::PrintToString(c.env));
		TempDir dir;
		vt::write_file(dir.file("a"), data);
		vt::write_file(dir.file("L1"), "a\n");
		vt::write_file(dir.file("L2"), std::string("a\0", 2));
		vt::Run r;
		r.program = P;
		r.cwd = dir.path();
		r.env = c.env;
		// The file name comes first: a missing argument is the last word.
		r.args = {"a"};
		r.args.insert(r.args.end(), c.args.begin(), c.args.end());
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, expand(c.err));
		EXPECT_EQ(res.out, "");
		EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"a", "L1", "L2"}));
		EXPECT_EQ(vt::read_file(dir.file("a")), data);
	}
}

struct TtyCase {
	std::vector<std::string> args;
	bool pty_stdin, pty_stdout;
	int status;
	std::string err;
};

// Compressed data is never written to or read from a terminal.
// Decompressed data may go to one.
TEST(TerminalGuards, CompressedDataAndTerminals)
{
	const std::string out_tty = "%P: Compressed data cannot be written to a terminal\n";
	const std::string in_tty = "%P: Compressed data cannot be read from a terminal\n";
	const std::string th = "%P: Try `%P --help' for more information.\n";
	const TtyCase cases[] = {
		{ {}, false, true, 1, out_tty + th },
		{ {"-"}, false, true, 1, out_tty + th },
		{ {"-c", "a"}, false, true, 1, out_tty + th },
		{ {"-z", "-k", "a", "-"}, false, true, 1, out_tty },
		{ {"-d"}, true, false, 1, in_tty },
		{ {"-t", "-"}, true, false, 1, in_tty },
		{ {"-l", "-"}, true, false, 1, in_tty },
		{ {"-dk", "-", "b.velk"}, true, false, 1, in_tty },
	};
	for (const TtyCase &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		TempDir dir;
		vt::write_file(dir.file("a"), data);
		vt::write_file(dir.file("b.velk"), vt::velk_stream(data));
		vt::Run r;
		r.program = P;
		r.cwd = dir.path();
		r.args = c.args;
		r.pty_stdin = c.pty_stdin;
		r.pty_stdout = c.pty_stdout;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status;
		EXPECT_EQ(res.err, expand(c.err));
		EXPECT_EQ(res.pty, "");
		EXPECT_EQ(vt::read_file(dir.file("a")), data);
	}
}

// The names that did not need the terminal are still processed.
TEST(TerminalGuards, OtherNamesGoOn)
{
	TempDir dir;
	vt::write_file(dir.file("a"), data);
	vt::write_file(dir.file("b.velk"), vt::velk_stream(data));

	vt::Run r;
	r.program = P;
	r.cwd = dir.path();
	r.args = {"-k", "a", "-"};
	r.pty_stdout = true;
	vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(vt::read_file(dir.file("a.velk")), vt::velk_stream(data));

	r.args = {"-dk", "-", "b.velk"};
	r.pty_stdout = false;
	r.pty_stdin = true;
	res = vt::run(r);
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(vt::read_file(dir.file("b")), data);
}

TEST(TerminalGuards, DecompressingToATerminalIsAllowed)
{
	const std::string word = "no-newline-here";
	vt::Run r;
	r.program = P;
	r.args = {"-d"};
	r.input = vt::velk_stream(word);
	r.pty_stdout = true;
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(res.pty, word);
	EXPECT_EQ(res.err, "");
}

} // namespace
