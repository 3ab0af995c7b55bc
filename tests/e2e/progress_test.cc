// The progress indicator: running and final lines on a terminal, the plain
// summary without one, and a line on request by SIGUSR1. Slow input comes
// through a FIFO, so the timer fires while the run waits for data.

#include "fixtures.h"
#include "harness.h"
#include "slow_input.h"

#include <optional>
#include <regex>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;
using vt::velk_run;

// One progress line cut into its columns; the layout is fixed while every
// text fits its column: " %6s %35s   %9s %10s   %10s".
struct Line {
	std::string percentage, sizes, speed, elapsed, remaining;
	bool final;   // ended by a newline, not only a carriage return
};

std::optional<std::string> column(const std::string &s, size_t pos, size_t width)
{
	const std::string field = s.substr(pos, width);
	const size_t start = field.find_first_not_of(' ');
	if (start == std::string::npos)
		return std::string();
	if (field.back() == ' ')
		return std::nullopt;   // not right-aligned
	return field.substr(start);
}

// The columns of one line of 79 characters, without its framing.
std::optional<Line> parse_line(const std::string &s, bool final)
{
	const auto pct = column(s, 1, 6), sizes = column(s, 8, 35),
			speed = column(s, 46, 9), elapsed = column(s, 56, 10),
			remaining = column(s, 69, 10);
	const bool gaps = s[0] == ' ' && s[7] == ' ' && s.substr(43, 3) == "   "
			&& s[55] == ' ' && s.substr(66, 3) == "   ";
	EXPECT_TRUE(gaps && pct && sizes && speed && elapsed && remaining)
			<< "malformed: [" << s << "]";
	if (!(gaps && pct && sizes && speed && elapsed && remaining))
		return std::nullopt;
	return Line{*pct, *sizes, *speed, *elapsed, *remaining, final};
}

// The progress lines on a terminal in out; rest gets everything else.
std::vector<Line> progress_lines(const std::string &out, std::string *rest)
{
	static const std::regex line_re("\r([^\r\n]{79})\r(\n?)");
	std::vector<Line> lines;
	*rest = std::regex_replace(out, line_re, "");
	for (auto it = std::sregex_iterator(out.begin(), out.end(), line_re);
			it != std::sregex_iterator(); ++it)
		if (const auto l = parse_line((*it)[1], (*it)[2].length() == 1))
			lines.push_back(*l);
	return lines;
}

// Sizes as the final line shows them (bytes below 10000, else KiB).
std::string final_size(uint64_t v)
{
	if (v < 10000)
		return std::to_string(v) + " B";
	char buf[64];
	snprintf(buf, sizeof(buf), "%.1f KiB", double(v) / 1024);
	return buf;
}

std::string final_sizes(uint64_t compressed, uint64_t uncompressed)
{
	const double r = double(compressed) / double(uncompressed);
	char ratio[32];
	snprintf(ratio, sizeof(ratio), r > 9.999 ? " > 9.999" : " = %.3f", r);
	return final_size(compressed) + " / " + final_size(uncompressed) + ratio;
}

const std::regex running_sizes(R"(\d+\.\d MiB / \d+\.\d MiB [=>] \d\.\d{3})");
const std::regex speed_re(R"((\d+(\.\d)? [KMG]iB/s)?)");
const std::regex elapsed_re(R"(\d+:\d\d)");

TEST(Progress, RunningAndFinalLinesOnATerminal)
{
	TempDir dir;
	const std::string first = vt::text_data(300000, 1), second = vt::text_data(300000, 2);
	vt::SlowInput input(dir.file("fifo"), {first, second}, 1500);

	vt::Run r = velk_run({"-v", "-c"}, dir.path());
	r.stdin_file = input.path();
	r.stdout_file = dir.file("out");
	r.pty_stderr = true;
	const vt::Result res = vt::run(r);
	ASSERT_TRUE(res.exited(0)) << res.pty;
	const std::string out = vt::read_file(dir.file("out"));
	EXPECT_EQ(vt::velk_decode(out), first + second);

	std::string rest;
	const std::vector<Line> lines = progress_lines(res.pty, &rest);
	EXPECT_EQ(rest, "");   // no header for the only input, standard input
	ASSERT_GE(lines.size(), 2u) << res.pty;
	for (size_t i = 0; i + 1 < lines.size(); ++i) {
		SCOPED_TRACE(i);
		EXPECT_FALSE(lines[i].final);
		EXPECT_EQ(lines[i].percentage, "--- %");   // no size known
		EXPECT_TRUE(std::regex_match(lines[i].sizes, running_sizes)) << lines[i].sizes;
		EXPECT_TRUE(std::regex_match(lines[i].speed, speed_re)) << lines[i].speed;
		EXPECT_TRUE(std::regex_match(lines[i].elapsed, elapsed_re)) << lines[i].elapsed;
		EXPECT_EQ(lines[i].remaining, "");
	}
	const Line &last = lines.back();
	EXPECT_TRUE(last.final);
	EXPECT_EQ(last.percentage, "100 %");
	EXPECT_EQ(last.sizes, final_sizes(out.size(), first.size() + second.size()));
	EXPECT_TRUE(std::regex_match(last.speed, speed_re)) << last.speed;
	EXPECT_TRUE(std::regex_match(last.elapsed, elapsed_re)) << last.elapsed;
	EXPECT_EQ(last.remaining, "");
}

