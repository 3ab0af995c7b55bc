// The coding pass of velk on standard streams: compressed bytes, format
// detection, decoding outcomes, pass-through copying and memory limits.

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "fixtures.h"
#include "harness.h"
#include "outcomes.h"
#include "probes.h"
#include "slow_input.h"

namespace {

const std::string corrupt = "velk: (stdin): Compressed data is corrupt\n";
const std::string truncated = "velk: (stdin): Unexpected end of input\n";
const std::string unknown = "velk: (stdin): File format not recognized\n";
const std::string memlimit = "velk: (stdin): Memory usage limit reached\n";
const std::string unsupported_check = "velk: (stdin): Unsupported type of "
		"integrity check; not verifying file integrity\n";
const std::string unsupported_options = "velk: (stdin): Unsupported options\n";

using vt::velk;

// velk with a -T option added after the other arguments.
struct VelkThreads {
	std::string option;

	vt::Result operator()(std::vector<std::string> args, const std::string &input = "") const
	{
		if (!option.empty())
			args.push_back(option);
		return vt::velk(args, input);
	}
};

// Decoding under each thread count: the output, the messages and the
// status are those of one thread. In these tests velk runs with the
// test's -T option.
class Decoding : public ::testing::TestWithParam<const char *> {
protected:
	const VelkThreads velk{GetParam()};
};

// No -T ("") decodes .velk input threaded by default.
INSTANTIATE_TEST_SUITE_P(Threads, Decoding, ::testing::Values("-T1", "-T2", "-T4", "-T0", ""),
		[](const auto &info) {
			return *info.param != '\0' ? std::string(info.param + 1)
					: std::string("Default");
		});

// What liblzma's single-threaded decoder gives for data, up to its error.
std::string decoded_part(const std::string &data)
{
	bool ok;
	return vt::velk_decode(data, &ok);
}

void put_le32(std::string &s, size_t pos, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		s[pos + i] = static_cast<char>(v >> (8 * i));
}

void put_le64(std::string &s, size_t pos, uint64_t v)
{
	for (int i = 0; i < 8; ++i)
		s[pos + i] = static_cast<char>(v >> (8 * i));
}

uint32_t crc32_of(const std::string &s, size_t pos, size_t len)
{
	return lzma_crc32(reinterpret_cast<const uint8_t *>(s.data()) + pos, len, 0);
}

// A stream whose header sets a reserved flag bit, with a valid header CRC.
std::string reserved_flag_stream(const std::string &data)
{
	std::string s = vt::velk_stream(data, 1);
	s[6] = 1;
	put_le32(s, 8, crc32_of(s, 6, 2));
	return s;
}

// A CRC32 stream whose check id says 2: unsupported, but of the same size,
// with valid header and footer CRCs.
std::string unsupported_check_stream(const std::string &data)
{
	std::string s = vt::velk_stream(data, 1, LZMA_CHECK_CRC32);
	s[7] = 2;
	put_le32(s, 8, crc32_of(s, 6, 2));
	const size_t footer = s.size() - 12;
	s[footer + 9] = 2;
	put_le32(s, footer, crc32_of(s, footer + 4, 6));
	return s;
}

TEST(Coder, RoundTripsOfSizes)
{
	const std::vector<std::string> inputs = {
		"",
		"x",
		vt::binary_data(8191),
		vt::binary_data(8192),
		vt::binary_data(8193),
		vt::binary_data(vt::velk_buf_size - 1),
		vt::binary_data(vt::velk_buf_size),
		vt::binary_data(vt::velk_buf_size + 1),
		vt::text_data(3 << 20),
		vt::binary_data(3 << 20, 7),
		std::string(100000, '\0'),
	};
	for (const std::string &data : inputs) {
		SCOPED_TRACE(data.size());
		const vt::Result c = velk({}, data);
		ASSERT_TRUE(c.exited(0)) << c.err;
		EXPECT_EQ(c.err, "");
		EXPECT_TRUE(c.out == vt::velk_stream(data, 6, LZMA_CHECK_CRC64));

		const vt::Result d = velk({"-d"}, c.out);
		EXPECT_TRUE(d.exited(0)) << d.err;
		EXPECT_EQ(d.err, "");
		EXPECT_TRUE(d.out == data);

		const vt::Result t = velk({"-t"}, c.out);
		EXPECT_TRUE(t.exited(0)) << t.err;
		EXPECT_EQ(t.out, "");
	}
}

// Each preset, with and without -e, under each check gives exactly what
// liblzma's stream encoder gives for that preset.
TEST(Coder, PresetsAndChecksMatchLiblzma)
{
	const std::string data = vt::text_data(40000, 3) + vt::binary_data(20000, 3);
	const struct {
		const char *name;
		lzma_check check;
	} checks[] = {
		{"none", LZMA_CHECK_NONE},
		{"crc32", LZMA_CHECK_CRC32},
		{"crc64", LZMA_CHECK_CRC64},
		{"sha256", LZMA_CHECK_SHA256},
	};
	for (uint32_t level = 0; level <= 9; ++level)
		for (bool extreme : {false, true})
			for (const auto &c : checks) {
				std::vector<std::string> args = {"-" + std::to_string(level),
						std::string("--check=") + c.name};
				if (extreme)
					args.push_back("-e");
				SCOPED_TRACE(args[0] + " " + args[1] + (extreme ? " -e" : ""));
				const vt::Result r = velk(args, data);
				ASSERT_TRUE(r.exited(0)) << r.err;
				EXPECT_TRUE(r.out == vt::velk_stream(data,
						level | (extreme ? LZMA_PRESET_EXTREME : 0), c.check));
			}
}

TEST(Coder, LzmaFormatMatchesAloneEncoder)
{
	const std::string data = vt::text_data(100000, 4);
	for (uint32_t level : {1u, 6u}) {
		SCOPED_TRACE(level);
		const vt::Result r = velk({"--format=lzma", "-" + std::to_string(level)}, data);
		ASSERT_TRUE(r.exited(0)) << r.err;
		EXPECT_TRUE(r.out == vt::lzma_alone(data, level));

		const vt::Result d = velk({"-d"}, r.out);
		EXPECT_TRUE(d.exited(0)) << d.err;
		EXPECT_TRUE(d.out == data);
	}
}

TEST(Coder, RawFormatDecodesWithTheSameChain)
{
	const std::string data = vt::binary_data(50000, 5);
	lzma_options_delta delta = {};
	delta.type = LZMA_DELTA_TYPE_BYTE;
	delta.dist = 2;
	lzma_options_lzma lz;
	ASSERT_FALSE(lzma_lzma_preset(&lz, 1));
	const lzma_filter chain[] = {
		{LZMA_FILTER_DELTA, &delta},
		{LZMA_FILTER_LZMA2, &lz},
		{LZMA_VLI_UNKNOWN, nullptr},
	};
	const std::vector<std::string> opts = {"--format=raw", "--delta=dist=2", "--lzma2=preset=1"};

	const vt::Result c = velk(opts, data);
	ASSERT_TRUE(c.exited(0)) << c.err;
	EXPECT_EQ(c.err, "");
	EXPECT_TRUE(c.out == vt::raw_encode(data, chain));

	std::vector<std::string> dargs = opts;
	dargs.push_back("-d");
	const vt::Result d = velk(dargs, c.out);
	EXPECT_TRUE(d.exited(0)) << d.err;
	EXPECT_TRUE(d.out == data);

	// Raw data followed by more bytes is corrupt, after the data is out.
	const vt::Result extra = velk(dargs, c.out + "junk");
	EXPECT_TRUE(extra.exited(1));
	EXPECT_EQ(extra.err, corrupt);
	EXPECT_TRUE(extra.out == data);
}

// Decoding outcomes on standard input: output, standard error, status.
TEST_P(Decoding, Outcomes)
{
	const std::string a = vt::text_data(30000, 8);
	const std::string b = vt::binary_data(20000, 9);
	const std::string sa = vt::velk_stream(a, 1);
	const std::string sb = vt::velk_stream(b, 2, LZMA_CHECK_CRC32);
	const std::string la = vt::lzma_alone(a, 1);
	std::string flipped = sa;
	flipped[flipped.size() / 2] ^= 0x20;
	// Five blocks that record their sizes, as threads decode them.
	const std::string m = vt::text_data(300000, 10);
	const std::string mc = vt::velk_mt(m, 1, 64 << 10);
	std::string flipped_block = mc;
	flipped_block[mc.size() / 2] ^= 0x20;
	const std::string mc_cut = mc.substr(0, mc.size() / 2);

	const vt::Outcome cases[] = {
		{"container", {"-d"}, sa, 0, a, ""},
		{"lzma", {"-d"}, la, 0, a, ""},
		{"lzma with --format=lzma", {"-d", "--format=lzma"}, la, 0, a, ""},
		{"container with --format=velk", {"-d", "--format=velk"}, sa, 0, a, ""},
		{"concatenated", {"-d"}, sa + sb, 0, a + b, ""},
		{"concatenated with padding", {"-d"}, sa + vt::padding(4) + sb + vt::padding(8), 0, a + b, ""},
		{"concatenated, tested", {"-t"}, sa + vt::padding(4) + sb, 0, "", ""},
		{"padding not a multiple of four", {"-d"}, sa + vt::padding(3), 1, a, corrupt},
		{"junk after container", {"-d"}, sa + "this is not a stream", 1, a, corrupt},
		// Fewer bytes than a stream header could still be a cut stream.
		{"short junk after container", {"-d"}, sa + "junk", 1, a, truncated},
		{"junk after lzma", {"-d"}, la + "x", 1, a, corrupt},
		{"container after lzma", {"-d"}, la + sb, 1, a, corrupt},
		{"junk after lzma, tested", {"-t"}, la + "x", 1, "", corrupt},
		{"truncated container", {"-d"}, sa.substr(0, sa.size() - 1), 1, a, truncated},
		{"container cut in its data", {"-t"}, sa.substr(0, sa.size() / 2), 1, "", truncated},
		{"container header only", {"-d"}, sa.substr(0, 12), 1, "", truncated},
		{"magic bytes only", {"-d"}, sa.substr(0, 6), 1, "", truncated},
		{"lzma header only", {"-d"}, la.substr(0, 13), 1, "", truncated},
		{"lzma cut in its data", {"-t", "--format=lzma"}, la.substr(0, la.size() - 10), 1, "", truncated},
		{"corrupt container", {"-t"}, flipped, 1, "", corrupt},
		{"reserved header flag", {"-d"}, reserved_flag_stream(a), 1, "", unsupported_options},
		{"reserved flag in the second stream", {"-d"}, sa + reserved_flag_stream(b), 1, a,
			unsupported_options},
		{"text", {"-d"}, "hello, world\n", 1, "", unknown},
		{"text, tested", {"-t"}, "hello, world\n", 1, "", unknown},
		{"empty", {"-d"}, "", 1, "", unknown},
		{"five magic bytes", {"-d"}, sa.substr(0, 5), 1, "", unknown},
		{"twelve bytes of lzma header", {"-d"}, la.substr(0, 12), 1, "", unknown},
		{"container as lzma", {"-d", "--format=lzma"}, sa, 1, "", unknown},
		{"lzma as container", {"-d", "--format=velk"}, la, 1, "", unknown},
		{"text with -f but not -c", {"-d", "-f"}, "hello\n", 1, "", unknown},
		{"text with -t -f", {"-t", "-f"}, "hello\n", 1, "", unknown},
		{"text with -t -c -f", {"-t", "-c", "-f"}, "hello\n", 1, "", unknown},
		{"blocks", {"-d"}, mc, 0, m, ""},
		{"blocks, tested", {"-t"}, mc, 0, "", ""},
		{"blocks, padding, a stream", {"-d"}, mc + vt::padding(8) + sb, 0, m + b, ""},
		{"a stream, blocks", {"-d"}, sa + mc, 0, a + m, ""},
		{"blocks cut in their index", {"-d"}, mc.substr(0, mc.size() - 20), 1, m, truncated},
		{"blocks cut in a block", {"-d"}, mc_cut, 1, decoded_part(mc_cut), truncated},
		{"blocks cut, tested", {"-t"}, mc_cut, 1, "", truncated},
		{"corrupt block", {"-d"}, flipped_block, 1, decoded_part(flipped_block), corrupt},
		{"corrupt block, tested", {"-t"}, flipped_block, 1, "", corrupt},
		{"junk after blocks", {"-d"}, mc + "this is not a stream", 1, m, corrupt},
		{"blocks, odd padding", {"-d"}, mc + vt::padding(5), 1, m, corrupt},
	};
	vt::expect_outcomes(cases, velk);
}

// .lzma data that fills whole input buffers: whether more bytes follow is
// learnt only by reading past the buffer. From a pipe every read ends on a
// slice boundary, from a file on a buffer boundary; this data ends on both.
TEST(Coder, LzmaDataEndingAtBufferBoundary)
{
	std::string data;
	const std::string l = vt::lzma_alone_sized(2 * vt::velk_buf_size, &data);
	ASSERT_EQ(l.size(), 2 * vt::velk_buf_size);

	vt::TempDir dir;
	for (const bool named : {false, true}) {
		SCOPED_TRACE(named ? "named file" : "standard input");
		for (const std::string &extra : {std::string(), std::string("x"),
				std::string(8192, 'y')}) {
			SCOPED_TRACE(extra.size());
			vt::write_file(dir.file("a.lzma"), l + extra);
			const vt::Result r = named ? velk({"-dc", dir.file("a.lzma")})
					: velk({"-d"}, l + extra);
			if (extra.empty()) {
				EXPECT_TRUE(r.exited(0)) << r.err;
				EXPECT_EQ(r.err, "");
			} else {
				EXPECT_TRUE(r.exited(1));
				EXPECT_EQ(r.err, named ? "velk: " + dir.file("a.lzma")
						+ ": Compressed data is corrupt\n" : corrupt);
			}
			EXPECT_TRUE(r.out == data);
		}
	}
}

// The sizes shown for a copied file are its own, not added to those of the
// file before it.
TEST(Coder, PassThroughCountsOnlyThisFile)
{
	vt::TempDir dir;
	vt::write_file(dir.file("a.velk"), vt::velk_stream(vt::random_data(50000), 1));
	vt::write_file(dir.file("b.txt"), "hello world\n");
	const vt::Result r = velk({"-d", "-c", "-f", "-v", dir.file("a.velk"), dir.file("b.txt")});
	EXPECT_TRUE(r.exited(0)) << r.err;
	const std::string want = dir.file("b.txt") + ": 12 B / 12 B = 1.000\n";
	ASSERT_GE(r.err.size(), want.size()) << r.err;
	EXPECT_EQ(r.err.substr(r.err.size() - want.size()), want) << r.err;
}

// Data of no recognised format is copied unchanged with -d -c -f.
TEST_P(Decoding, PassThroughCopiesUnrecognisedData)
{
	const std::string container = vt::velk_stream(vt::text_data(5000), 1);
	const struct {
		const char *name;
		std::vector<std::string> args;
		std::string input;
	} cases[] = {
		{"text", {"-d", "-c", "-f"}, "plain text\n"},
		{"empty", {"-d", "-c", "-f"}, ""},
		{"one byte", {"-d", "-c", "-f"}, "x"},
		{"several slices", {"-d", "-c", "-f"}, vt::binary_data(3 * 8192 + 5)},
		{"exactly one slice", {"-d", "-c", "-f"}, vt::binary_data(8192)},
		{"several buffers", {"-d", "-c", "-f"}, vt::binary_data(3 * vt::velk_buf_size + 5)},
		{"exactly one buffer", {"-d", "-c", "-f"}, vt::binary_data(vt::velk_buf_size)},
		{"container with --format=lzma", {"-d", "-c", "-f", "--format=lzma"}, container},
		{"five magic bytes", {"-dcf"}, container.substr(0, 5)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const vt::Result r = velk(c.args, c.input);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(r.out == c.input);
	}
}

// Recognised data is still decoded with -d -c -f, and stays an error when bad.
TEST_P(Decoding, PassThroughLeavesKnownFormatsToTheDecoder)
{
	const std::string data = vt::text_data(10000);
	const std::string s = vt::velk_stream(data, 1);
	const vt::Result ok = velk({"-d", "-c", "-f"}, s);
	EXPECT_TRUE(ok.exited(0)) << ok.err;
	EXPECT_TRUE(ok.out == data);

	const vt::Result bad = velk({"-d", "-c", "-f"}, s.substr(0, s.size() - 4));
	EXPECT_TRUE(bad.exited(1));
	EXPECT_EQ(bad.err, truncated);
}

TEST_P(Decoding, UnsupportedCheckIsAWarning)
{
	const std::string a = vt::text_data(20000, 11);
	const std::string b = vt::binary_data(9000, 12);
	const std::string sa = unsupported_check_stream(a);
	const std::string sb = unsupported_check_stream(b);
	const vt::Outcome cases[] = {
		{"decoded", {"-d"}, sa, 2, a, unsupported_check},
		{"no-warn", {"-d", "-Q"}, sa, 0, a, unsupported_check},
		{"tested", {"-t"}, sa, 2, "", unsupported_check},
		{"quiet", {"-d", "-q"}, sa, 2, a, ""},
		// The second stream's header is met in the coding loop.
		{"two streams", {"-d"}, sa + sb, 2, a + b, unsupported_check + unsupported_check},
		{"after a supported stream", {"-d"}, vt::velk_stream(b, 1) + sa, 2, b + a, unsupported_check},
		// A warning does not hide a later error.
		{"then corrupt", {"-d", "-Q"}, sa + "this is not a stream", 1, a, unsupported_check + corrupt},
	};
	vt::expect_outcomes(cases, velk);
}

// --single-stream: the first stream decides, whatever follows it.
TEST_P(Decoding, SingleStream)
{
	const std::string a = vt::text_data(30000, 61);
	const std::string b = vt::binary_data(20000, 62);
	const std::string sa = vt::velk_stream(a, 1);
	const std::string sb = vt::velk_stream(b, 2, LZMA_CHECK_CRC32);
	const std::string la = vt::lzma_alone(a, 1);
	std::string flipped = sb;
	flipped[flipped.size() / 2] ^= 0x20;
	lzma_options_lzma lz;
	ASSERT_FALSE(lzma_lzma_preset(&lz, 1));
	const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
	const std::string ra = vt::raw_encode(a, chain);

	const vt::Outcome cases[] = {
		{"two streams", {"-d", "--single-stream"}, sa + sb, 0, a, ""},
		{"two streams, tested", {"-t", "--single-stream"}, sa + vt::padding(4) + sb, 0, "", ""},
		{"padding not a multiple of four", {"-d", "--single-stream"}, sa + vt::padding(3), 0, a, ""},
		{"junk", {"-d", "--single-stream"}, sa + "this is not a stream", 0, a, ""},
		{"short junk", {"-d", "--single-stream"}, sa + "junk", 0, a, ""},
		{"corrupt second stream", {"-d", "--single-stream"}, sa + flipped, 0, a, ""},
		{"unsupported check in the second stream", {"-d", "--single-stream"},
			sa + unsupported_check_stream(b), 0, a, ""},
		{"lzma with junk", {"-d", "--single-stream"}, la + "x", 0, a, ""},
		{"lzma with a container after it", {"-t", "--single-stream"}, la + sb, 0, "", ""},
		{"raw with junk", {"-d", "--single-stream", "--format=raw", "--lzma2=preset=1"},
			ra + "junk", 0, a, ""},
		// The first stream itself must still be whole and sound.
		{"first stream cut", {"-d", "--single-stream"}, sa.substr(0, sa.size() - 1), 1, a, truncated},
		{"first stream corrupt", {"-t", "--single-stream"}, flipped + sa, 1, "", corrupt},
		{"unsupported check in the first stream", {"-d", "--single-stream"},
			unsupported_check_stream(a) + "junk", 2, a, unsupported_check},
	};
	vt::expect_outcomes(cases, velk);
}

// While a read from a pipe waits, what was decoded before it has gone out
// in whole slices: a run interrupted there has left them on its output.
TEST(Coder, OutputGoesOutBeforeAWaitingRead)
{
	const std::string data = vt::text_data(400000, 64);
	const std::string s = vt::velk_stream(data, 6);
	vt::TempDir dir;
	vt::SlowInput input(dir.file("fifo"), {s.substr(0, 9000), s.substr(9000)}, 5000);
	vt::Run r = vt::velk_run({"-dc"});
	r.stdin_file = input.path();
	r.signal = SIGINT;
	r.signal_after_ms = 1000;
	const vt::Result res = vt::run(r);
	EXPECT_EQ(res.signal, SIGINT);
	EXPECT_GT(res.out.size(), 0u);
	EXPECT_EQ(res.out.size() % 8192, 0u);
	EXPECT_TRUE(data.compare(0, res.out.size(), res.out) == 0);
}

// Decoding in place that stops after the first stream has not read the
// source to its end; that alone is no change of the source, but what
// follows the first stream is not in the new file: the source stays,
// without a warning.
TEST(Coder, SingleStreamInPlaceKeepsALongerSource)
{
	vt::TempDir dir;
	const std::string src = dir.file("a.velk");
	const std::string a = vt::text_data(30000, 63);
	vt::write_file(src, vt::velk_stream(a, 1) + vt::velk_stream(a, 1));
	const vt::Result r = velk({"-d", "--single-stream", src});
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(vt::file_exists(src));
	EXPECT_TRUE(vt::read_file(dir.file("a")) == a);
}

// A stream whose check field has its last byte changed: the check is the
// last field of the only block, just before the index.
std::string flip_check(std::string s)
{
	const size_t footer = s.size() - LZMA_STREAM_HEADER_SIZE;
	lzma_stream_flags flags;
	EXPECT_EQ(lzma_stream_footer_decode(&flags,
			reinterpret_cast<const uint8_t *>(s.data()) + footer), LZMA_OK);
	s[footer - flags.backward_size - 1] ^= 0x01;
	return s;
}

// --ignore-check decodes past a wrong check value; every other fault
// stays an error.
TEST_P(Decoding, IgnoreCheck)
{
	const std::string a = vt::text_data(30000, 63);
	const std::string b = vt::binary_data(9000, 64);
	const std::string sb = vt::velk_stream(b, 1, LZMA_CHECK_CRC32);
	std::string corrupt_data = vt::velk_stream(a, 1);
	corrupt_data[corrupt_data.size() / 2] ^= 0x20;
	std::string bad_header = vt::velk_stream(a, 1);
	bad_header[8] ^= 0x01;  // the header's CRC32

	for (lzma_check check : {LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
		SCOPED_TRACE(check);
		const std::string bad = flip_check(vt::velk_stream(a, 1, check));
		const vt::Result plain = velk({"-d"}, bad);
		EXPECT_TRUE(plain.exited(1));
		EXPECT_EQ(plain.err, corrupt);

		const vt::Result r = velk({"-d", "--ignore-check"}, bad);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(r.out == a);
	}

	const vt::Outcome cases[] = {
		{"tested", {"-t", "--ignore-check"}, flip_check(vt::velk_stream(a, 1)), 0, "", ""},
		{"second stream", {"-d", "--ignore-check"}, sb + flip_check(sb), 0, b + b, ""},
		{"with --single-stream", {"-d", "--ignore-check", "--single-stream"},
			flip_check(sb) + "junk", 0, b, ""},
		// Nothing is verified anyway, so nothing is said about it.
		{"unsupported check", {"-d", "--ignore-check"}, unsupported_check_stream(b), 0, b, ""},
		{"corrupt data", {"-t", "--ignore-check"}, corrupt_data, 1, "", corrupt},
		{"header CRC32", {"-d", "--ignore-check"}, bad_header, 1, "", corrupt},
		{"junk after the stream", {"-d", "--ignore-check"}, sb + "this is not a stream", 1, b, corrupt},
		{"cut", {"-t", "--ignore-check"}, sb.substr(0, sb.size() - 1), 1, "", truncated},
	};
	vt::expect_outcomes(cases, velk);
}

// The .lzma format has no magic bytes; only plausible headers are taken for
// it. A limit of 1 byte makes every recognised header fail with the memory
// error before any decoding, so the two outcomes tell detection apart.
TEST(Coder, LzmaHeaderRecognition)
{
	const std::string base = vt::lzma_alone(vt::text_data(5000), 1);
	struct Case {
		const char *name;
		uint32_t dict;
		uint64_t size;
		bool recognised;
	};
	const Case cases[] = {
		{"1 MiB, unknown size", 1u << 20, UINT64_MAX, true},
		{"3 MiB", 3u << 20, UINT64_MAX, true},
		{"2^32 - 1", UINT32_MAX, UINT64_MAX, true},
		{"4 KiB", 4096, UINT64_MAX, true},
		{"1 byte", 1, UINT64_MAX, true},
		{"3 bytes", 3, UINT64_MAX, true},
		{"5 MiB", 5u << 20, UINT64_MAX, false},
		{"0", 0, UINT64_MAX, false},
		{"1 MiB + 1", (1u << 20) + 1, UINT64_MAX, false},
		{"size 0", 1u << 20, 0, true},
		{"size 2^38", 1u << 20, UINT64_C(1) << 38, true},
		{"size 2^38 + 1", 1u << 20, (UINT64_C(1) << 38) + 1, false},
		{"size 2^64 - 2", 1u << 20, UINT64_MAX - 1, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string data = base;
		put_le32(data, 1, c.dict);
		put_le64(data, 5, c.size);
		const vt::Result r = velk({"-t", "--memlimit-decompress=1"}, data);
		EXPECT_TRUE(r.exited(1));
		if (c.recognised)
			EXPECT_EQ(r.err.substr(0, memlimit.size()), memlimit) << r.err;
		else
			EXPECT_EQ(r.err, unknown);
	}

	// Properties bytes with lc, lp or pb out of range.
	for (int props : {225, 255}) {
		SCOPED_TRACE(props);
		std::string data = base;
		data[0] = static_cast<char>(props);
		const vt::Result r = velk({"-t"}, data);
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(r.err, unknown);
	}
}

// A decompression limit below the need is refused with the need and the
// limit, before any output exists.
TEST_P(Decoding, MemoryLimit)
{
	const std::string data = vt::text_data(20000);
	const std::string s = vt::velk_stream(data, 6);
	const std::string l = vt::lzma_alone(data, 6);
	for (const std::string *in : {&s, &l}) {
		const bool alone = in == &l;
		SCOPED_TRACE(alone ? "lzma" : "container");
		const std::string need = vt::need_line(vt::decoder_need(*in,
				alone ? vt::Decoder::alone : vt::Decoder::container), "1 MiB");
		for (const char *mode : {"-d", "-t"}) {
			const vt::Result r = velk({mode, "--memlimit-decompress=1MiB"}, *in);
			EXPECT_TRUE(r.exited(1));
			EXPECT_EQ(r.err, memlimit + need);
			EXPECT_EQ(r.out, "");
		}
		// The compression limit plays no part in decoding.
		const vt::Result ok = velk({"-d", "--memlimit-compress=1MiB"}, *in);
		EXPECT_TRUE(ok.exited(0)) << ok.err;
		EXPECT_TRUE(ok.out == data);
	}

	// A later stream that needs more than the limit is refused in the
	// coding loop, after all of the first stream's output is written;
	// also when its block header is read in two pieces, across 64 KiB.
	const std::string first = vt::binary_data(30000, 3);
	const std::string small = vt::velk_stream(first, 1);
	const std::string noise = vt::random_data(60000, 4);
	std::string across = vt::velk_stream(noise, 0);
	ASSERT_LE(across.size() + 20, 65536u);
	across += vt::padding(65536 - 8 - 12 - across.size());
	const uint64_t limit = UINT64_C(5) << 20;
	const uint64_t need = vt::decoder_need(s, vt::Decoder::container);
	ASSERT_LE(vt::decoder_need(small, vt::Decoder::container), limit);
	ASSERT_GT(need, limit);
	for (const std::string *before : {&small, static_cast<const std::string *>(&across)})
		for (const char *mode : {"-d", "-t"}) {
			SCOPED_TRACE(std::string(mode) + (before == &small ? "" : " across"));
			const vt::Result r = velk({mode, "--memlimit-decompress=5MiB"}, *before + s);
			EXPECT_TRUE(r.exited(1));
			EXPECT_EQ(r.err, memlimit + vt::need_line(need, "5 MiB"));
			const std::string &out = before == &small ? first : noise;
			EXPECT_TRUE(r.out == (mode[1] == 'd' ? out : ""))
					<< r.out.size() << " bytes";
		}

	// A limit below one MiB is shown in bytes.
	const vt::Result r = velk({"-d", "--memlimit=1000"}, s);
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, memlimit + vt::need_line(need, "1000 B"));
}

TEST_P(Decoding, MemoryLimitRefusalLeavesNoDestination)
{
	vt::TempDir dir;
	const std::string src = dir.file("a.velk");
	const std::string s = vt::velk_stream(vt::text_data(20000), 6);
	vt::write_file(src, s);
	const vt::Result r = velk({"-d", "--memlimit-decompress=1MiB", src});
	EXPECT_TRUE(r.exited(1));
	const std::string first = "velk: " + src + ": Memory usage limit reached\n";
	EXPECT_EQ(r.err.substr(0, first.size()), first);
	EXPECT_FALSE(vt::file_exists(dir.file("a")));
	EXPECT_TRUE(vt::read_file(src) == s);
}

TEST(Coder, TrailingBytesAfterLzmaRemoveTheDestination)
{
	vt::TempDir dir;
	const std::string src = dir.file("a.lzma");
	const std::string l = vt::lzma_alone(vt::text_data(20000), 1) + "trailing";
	vt::write_file(src, l);
	const vt::Result r = velk({"-d", src});
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "velk: " + src + ": Compressed data is corrupt\n");
	EXPECT_FALSE(vt::file_exists(dir.file("a")));
	EXPECT_TRUE(vt::read_file(src) == l);
}

} // namespace
