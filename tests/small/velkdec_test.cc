// velkdec and alonedec run as programs: decoding, errors, options.

#include "fixtures.h"
#include "harness.h"
#include "../e2e/slow_input.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>

namespace {

vt::Result dec(const std::string &prog, const std::vector<std::string> &args,
		const std::string &input = "", const std::string &cwd = "")
{
	vt::Run r;
	r.program = vt::bin(prog);
	r.argv0 = prog;
	r.args = args;
	r.input = input;
	r.cwd = cwd;
	return vt::run(r);
}

// Compressed data for each program.
std::string compress(const std::string &prog, const std::string &data)
{
	return prog == "velkdec" ? vt::velk_stream(data) : vt::lzma_alone(data);
}

const std::string data1 = vt::text_data(50000, 1);
const std::string data2 = vt::binary_data(30000, 2);

class BothPrograms : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Small, BothPrograms,
		::testing::Values("velkdec", "alonedec"),
		[](const auto &info) { return info.param; });

TEST_P(BothPrograms, StandardInputAndFilesInARow)
{
	const std::string prog = GetParam();
	vt::TempDir dir;
	vt::write_file(dir.file("one"), compress(prog, data1));
	vt::write_file(dir.file("two"), compress(prog, data2));
	vt::write_file(dir.file("empty"), compress(prog, ""));

	struct Case {
		std::vector<std::string> args;
		std::string out;
	};
	const Case cases[] = {
		{{}, data2},
		{{"-"}, data2},
		{{"one", "two"}, data1 + data2},
		{{"one", "-", "empty", "one"}, data1 + data2 + data1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		const vt::Result res = dec(prog, c.args, compress(prog, data2), dir.path());
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == c.out) << "output differs, " << res.out.size() << " bytes";
		EXPECT_EQ(res.err, "");
	}
}

// Input and output of several buffers, from standard input and from a file.
TEST_P(BothPrograms, SeveralBuffers)
{
	const std::string prog = GetParam();
	const std::string data = vt::random_data(3 * vt::velk_buf_size + 5, 3)
			+ vt::text_data(5 * vt::velk_buf_size, 3);
	vt::TempDir dir;
	vt::write_file(dir.file("a"), compress(prog, data));
	for (const bool named : {false, true}) {
		SCOPED_TRACE(named ? "named file" : "standard input");
		const vt::Result res = named ? dec(prog, {dir.file("a")})
				: dec(prog, {}, compress(prog, data));
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == data) << res.out.size() << " bytes";
		EXPECT_EQ(res.err, "");
	}
}

// A .lzma stream that records its size and still ends in an end marker,
// whose last bytes arrive through a pipe one at a time. liblzma takes such
// a stream for corrupt when its input is cut inside the marker, so reads
// from a pipe end on whole kilobytes, as they always did.
TEST(Alonedec, KnownSizeWithEndMarkerArrivingInPieces)
{
	const std::string data = vt::text_data(20000, 3);
	std::string l = vt::lzma_alone(data, 1);
	for (int i = 0; i < 8; ++i)
		l[5 + i] = static_cast<char>((uint64_t(data.size()) >> (8 * i)) & 0xFF);

	std::vector<std::string> pieces = {l.substr(0, l.size() - 6)};
	for (size_t i = l.size() - 6; i < l.size(); ++i)
		pieces.push_back(l.substr(i, 1));

	vt::TempDir dir;
	vt::SlowInput input(dir.file("fifo"), pieces, 20);
	vt::Run r;
	r.program = vt::bin("alonedec");
	r.argv0 = "alonedec";
	r.stdin_file = input.path();
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(res.err, "");
	EXPECT_TRUE(res.out == data);
}

// While a read from a pipe waits, what was decoded before it has gone out:
// a run interrupted there has left it on its output.
TEST_P(BothPrograms, OutputGoesOutBeforeAWaitingRead)
{
	const std::string prog = GetParam();
	const std::string data = vt::text_data(400000, 4);
	const std::string c = compress(prog, data);
	vt::TempDir dir;
	vt::SlowInput input(dir.file("fifo"), {c.substr(0, 9000), c.substr(9000)}, 5000);
	vt::Run r;
	r.program = vt::bin(prog);
	r.argv0 = prog;
	r.stdin_file = input.path();
	r.signal = SIGTERM;
	r.signal_after_ms = 1000;
	const vt::Result res = vt::run(r);
	EXPECT_EQ(res.signal, SIGTERM);
	EXPECT_GT(res.out.size(), 0u);
	EXPECT_TRUE(data.compare(0, res.out.size(), res.out) == 0);
}