TEST(Progress, FinalLineOfANamedFileOnATerminal)
{
	TempDir dir;
	const std::string data = vt::text_data(50000);
	vt::write_file(dir.file("a"), data);

	vt::Run r = velk_run({"-v", "a"}, dir.path());
	r.pty_stderr = true;
	const vt::Result res = vt::run(r);
	ASSERT_TRUE(res.exited(0)) << res.pty;
	const std::string packed = vt::read_file(dir.file("a.velk"));

	std::string rest;
	const std::vector<Line> lines = progress_lines(res.pty, &rest);
	EXPECT_EQ(rest, "a (1/1)\r\n");
	ASSERT_FALSE(lines.empty()) << res.pty;
	const Line &last = lines.back();
	EXPECT_TRUE(last.final);
	EXPECT_EQ(last.percentage, "100 %");
	EXPECT_EQ(last.sizes, final_sizes(packed.size(), data.size()));
	EXPECT_EQ(last.remaining, "");
}

// A CRC32 stream relabelled with check id 2: of the same size, with valid
// header and footer CRCs, decoded with a warning that it is not verified.
std::string unverifiable_stream(const std::string &data)
{
	std::string s = vt::velk_stream(data, 1, LZMA_CHECK_CRC32);
	auto put_crc = [&s](size_t at, size_t from, size_t len) {
		const uint32_t crc = lzma_crc32(
				reinterpret_cast<const uint8_t *>(s.data()) + from, len, 0);
		for (int i = 0; i < 4; ++i)
			s[at + i] = static_cast<char>(crc >> (8 * i));
	};
	s[7] = 2;
	put_crc(8, 6, 2);
	const size_t footer = s.size() - 12;
	s[footer + 9] = 2;
	put_crc(footer, footer + 4, 6);
	return s;
}

TEST(Progress, WarningInTheMiddleOfAPassOnATerminal)
{
	// The second stream arrives after the timer has fired and warns as
	// soon as its header is read.
	TempDir dir;
	const std::string first = vt::text_data(300000, 1), second = vt::text_data(1000, 2);
	vt::SlowInput input(dir.file("fifo"),
			{vt::velk_stream(first), unverifiable_stream(second)}, 1500);

	vt::Run r = velk_run({"-v", "-d", "-c"}, dir.path());
	r.stdin_file = input.path();
	r.stdout_file = dir.file("out");
	r.pty_stderr = true;
	const vt::Result res = vt::run(r);
	ASSERT_TRUE(res.exited(2)) << res.pty;
	EXPECT_EQ(vt::read_file(dir.file("out")), first + second);

	// The warning stands on a line of its own, after a finished line with
	// the progress so far and before the final line of the file.
	const std::string warning = "velk: (stdin): Unsupported type of integrity "
			"check; not verifying file integrity\r\n";
	const size_t at = res.pty.find(warning);
	ASSERT_NE(at, std::string::npos) << res.pty;
	std::string rest;
	const std::vector<Line> before = progress_lines(res.pty.substr(0, at), &rest);
	EXPECT_EQ(rest, "");
	ASSERT_FALSE(before.empty()) << res.pty;
	for (size_t i = 0; i + 1 < before.size(); ++i)
		EXPECT_FALSE(before[i].final) << i;
	EXPECT_TRUE(before.back().final);
	EXPECT_EQ(before.back().percentage, "--- %");
	EXPECT_EQ(before.back().remaining, "");

	const std::vector<Line> after = progress_lines(res.pty.substr(at + warning.size()), &rest);
	EXPECT_EQ(rest, "");
	ASSERT_FALSE(after.empty()) << res.pty;
	EXPECT_TRUE(after.back().final);
	EXPECT_EQ(after.back().percentage, "100 %");
}

