// Diagnostics as velk prints them: what each verbosity level shows, the
// exit status behind it, file-name headers, the memory-requirement note
// and the filter chain line.

#include "fixtures.h"
#include "harness.h"
#include "probes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;
using vt::velk_run;

// Splitting n separators gives n + 1 parts: the text after the last separator is pushed too, even
// when empty. So "a\nb\n" gives "a", "b", "", and an empty text gives one empty part. sep must not
// be empty, since pos would then never advance and the loop would not end.
std::vector<std::string> split(const std::string &text, const std::string &sep)
{
	std::vector<std::string> parts;
	size_t pos = 0;
	for (;;) {
		const size_t next = text.find(sep, pos);
		if (next == std::string::npos) {
			parts.push_back(text.substr(pos));
			return parts;
		}
		parts.push_back(text.substr(pos, next - pos));
		pos = next + sep.size();
	}
}

// Compares whole lines, so a line that merely contains the wanted text does not count. An empty
// line is found in any text that ends in a newline, because split() returns a last empty part.
bool has_line(const std::string &text, const std::string &line)
{
	for (const std::string &l : split(text, "\n"))
		if (l == line)
			return true;
	return false;
}

TEST(Verbosity, WhatIsPrintedAndTheStatus)
{
	TempDir dir;
	// The cases name "sub" and "missing" without a directory, and the expected messages repeat
	// them that way, so velk has to run inside dir. "missing" must never be created here.
	mkdir(dir.file("sub").c_str(), 0755);
	const std::string warning = "velk: sub: Is a directory, skipping\n";
	const std::string error = "velk: missing: No such file or directory\n";
	const std::string fatal = "velk: abc: Value is not a non-negative decimal integer\n";

	struct Case {
		std::vector<std::string> args;
		int status;
		std::string err;
	};
	// Status 1 wins over 2 whichever file comes first, and -Q turns only the warning's 2 into 0.
	// One -q hides warnings, a second hides errors as well. The level stops at 0: after three -q a
	// single -v brings errors back, whereas counting below 0 would leave them hidden.
	const std::vector<Case> cases = {
		{{"sub"}, 2, warning},
		{{"-q", "sub"}, 2, ""},           // hidden, but still a warning
		{{"-Q", "sub"}, 0, warning},
		{{"-v", "sub"}, 2, warning},
		{{"missing"}, 1, error},
		{{"-q", "missing"}, 1, error},
		{{"-q", "-q", "missing"}, 1, ""},
		{{"-q", "-q", "-q", "missing"}, 1, ""},
		{{"-q", "-q", "-q", "-v", "missing"}, 1, error},   // floor is 0
		{{"sub", "missing"}, 1, warning + error},
		{{"missing", "sub"}, 1, error + warning},
		{{"--memlimit=abc"}, 1, fatal},
		{{"-Q", "--memlimit=abc"}, 1, fatal},
		{{"-qq", "--memlimit=abc"}, 1, ""},
		// An option without action: only the try-help line.
		{{"-r"}, 1, "velk: Try `velk --help' for more information.\n"},
		{{"-q", "-r"}, 1, ""},
	};
	for (const Case &c : cases) {
		std::string what;
		for (const std::string &a : c.args)
			what += a + " ";
		SCOPED_TRACE(what);
		const vt::Result res = vt::run(velk_run(c.args, dir.path()));
		EXPECT_TRUE(res.exited(c.status)) << res.status;
		EXPECT_EQ(res.err, c.err);
	}
}

TEST(Verbosity, CompressingToATerminalSuggestsHelp)
{
	struct Case { std::vector<std::string> args; std::string err; };
	const std::string refusal = "velk: Compressed data cannot be written to a terminal\n";
	// The first -q drops only the hint, the second drops the refusal too; the status stays 1 in
	// each case.
	const std::vector<Case> cases = {
		{{}, refusal + "velk: Try `velk --help' for more information.\n"},
		{{"-q"}, refusal},
		{{"-qq"}, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args.size());
		vt::Run r = velk_run(c.args, "");
		// The refusal depends on standard output being a terminal, while standard error is still
		// compared through res.err.
		r.pty_stdout = true;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, c.err);
	}
}

