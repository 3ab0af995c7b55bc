// hdrpeek run as a program: reports, rounding, errors, options.

#include "harness.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The 13-byte .lzma header, crafted directly.
std::string header(uint8_t props, uint32_t dict, uint64_t size)
{
	// The layout is the properties byte, then the dictionary size in four bytes and the
	// uncompressed size in eight, both with the lowest byte first. Shifting the bytes out one at a
	// time gives the same header on a host of either byte order. A dictionary of 8u << 20
	// (0x00800000) becomes 00 00 80 00, and a size of 1000000 (0x0F4240) becomes 40 42 0F and five
	// zero bytes.
	std::string h(1, char(props));
	for (int i = 0; i < 4; ++i)
		h += char((dict >> (8 * i)) & 0xFF);
	for (int i = 0; i < 8; ++i)
		h += char((size >> (8 * i)) & 0xFF);
	return h;
}

constexpr uint8_t props(unsigned lc, unsigned lp, unsigned pb)
{
	// lc is the remainder modulo 9, lp the next digit in base 5 and pb what is left, so props(3,
	// 0, 2) is (2 * 5 + 0) * 9 + 3 = 93. With lc up to 8 and lp and pb up to 4 the highest value
	// is 224. Nothing is checked here, which lets a test build combinations that hdrpeek refuses.
	return uint8_t((pb * 5 + lp) * 9 + lc);
}

// The report lines after the name line.
std::string report(const std::string &size, const std::string &dict,
		unsigned lc, unsigned lp, unsigned pb)
{
	// The labels are padded so that the values start in one column; the tests compare whole
	// outputs, so the number of spaces matters.
	return "Uncompressed size:             " + size + "\n"
		"Dictionary size:               " + dict + "\n"
		"Literal context bits (lc):     " + std::to_string(lc) + "\n"
		"Literal pos bits (lp):         " + std::to_string(lp) + "\n"
		"Number of pos bits (pb):       " + std::to_string(pb) + "\n";
}

// What default_header() must produce; the two change together. 1000000 bytes are about 0.95 MiB,
// shown rounded as 1 MB.
const std::string default_report
		= report("1 MB (1000000 bytes)", "8 MB (2^23 bytes)", 3, 0, 2);

std::string default_header()
{
	return header(props(3, 0, 2), 8u << 20, 1000000);
}

// Runs hdrpeek with a fixed argv[0], so that messages start with "hdrpeek: " wherever the build
// directory is. Tests that name files pass their directory as cwd and use relative names, which
// keeps the temporary path out of the expected output.
vt::Result hdrpeek(const std::vector<std::string> &args,
		const std::string &input = "", const std::string &cwd = "")
{
	vt::Run r;
	r.program = vt::bin("hdrpeek");
	r.argv0 = "hdrpeek";
	r.args = args;
	r.input = input;
	r.cwd = cwd;
	return vt::run(r);
}

TEST(Hdrpeek, NamedFileReport)
{
	vt::TempDir dir;
	// Bytes after the header are never looked at.
	vt::write_file(dir.file("a.lzma"), default_header() + "anything");
	const vt::Result res = hdrpeek({"a.lzma"}, "", dir.path());
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(res.out, "\na.lzma\n" + default_report + "\n");
	EXPECT_EQ(res.err, "");
}

TEST(Hdrpeek, StandardInputHasNoNameAndNoEmptyLines)
{
	const vt::Result res = hdrpeek({}, default_header());
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(res.out, default_report);
}