TEST(Progress, PlainSummaryWithoutATerminal)
{
	TempDir dir;
	const std::string a = vt::text_data(100000), b = "tiny\n";
	vt::write_file(dir.file("a"), a);
	vt::write_file(dir.file("b"), b);
	vt::write_file(dir.file("bad.velk"), "not compressed at all");
	const std::string whole = vt::velk_stream(vt::random_data(100000));
	vt::write_file(dir.file("cut.velk"), whole.substr(0, whole.size() / 2));

	vt::Run r = velk_run({"-v", "-k", "a", "b"}, dir.path());
	const vt::Result res = vt::run(r);
	ASSERT_TRUE(res.exited(0)) << res.err;
	// Elapsed time shows only after a second; such small files take less.
	const std::regex summary_end("(, \\d+:\\d\\d)?\n");
	const std::string a_line = "a: " + final_sizes(vt::read_file(dir.file("a.velk")).size(), a.size());
	const std::string b_line = "b: " + final_sizes(vt::read_file(dir.file("b.velk")).size(), b.size());
	const size_t nl = res.err.find('\n') + 1;
	EXPECT_EQ(res.err.substr(0, a_line.size()), a_line) << res.err;
	EXPECT_TRUE(std::regex_match(res.err.substr(a_line.size(), nl - a_line.size()), summary_end));
	EXPECT_EQ(res.err.substr(nl, b_line.size()), b_line) << res.err;
	EXPECT_TRUE(std::regex_match(res.err.substr(nl + b_line.size()), summary_end));

	vt::Run in = velk_run({"-v", "-c"}, dir.path());
	in.input = b;
	const vt::Result from_stdin = vt::run(in);
	ASSERT_TRUE(from_stdin.exited(0));
	EXPECT_EQ(from_stdin.err, "(stdin): " + final_sizes(from_stdin.out.size(), b.size()) + "\n");

	// Failing before any output: only the error.
	const vt::Result bad = vt::run(velk_run({"-v", "-d", "-k", "bad.velk"}, dir.path()));
	EXPECT_TRUE(bad.exited(1));
	EXPECT_EQ(bad.err, "velk: bad.velk: File format not recognized\n");

	// Failing midway: the state so far, with the percentage, before the
	// error and again at the end.
	const vt::Result cut = vt::run(velk_run({"-v", "-d", "-k", "cut.velk"}, dir.path()));
	EXPECT_TRUE(cut.exited(1));
	const std::regex cut_re("(cut\\.velk: 99\\.9 %, \\d+(\\.\\d)? K?i?B / \\d+(\\.\\d)? K?i?B = \\d\\.\\d{3}\n)"
			"velk: cut\\.velk: Unexpected end of input\n\\1");
	EXPECT_TRUE(std::regex_match(cut.err, cut_re)) << cut.err;
}

// One line of its own, and no final line at the end. On a terminal it is
// framed by carriage returns like a running line (the terminal turns the
// newline after it into "\r\n"); in a log file it is a plain line.
TEST(Progress, LineOnRequestAtDefaultVerbosity)
{
	struct Case {
		std::vector<std::string> args;
		bool terminal;
		std::string header;
		const char *framing;
	};
	const std::vector<Case> cases = {
		{{"-c"}, false, "", "([^\r\n]{79})\n"},
		{{"-c", "-", "b"}, false, "(stdin) (1/2)\n", "([^\r\n]{79})\n"},
		{{"-c"}, true, "", "\r([^\r\n]{79})\r\r\n"},
		{{"-c", "-", "b"}, true, "(stdin) (1/2)\r\n", "\r([^\r\n]{79})\r\r\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.header + (c.terminal ? "terminal" : "log file"));
		TempDir dir;
		vt::write_file(dir.file("b"), "second file\n");
		const std::string first = vt::text_data(200000, 1), second = vt::text_data(200000, 2);
		vt::SlowInput input(dir.file("fifo"), {first, second}, 2000);

		vt::Run r = velk_run(c.args, dir.path());
		r.stdin_file = input.path();
		r.stdout_file = dir.file("out");
		r.pty_stderr = c.terminal;
		r.signal = SIGUSR1;
		r.signal_after_ms = 700;
		const vt::Result res = vt::run(r);
		const std::string &err = c.terminal ? res.pty : res.err;
		ASSERT_TRUE(res.exited(0)) << err;

		ASSERT_EQ(err.substr(0, c.header.size()), c.header);
		std::smatch m;
		const std::string line = err.substr(c.header.size());
		ASSERT_TRUE(std::regex_match(line, m, std::regex(c.framing))) << err;
		const std::optional<Line> l = parse_line(m[1], true);
		ASSERT_TRUE(l);
		EXPECT_EQ(l->percentage, "--- %");
		EXPECT_TRUE(std::regex_match(l->sizes, running_sizes)) << l->sizes;
		EXPECT_EQ(l->remaining, "");
	}
}

} // namespace