// The lines of a terminal's output that are not progress lines: the
// headers and the empty lines between them.
std::vector<std::string> header_lines(const std::string &pty)
{
	std::vector<std::string> lines;
	// A terminal turns each "\n" into "\r\n", so that is the line end here. A part that still
	// begins with '\r' is one redrawn in place, which is how progress is told from headers.
	for (const std::string &l : split(pty, "\r\n"))
		if (l.empty() || l[0] != '\r')
			lines.push_back(l);
	// Output that ends in a line end leaves one empty last part. Only that one is removed, so an
	// extra blank line after the last header would still fail the comparison.
	if (!lines.empty() && lines.back().empty())
		lines.pop_back();
	return lines;
}

TEST(Headers, OnATerminalWithVerbose)
{
	TempDir dir;
	for (const char *name : {"a", "b", "c"})
		vt::write_file(dir.file(name), vt::text_data(3000, name[0]));
	vt::write_file(dir.file("list"), "a\nb\n");

	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::vector<std::string> headers;
	};
	// The total appears when the names are on the command line; with --files only the position is
	// shown. The cases share one directory: -k keeps the sources for later cases and -f lets a
	// later case replace what an earlier one wrote.
	const std::vector<Case> cases = {
		{"three files", {"-v", "-k", "-f", "a", "b", "c"},
			{"a (1/3)", "", "b (2/3)", "", "c (3/3)"}},
		{"standard input first of two", {"-v", "-c", "-", "b"},
			{"(stdin) (1/2)", "", "b (2/2)"}},
		{"standard input alone", {"-v", "-c"}, {}},
		{"names from a list", {"-v", "-k", "-f", "--files=list"},
			{"a (1)", "", "b (2)"}},
		{"default verbosity", {"-k", "-f", "a", "b"}, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		vt::Run r = velk_run(c.args, dir.path());
		r.input = "from standard input";
		// Standard output goes to a file, so only standard error is a terminal and the -c cases
		// are not refused.
		r.stdout_file = dir.file("out");
		r.pty_stderr = true;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.pty;
		EXPECT_EQ(header_lines(res.pty), c.headers) << res.pty;
	}
}

TEST(Headers, NotWithoutATerminal)
{
	TempDir dir;
	for (const char *name : {"a", "b"})
		vt::write_file(dir.file(name), "some text\n");
	const vt::Result res = vt::run(velk_run({"-v", "-k", "a", "b"}, dir.path()));
	EXPECT_TRUE(res.exited(0));
	// Only the summary line of each file.
	const std::vector<std::string> lines = split(res.err, "\n");
	// Two summary lines and the empty part after the final newline make three; a header or a blank
	// line between files would raise the count.
	ASSERT_EQ(lines.size(), 3u) << res.err;
	EXPECT_EQ(lines[0].substr(0, 3), "a: ");
	EXPECT_EQ(lines[1].substr(0, 3), "b: ");
}

TEST(Headers, ListingPrintsThemOnStandardOutput)
{
	TempDir dir;
	vt::write_file(dir.file("a.velk"), vt::velk_stream("first"));
	vt::write_file(dir.file("b.velk"), vt::velk_stream("second"));
	const vt::Result res = vt::run(velk_run({"-l", "-v", "a.velk", "b.velk"}, dir.path()));
	EXPECT_TRUE(res.exited(0)) << res.err;
	// 13 is the length of "a.velk (1/2)\n", so the header must be the very first thing printed.
	EXPECT_EQ(res.out.substr(0, 13), "a.velk (1/2)\n");
	EXPECT_NE(res.out.find("\n\nb.velk (2/2)\n"), std::string::npos) << res.out;
	EXPECT_EQ(res.err, "");

	const vt::Result robot = vt::run(velk_run({"-l", "-v", "--robot", "a.velk", "b.velk"},
			dir.path()));
	EXPECT_TRUE(robot.exited(0)) << robot.err;
	EXPECT_EQ(robot.out.find("(1/2)"), std::string::npos) << robot.out;
}