TEST(Hdrpeek, FieldsAndRounding)
{
	struct Case {
		uint8_t props;
		uint32_t dict;
		uint64_t size;
		std::string size_text, dict_text;
		unsigned lc, lp, pb;
	};
	// The first two sizes lie on either side of half a MiB (524288 bytes), where the rounded
	// figure goes from 0 to 1. The largest 64-bit value stands for an unknown size, while one less
	// is still an ordinary number: it rounds to 2^44 MB, and adding half a MiB to it before
	// dividing would overflow.
	const Case cases[] = {
		{props(3, 0, 2), 8u << 20, 524287, "0 MB (524287 bytes)", "8 MB (2^23 bytes)", 3, 0, 2},
		{props(3, 0, 2), 8u << 20, 524288, "1 MB (524288 bytes)", "8 MB (2^23 bytes)", 3, 0, 2},
		{props(3, 0, 2), 8u << 20, UINT64_MAX, "Unknown", "8 MB (2^23 bytes)", 3, 0, 2},
		{props(3, 0, 2), 8u << 20, 0, "0 MB (0 bytes)", "8 MB (2^23 bytes)", 3, 0, 2},
		// Close to 2^64 the rounding must not wrap around.
		{props(3, 0, 2), 8u << 20, UINT64_MAX - 1,
			"17592186044416 MB (18446744073709551614 bytes)", "8 MB (2^23 bytes)", 3, 0, 2},
		// A power of two as 2^k, any other dictionary size exactly; the
		// MB figure is rounded to the nearest MiB either way.
		{props(3, 0, 2), 1, 1, "0 MB (1 bytes)", "0 MB (2^0 bytes)", 3, 0, 2},
		{props(3, 0, 2), 524288, 1, "0 MB (1 bytes)", "1 MB (2^19 bytes)", 3, 0, 2},
		{props(3, 0, 2), 1u << 31, 1, "0 MB (1 bytes)", "2048 MB (2^31 bytes)", 3, 0, 2},
		{props(3, 0, 2), 0, 1, "0 MB (1 bytes)", "0 MB (0 bytes)", 3, 0, 2},
		{props(3, 0, 2), 3, 1, "0 MB (1 bytes)", "0 MB (3 bytes)", 3, 0, 2},
		{props(3, 0, 2), 3u << 20, 1, "0 MB (1 bytes)", "3 MB (3145728 bytes)", 3, 0, 2},
		{props(3, 0, 2), (1u << 20) + (1u << 19) - 1, 1, "0 MB (1 bytes)",
			"1 MB (1572863 bytes)", 3, 0, 2},
		{props(3, 0, 2), (1u << 20) + (1u << 19), 1, "0 MB (1 bytes)",
			"2 MB (1572864 bytes)", 3, 0, 2},
		{props(3, 0, 2), (1u << 31) + 1, 1, "0 MB (1 bytes)",
			"2048 MB (2147483649 bytes)", 3, 0, 2},
		{props(3, 0, 2), 4294967295u, 1, "0 MB (1 bytes)", "4096 MB (4294967295 bytes)", 3, 0, 2},
		// Each field from its own place in the properties byte.
		{props(0, 4, 4), 1u << 16, 1, "0 MB (1 bytes)", "0 MB (2^16 bytes)", 0, 4, 4},
		{props(4, 0, 0), 1u << 16, 1, "0 MB (1 bytes)", "0 MB (2^16 bytes)", 4, 0, 0},
		{props(1, 2, 3), 1u << 16, 1, "0 MB (1 bytes)", "0 MB (2^16 bytes)", 1, 2, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size_text + " / " + c.dict_text);
		// Through standard input the output is the bare report, with no name or empty lines to
		// allow for.
		const vt::Result res = hdrpeek({}, header(c.props, c.dict, c.size));
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.out, report(c.size_text, c.dict_text, c.lc, c.lp, c.pb));
	}
}

// "-" among the arguments: one empty line before all reports, none after
// standard input's; each "-" reads the next 13 bytes of standard input.
TEST(Hdrpeek, DashAmongFiles)
{
	vt::TempDir dir;
	// Differs from the default header in every field, so a report made from the wrong 13 bytes
	// cannot pass.
	const std::string b_header = header(props(0, 4, 4), 1u << 16, UINT64_MAX);
	const std::string b_report = report("Unknown", "0 MB (2^16 bytes)", 0, 4, 4);
	vt::write_file(dir.file("b.lzma"), b_header);
	struct Case {
		std::vector<std::string> args;
		std::string input, out;
	};
	const Case cases[] = {
		{{"-", "b.lzma"}, default_header(),
			"\n" + default_report + "b.lzma\n" + b_report + "\n"},
		{{"-"}, default_header(), "\n" + default_report},
		{{"-", "-"}, default_header() + b_header, "\n" + default_report + b_report},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		const vt::Result res = hdrpeek(c.args, c.input, dir.path());
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.out, c.out);
		EXPECT_EQ(res.err, "");
	}
}