// A file read in whole buffers that ends right after its .lzma stream:
// whether more follows is learnt only by reading past the buffer.
TEST(Alonedec, DataEndingAtBufferBoundary)
{
	std::string data;
	const std::string l = vt::lzma_alone_sized(2 * vt::velk_buf_size, &data);
	ASSERT_EQ(l.size(), 2 * vt::velk_buf_size);

	vt::TempDir dir;
	for (const std::string &extra : {std::string(), std::string("x")}) {
		SCOPED_TRACE(extra.size());
		vt::write_file(dir.file("a.lzma"), l + extra);
		const vt::Result res = dec("alonedec", {dir.file("a.lzma")});
		EXPECT_TRUE(res.exited(extra.empty() ? 0 : 1));
		EXPECT_EQ(res.err, extra.empty() ? ""
				: "alonedec: " + dir.file("a.lzma") + ": File is corrupt\n");
		EXPECT_TRUE(res.out == data);
	}
}

TEST(Velkdec, ConcatenatedStreamsAndPadding)
{
	const std::string input = vt::velk_stream("abc", 0, LZMA_CHECK_CRC32)
			+ vt::padding(8) + vt::velk_stream(data1, 6, LZMA_CHECK_SHA256)
			+ vt::velk_stream("", 0, LZMA_CHECK_NONE) + vt::padding(4)
			+ vt::velk_blocks(data2, 5000);
	const vt::Result res = dec("velkdec", {}, input);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_TRUE(res.out == "abc" + data1 + data2);
}

// A container stream whose stream flags carry a reserved bit, with a
// matching CRC, so that only the flags are refused.
std::string reserved_flags_stream()
{
	std::string s = vt::velk_stream("abc");
	s[6] = 0x01;
	const uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t *>(s.data()) + 6, 2, 0);
	for (int i = 0; i < 4; ++i)
		s[8 + i] = char((crc >> (8 * i)) & 0xFF);
	return s;
}

TEST(SmallDecoders, DecodingErrors)
{
	const std::string stream = vt::velk_stream(data1);
	const std::string alone = vt::lzma_alone(data1);
	std::string bad_check = stream;
	bad_check[bad_check.size() - 13] ^= 0x01;  // the last byte of the index CRC

	struct Case {
		const char *what;
		std::string prog;
		std::string input;
		std::string error;
		std::string out;  // what is written before the error
	};
	const Case cases[] = {
		{"velkdec on .lzma", "velkdec", alone, "File format not recognized", ""},
		{"alonedec on a container", "alonedec", stream, "File format not recognized", ""},
		{"velkdec on text", "velkdec", "hello world\n", "File format not recognized", ""},
		{"empty input", "velkdec", "", "Unexpected end of input", ""},
		{"empty input", "alonedec", "", "Unexpected end of input", ""},
		{"truncated", "velkdec", stream.substr(0, stream.size() / 2),
			"Unexpected end of input", ""},
		{"truncated", "alonedec", alone.substr(0, alone.size() / 2),
			"Unexpected end of input", ""},
		{"truncated footer", "velkdec", stream.substr(0, stream.size() - 1),
			"Unexpected end of input", data1},
		{"damaged index CRC", "velkdec", bad_check, "File is corrupt", data1},
		{"reserved flag", "velkdec", reserved_flags_stream(),
			"Unsupported compression options", ""},
		{"data after .lzma", "alonedec", alone + "x", "File is corrupt", data1},
		{"second .lzma after first", "alonedec", alone + alone, "File is corrupt", data1},
		{"padding after .lzma", "alonedec", alone + vt::padding(4), "File is corrupt", data1},
		{"padding not a multiple of 4", "velkdec", stream + vt::padding(3),
			"File is corrupt", data1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.prog + ": " + c.what);
		const vt::Result res = dec(c.prog, {}, c.input);
		EXPECT_TRUE(res.exited(1)) << res.status;
		EXPECT_EQ(res.err, c.prog + ": (stdin): " + c.error + "\n");
		// Everything decoded before the error stays written.
		if (c.out.empty()) {
			EXPECT_TRUE(res.out.size() < data1.size());
		} else {
			EXPECT_TRUE(res.out == c.out) << res.out.size() << " bytes";
		}
	}
}