TEST(MemoryNote, LimitInBytesOrMiB)
{
	TempDir dir;
	const std::string packed = vt::velk_stream(vt::text_data(10000), 6);
	vt::write_file(dir.file("a.velk"), packed);

	struct Case { uint64_t limit; std::string shown; };
	// Below 1 MiB (1048576) the limit is shown in bytes; from there on in MiB, rounded up, so one
	// byte more already reads as 2 MiB.
	const std::vector<Case> cases = {
		{1048575, "1048575 B"},
		{1048576, "1 MiB"},
		{1048577, "2 MiB"},
		{5000, "5000 B"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.limit);
		const uint64_t need = vt::decoder_need(packed, vt::Decoder::container, c.limit);
		const vt::Result res = vt::run(velk_run({"-dc", "--memlimit-decompress="
				+ std::to_string(c.limit), "a.velk"}, dir.path()));
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "velk: a.velk: Memory usage limit reached\n"
				+ vt::need_line(need, c.shown));
	}
}

TEST(MemoryNote, DuringAVerbosePass)
{
	// The limit is met in the second stream, after the first has been
	// decoded and counted: the note must still show its own numbers.
	TempDir dir;
	const std::string packed = vt::velk_stream(vt::text_data(200000), 0)
			+ vt::velk_stream(vt::text_data(1000, 2), 9);
	vt::write_file(dir.file("a.velk"), packed);
	// The same 10 MiB as the option below, in bytes: 10 << 20 = 10485760.
	const uint64_t limit = 10 << 20;
	const std::string need = std::to_string(vt::mib_up(vt::decoder_need(packed,
			vt::Decoder::container, limit)));

	const vt::Result res = vt::run(velk_run({"-v", "-dc", "--memlimit=10MiB", "a.velk"},
			dir.path()));
	EXPECT_TRUE(res.exited(1));
	// With -v other lines may stand around the note, so each line is looked for by itself instead
	// of comparing the whole output.
	EXPECT_TRUE(has_line(res.err, "velk: a.velk: Memory usage limit reached")) << res.err;
	EXPECT_TRUE(has_line(res.err, "velk: " + need
			+ " MiB of memory is required. The limit is 10 MiB.")) << res.err;
}

TEST(MemoryNote, DebugLinesWhenCompressing)
{
	lzma_options_lzma opt;
	// lzma_lzma_preset() returns true on failure, hence ASSERT_FALSE. The cases give no preset, so
	// level 6 has to match velk's default.
	ASSERT_FALSE(lzma_lzma_preset(&opt, 6));
	const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	const std::string encoder = std::to_string(vt::mib_up(lzma_raw_encoder_memusage(chain)));
	const std::string filter_line = "velk: Filter chain: "
			"--lzma2=dict=8MiB,lc=3,lp=0,pb=2,mode=normal,nice=64,mf=bt4,depth=0";
	const std::string disabled_line = "velk: " + encoder
			+ " MiB of memory is required. The limiter is disabled.";
	// 4GiB is 4 << 30 bytes, which is 4096 MiB.
	const std::string limited_line = "velk: " + encoder
			+ " MiB of memory is required. The limit is 4096 MiB.";

	struct Case {
		std::vector<std::string> args;
		std::vector<std::string> present, absent;
	};
	// Both lines need -vv; a third -v changes neither, and a single -v shows neither. A limit
	// changes only the second sentence of the memory line.
	const std::vector<Case> cases = {
		{{"-vv", "-c"}, {filter_line, disabled_line}, {}},
		{{"-v", "-v", "-v", "-c"}, {filter_line, disabled_line}, {}},
		{{"-vv", "--memlimit-compress=4GiB", "-c"}, {filter_line, limited_line}, {}},
		{{"-v", "-c"}, {}, {filter_line, disabled_line}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args[1]);
		vt::Run r = velk_run(c.args, "");
		r.input = "some input";
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		for (const std::string &line : c.present)
			EXPECT_TRUE(has_line(res.err, line)) << line << "\nin:\n" << res.err;
		for (const std::string &line : c.absent)
			EXPECT_FALSE(has_line(res.err, line)) << line;
	}
}

} // namespace