// Each failing file sets status 1 and the next file is still reported.
TEST(Hdrpeek, FailedFileThenNextFile)
{
	// A missing x is simply never created; the other two kinds are set up in the loop below.
	enum Kind { content, missing, directory };
	struct Case {
		const char *what;
		Kind kind;
		std::string content;
		std::string error;
	};
	// 225 is one above the highest valid properties byte. props(4, 1, 0) is 13, well within the
	// range, and is refused only because lc + lp is 5.
	const Case cases[] = {
		{"12 bytes", content, default_header().substr(0, 12),
			"File is too small to be a .lzma file"},
		{"empty", content, "", "File is too small to be a .lzma file"},
		{"properties 225", content, header(225, 8u << 20, 1000), "Not a .lzma file"},
		{"lc + lp above 4", content, header(props(4, 1, 0), 8u << 20, 1000),
			"Not a .lzma file"},
		{"missing", missing, "", "No such file or directory"},
		{"directory", directory, "", "Is a directory"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		vt::TempDir dir;
		vt::write_file(dir.file("good.lzma"), default_header());
		if (c.kind == content) {
			vt::write_file(dir.file("x"), c.content);
		} else if (c.kind == directory) {
			// If this failed without stopping the test, x would be absent and the case would
			// report the wrong error.
			ASSERT_EQ(mkdir(dir.file("x").c_str(), 0700), 0);
		}
		const vt::Result res = hdrpeek({"x", "good.lzma"}, "", dir.path());
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "hdrpeek: x: " + c.error + "\n");
		// A file that was opened is followed by an empty line even when
		// its header was refused.
		const std::string after_x = c.kind == missing ? "" : "\n";
		// The first newline precedes all reports. For a refused header the output thus begins with
		// two newlines before good.lzma, for a missing file with one.
		EXPECT_EQ(res.out, "\n" + after_x + "good.lzma\n" + default_report + "\n");
	}
}

TEST(Hdrpeek, ShortStandardInput)
{
	// Without arguments the input is called "(stdin)" in messages, and not even an empty line is
	// printed before the failure.
	const vt::Result res = hdrpeek({}, default_header().substr(0, 5));
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.err, "hdrpeek: (stdin): File is too small to be a .lzma file\n");
	EXPECT_EQ(res.out, "");
}

TEST(Hdrpeek, Options)
{
	const std::string help =
		"Usage: hdrpeek [--help] [--version] [FILE]...\n"
		"Show information stored in the .lzma file header\n"
		"With no FILE, or when FILE is -, read standard input.\n"
		"\n"
		"Report bugs to <velk-bugs@velk-utils.org> (in English or Finnish).\n"
		"VELK Utils home page: <https://velk-utils.org/>\n";
	const std::string version = "hdrpeek (VELK Utils) 5.0.4\n";
	struct Case {
		std::vector<std::string> args;
		int status;
		std::string out;
		bool complaint;  // getopt_long's message on standard error
	};
	// The first of --help and --version decides, and an option is honoured even after a file name,
	// which is then never opened: missing-file brings no error. There are no short options, and
	// --help takes no value.
	const Case cases[] = {
		{{"--help"}, 0, help, false},
		{{"--version"}, 0, version, false},
		{{"--version", "--help"}, 0, version, false},
		{{"--help", "--version"}, 0, help, false},
		{{"missing-file", "--version"}, 0, version, false},
		{{"-h"}, 1, "", true},
		{{"-V"}, 1, "", true},
		{{"--bogus"}, 1, "", true},
		{{"--help=x"}, 1, "", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
		const vt::Result res = hdrpeek(c.args);
		EXPECT_TRUE(res.exited(c.status)) << res.status;
		EXPECT_EQ(res.out, c.out);
		if (c.complaint) {
			// Only the prefix is compared, since the wording after it belongs to the C library.
			EXPECT_EQ(res.err.rfind("hdrpeek: ", 0), 0u) << res.err;
		} else {
			EXPECT_EQ(res.err, "");
		}
	}
}

TEST(Hdrpeek, UsageNamesProgramAsInvoked)
{
	// Built by hand because the hdrpeek() helper would set argv0; left unset, the usage line shows
	// the path of the program.
	vt::Run r;
	r.program = vt::bin("hdrpeek");
	r.args = {"--help"};
	const vt::Result res = vt::run(r);
	EXPECT_EQ(res.out.rfind("Usage: " + vt::bin("hdrpeek") + " [--help]", 0), 0u) << res.out;
}

TEST(Hdrpeek, FullStandardOutput)
{
	vt::TempDir dir;
	vt::write_file(dir.file("a.lzma"), default_header());
	const std::vector<std::vector<std::string>> runs = {
		{"--help"}, {"--version"}, {}, {"a.lzma"},
	};
	for (const auto &args : runs) {
		SCOPED_TRACE(args.empty() ? "stdin" : args[0]);
		vt::Run r;
		r.program = vt::bin("hdrpeek");
		r.argv0 = "hdrpeek";
		r.args = args;
		// Only the run without arguments reads this. The header is valid, so status 1 can come
		// from nothing but the output.
		r.input = default_header();
		r.cwd = dir.path();
		// Every write to /dev/full fails with ENOSPC. Output this short may sit in the stdio
		// buffer until exit, so the failure has to be noticed when it is flushed.
		r.stdout_file = "/dev/full";
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "hdrpeek: Writing to standard output failed: "
				"No space left on device\n");
	}
}

} // namespace