TEST_P(BothPrograms, StopsAtFirstFailedFile)
{
	const std::string prog = GetParam();
	vt::TempDir dir;
	vt::write_file(dir.file("one"), compress(prog, data1));
	// 0xFF is no properties byte and no container magic.
	vt::write_file(dir.file("bad"), "\xff not compressed");
	struct Case {
		std::vector<std::string> args;
		std::string err;
	};
	const Case cases[] = {
		{{"one", "missing", "one"}, prog + ": missing: No such file or directory\n"},
		{{"one", "bad", "one"}, prog + ": bad: File format not recognized\n"},
		{{"one", "/", "one"}, prog + ": /: Error reading input file: Is a directory\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args[1]);
		const vt::Result res = dec(prog, c.args, "", dir.path());
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, c.err);
		EXPECT_TRUE(res.out == data1) << res.out.size() << " bytes";
	}
}

// An input that is the file standard output goes to (the same inode, by
// any name or as standard input) fails before any of it is written, and
// stops the run like any failed file; another regular file as standard
// output is written as usual.
TEST_P(BothPrograms, InputThatIsStandardOutputFails)
{
	const std::string prog = GetParam();
	const std::string packed = compress(prog, data1);
	const std::string refusal = ": The input file is also the standard output\n";
	struct Case {
		std::vector<std::string> args;
		bool from_stdin;    // standard input is x too
		std::string err;    // "" for success
		std::string x;      // x afterwards
	};
	const Case cases[] = {
		{{"x"}, false, prog + ": x" + refusal, packed},
		{{"link"}, false, prog + ": link" + refusal, packed},
		{{}, true, prog + ": (stdin)" + refusal, packed},
		{{"-"}, true, prog + ": (stdin)" + refusal, packed},
		{{"x", "one"}, false, prog + ": x" + refusal, packed},
		// What an input before it wrote stays written.
		{{"one", "x", "one"}, false, prog + ": x" + refusal, packed + data1},
		{{"one"}, false, "", packed + data1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args) + (c.from_stdin ? " < x" : ""));
		vt::TempDir dir;
		vt::write_file(dir.file("x"), packed);
		vt::write_file(dir.file("one"), packed);
		ASSERT_EQ(link(dir.file("x").c_str(), dir.file("link").c_str()), 0);
		vt::Run r;
		r.program = vt::bin(prog);
		r.argv0 = prog;
		r.args = c.args;
		r.cwd = dir.path();
		if (c.from_stdin)
			r.stdin_file = dir.file("x");
		r.stdout_file = dir.file("x");
		r.stdout_append = true;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.err.empty() ? 0 : 1));
		EXPECT_EQ(res.err, c.err);
		EXPECT_TRUE(vt::read_file(dir.file("x")) == c.x) << "x differs";
	}

	// Started with descriptor 1 closed, the first input is opened on it:
	// that is no standard output given, and writing fails as it always did.
	vt::TempDir dir;
	vt::write_file(dir.file("x"), packed);
	vt::Run r;
	r.program = vt::bin(prog);
	r.argv0 = prog;
	r.args = {"x"};
	r.cwd = dir.path();
	r.close_fds = {1};
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.err.find(refusal), std::string::npos) << res.err;
	EXPECT_NE(res.err.find("standard output"), std::string::npos) << res.err;
}

TEST_P(BothPrograms, Quietness)
{
	const std::string prog = GetParam();
	struct Case {
		std::vector<std::string> args;
		bool shown;
	};
	const Case cases[] = {
		{{"missing"}, true},
		{{"-q", "missing"}, true},
		{{"--quiet", "missing"}, true},
		{{"-qq", "missing"}, false},
		{{"-q", "--quiet", "missing"}, false},
		{{"-qqqq", "missing"}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		const vt::Result res = dec(prog, c.args);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, c.shown ? prog + ": missing: No such file or directory\n" : "");
	}
}

TEST_P(BothPrograms, IgnoredOptions)
{
	const std::string prog = GetParam();
	const std::vector<std::vector<std::string>> runs = {
		{"-c"}, {"-d"}, {"-k"}, {"-Q"}, {"-cdkQ"},
		{"--stdout"}, {"--to-stdout"}, {"--decompress"}, {"--uncompress"},
		{"--keep"}, {"--no-warn"}, {"--stdout", "-", "--keep"},
	};
	for (const auto &args : runs) {
		SCOPED_TRACE(testing::PrintToString(args));
		const vt::Result res = dec(prog, args, compress(prog, data2));
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == data2);
		EXPECT_EQ(res.err, "");
	}
}

// -M says why it fails, unless errors are silenced before it.
TEST_P(BothPrograms, MemoryLimitOptionFails)
{
	const std::string prog = GetParam();
	const std::string why = prog + ": The -M option is not supported\n";
	const struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{{"-M", "100"}, why},
		{{"-M100"}, why},
		{{"-M", "100", "--version"}, why},
		{{"-q", "-M", "5"}, why},
		{{"-qq", "-M", "5"}, ""},
		{{"-M", "5", "-qq"}, why},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		const vt::Result res = dec(prog, c.args, compress(prog, data2));
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.out, "");
		EXPECT_EQ(res.err, c.err);
	}
	// Without its argument getopt_long complains.
	const vt::Result res = dec(prog, {"-M"});
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.out, "");
	EXPECT_EQ(res.err.rfind(prog + ": ", 0), 0u) << res.err;
}

std::string help_text(const std::string &prog)
{
	const std::string format = prog == "velkdec" ? ".velk" : ".lzma";
	return "Usage: " + prog + " [OPTION]... [FILE]...\n"
		"Uncompress files in the " + format + " format to the standard output.\n"
		"\n"
		"  -c, --stdout       (ignored)\n"
		"  -d, --decompress   (ignored)\n"
		"  -k, --keep         (ignored)\n"
		"  -q, --quiet        specify *twice* to suppress errors\n"
		"  -Q, --no-warn      (ignored)\n"
		"  -M LIMIT           (not supported)\n"
		"  -h, --help         display this help and exit\n"
		"  -V, --version      display the version number and exit\n"
		"\n"
		"With no FILE, or when FILE is -, read standard input.\n"
		"\n"
		"Report bugs to <velk-bugs@velk-utils.org> (in English or Finnish).\n"
		"VELK Utils home page: <https://velk-utils.org/>\n";
}

std::string version_text(const std::string &prog)
{
	return prog + " (VELK Utils) 5.0.4\nliblzma " + lzma_version_string() + "\n";
}

TEST_P(BothPrograms, HelpAndVersion)
{
	const std::string prog = GetParam();
	struct Case {
		std::vector<std::string> args;
		int status;
		std::string out;
		bool complaint;
	};
	const Case cases[] = {
		{{"-h"}, 0, help_text(prog), false},
		{{"--help"}, 0, help_text(prog), false},
		{{"-V"}, 0, version_text(prog), false},
		{{"--version"}, 0, version_text(prog), false},
		{{"-V", "-h"}, 0, version_text(prog), false},
		{{"missing", "--help"}, 0, help_text(prog), false},
		{{"--bogus"}, 1, "", true},
		{{"-x"}, 1, "", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		const vt::Result res = dec(prog, c.args);
		EXPECT_TRUE(res.exited(c.status)) << res.status;
		EXPECT_EQ(res.out, c.out);
		if (c.complaint) {
			EXPECT_EQ(res.err.rfind(prog + ": ", 0), 0u) << res.err;
		} else {
			EXPECT_EQ(res.err, "");
		}
	}

	vt::Run r;
	r.program = vt::bin(prog);
	r.args = {"--help"};
	EXPECT_EQ(vt::run(r).out.rfind("Usage: " + vt::bin(prog) + " [OPTION]", 0), 0u);
}

TEST_P(BothPrograms, FullStandardOutput)
{
	const std::string prog = GetParam();
	const std::string at_exit = prog + ": Writing to standard output failed: "
			"No space left on device\n";
	const std::string while_writing = prog + ": Cannot write to standard output: "
			"No space left on device\n";
	struct Case {
		std::vector<std::string> args;
		std::string input;
		std::string err;
	};
	const Case cases[] = {
		{{"--help"}, "", at_exit},
		{{"--version"}, "", at_exit},
		{{}, compress(prog, "small"), at_exit},
		{{}, compress(prog, data1), while_writing},
		// Quietness set before --help counts; after it, it is never seen.
		{{"-qq", "--help"}, "", ""},
		{{"--help", "-qq"}, "", at_exit},
		{{"-qq"}, compress(prog, "small"), ""},
		{{"-qq"}, compress(prog, data1), ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args) + " " + std::to_string(c.input.size()));
		vt::Run r;
		r.program = vt::bin(prog);
		r.argv0 = prog;
		r.args = c.args;
		r.input = c.input;
		r.stdout_file = "/dev/full";
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, c.err);
	}
}

} // namespace
