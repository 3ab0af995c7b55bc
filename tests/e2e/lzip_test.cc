// lzip input: recognition, concatenated members, damaged and cut members,
// data after the members, the decoder options, memory limits, suffixes and
// the refusals of compression and listing.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "fixtures.h"
#include "harness.h"
#include "outcomes.h"
#include "probes.h"

namespace {

const std::string corrupt = "velk: (stdin): Compressed data is corrupt\n";
const std::string truncated = "velk: (stdin): Unexpected end of input\n";
const std::string unknown = "velk: (stdin): File format not recognized\n";
const std::string unsupported = "velk: (stdin): Unsupported options\n";
const std::string memlimit = "velk: (stdin): Memory usage limit reached\n";

using vt::velk;

// A member with one byte changed at pos (counted from the end when
// negative).
std::string flip(std::string m, long pos)
{
	m[pos < 0 ? m.size() + pos : pos] ^= 0x01;
	return m;
}

// A member that claims format version v.
std::string version(std::string m, char v)
{
	m[4] = v;
	return m;
}

// Decoding and testing on standard input: output, standard error, status.
// The trailer is the last 20 bytes of a member: CRC32, data size, member
// size.
TEST(Lzip, DecodingOutcomes)
{
	const std::string a = vt::text_data(30000, 51);
	const std::string b = vt::binary_data(12000, 52);
	const std::string ma = vt::lzip_member(a);
	const std::string mb = vt::lzip_member(b, 0);
	const std::string sa = vt::velk_stream(a, 1);

	const vt::Outcome cases[] = {
		{"member", {"-d"}, ma, 0, a, ""},
		{"with --format=lzip", {"-d", "--format=lzip"}, ma, 0, a, ""},
		{"tested", {"-t"}, ma, 0, "", ""},
		{"empty member", {"-d"}, vt::lzip_member(""), 0, "", ""},
		{"two members", {"-d"}, ma + mb, 0, a + b, ""},
		{"two members, tested", {"-t"}, ma + mb + ma, 0, "", ""},
		{"first member only", {"-d", "--single-stream"}, ma + mb, 0, a, ""},
		{"first member, then junk", {"-d", "--single-stream"}, ma + "junk", 0, a, ""},
		{"first member, then a cut magic", {"-t", "--single-stream"}, ma + "LZ", 0, "", ""},
		{"junk after the members", {"-d"}, ma + mb + "junk", 1, a + b, corrupt},
		{"zeros after a member", {"-d"}, ma + vt::padding(4), 1, a, corrupt},
		{"container after a member", {"-d"}, ma + sa, 1, a, corrupt},
		// liblzma itself would take these as ignorable data.
		{"one magic byte after a member", {"-d"}, ma + "L", 1, a, truncated},
		{"two magic bytes after a member", {"-d"}, ma + "LZ", 1, a, truncated},
		{"three magic bytes after a member", {"-t"}, ma + mb + "LZI", 1, "", truncated},
		{"magic after a member", {"-d"}, ma + "LZIP", 1, a, truncated},
		{"magic bytes then junk", {"-d"}, ma + "LZx", 1, a, corrupt},
		{"last byte missing", {"-t"}, ma.substr(0, ma.size() - 1), 1, "", truncated},
		{"cut in its data", {"-t"}, ma.substr(0, ma.size() / 2), 1, "", truncated},
		{"header only", {"-d"}, ma.substr(0, 6), 1, "", truncated},
		{"magic only", {"-d"}, "LZIP", 1, "", truncated},
		{"second member cut", {"-t"}, ma + mb.substr(0, mb.size() - 3), 1, "", truncated},
		{"second member header only", {"-d"}, ma + mb.substr(0, 6), 1, a, truncated},
		{"corrupt data", {"-t"}, flip(ma, long(ma.size() / 2)), 1, "", corrupt},
		{"corrupt data, check ignored", {"-t", "--ignore-check"}, flip(ma, long(ma.size() / 2)),
			1, "", corrupt},
		{"wrong CRC32", {"-d"}, flip(ma, -20), 1, a, corrupt},
		{"wrong CRC32, check ignored", {"-d", "--ignore-check"}, flip(ma, -20), 0, a, ""},
		{"wrong CRC32 in the second member, check ignored", {"-d", "--ignore-check"},
			ma + flip(mb, -18), 0, a + b, ""},
		{"wrong data size, check ignored", {"-t", "--ignore-check"}, flip(ma, -16), 1, "", corrupt},
		{"wrong member size, check ignored", {"-t", "--ignore-check"}, flip(ma, -8), 1, "", corrupt},
		{"dictionary below 4 KiB", {"-t"}, [&] { std::string m = ma; m[5] = 11; return m; }(),
			1, "", corrupt},
		{"version 2", {"-d"}, version(ma, 2), 1, "", unsupported},
		{"version 2 in the second member", {"-d"}, ma + version(mb, 2), 1, a, unsupported},
		{"three magic bytes only", {"-d"}, "LZI", 1, "", unknown},
		{"as container", {"-d", "--format=velk"}, ma, 1, "", unknown},
		{"as lzma", {"-d", "--format=lzma"}, ma, 1, "", unknown},
		{"container as lzip", {"-d", "--format=lzip"}, sa, 1, "", unknown},
		{"text as lzip, tested", {"-t", "-f", "--format=lzip"}, "hello\n", 1, "", unknown},
		// Data of another format is copied as it is.
		{"text copied", {"-dcf", "--format=lzip"}, "hello\n", 0, "hello\n", ""},
		{"container copied", {"-dcf", "--format=lzip"}, sa, 0, sa, ""},
	};
	vt::expect_outcomes(cases);
}

// A cut magic at the very end is found when it lies across input buffers.
TEST(Lzip, CutMagicAcrossBufferBoundary)
{
	// Incompressible data grows by a few percent: aim its size at a
	// member of two buffers less one byte.
	const size_t want = 2 * vt::velk_buf_size - 1;
	std::string data, m;
	size_t n = want - 500;
	for (int tries = 0; tries < 100 && m.size() != want; ++tries) {
		data = vt::random_data(n, 53);
		m = vt::lzip_member(data, 0);
		n = m.size() < want ? n + std::max<size_t>(1, (want - m.size()) / 2)
				: n - std::max<size_t>(1, (m.size() - want) / 2);
	}
	ASSERT_EQ(m.size(), want);

	// A pipe's reads end on slice boundaries, a file's on buffer
	// boundaries; the member ends one byte before both.
	vt::TempDir dir;
	const std::string file = dir.file("a.lz");
	for (const bool named : {false, true}) {
		SCOPED_TRACE(named ? "named file" : "standard input");
		for (const std::string tail : {"LZ", "LZI"}) {
			SCOPED_TRACE(tail);
			vt::write_file(file, m + tail);
			const vt::Result r = named ? velk({"-dc", file})
					: velk({"-d"}, m + tail);
			EXPECT_TRUE(r.exited(1));
			EXPECT_EQ(r.err, named ? "velk: " + file
					+ ": Unexpected end of input\n" : truncated);
			EXPECT_TRUE(r.out == data);
		}
	}
	const vt::Result ok = velk({"-d"}, m);
	EXPECT_TRUE(ok.exited(0)) << ok.err;
	EXPECT_TRUE(ok.out == data);
}

// A limit below the need is refused with the need line: for the first
// member before any output, for a later one after the output before it.
TEST(Lzip, DecompressionMemoryLimit)
{
	const std::string small_data = vt::text_data(5000, 54);
	const std::string big_data = vt::text_data(20000, 55);
	const std::string small = vt::lzip_member(small_data, 0);
	const std::string big = vt::lzip_member(big_data, 6);
	const uint64_t limit = UINT64_C(2) << 20;
	ASSERT_LE(vt::decoder_need(small, vt::Decoder::lzip), limit);
	ASSERT_GT(vt::decoder_need(big, vt::Decoder::lzip), limit);
	const std::string need = memlimit
			+ vt::need_line(vt::decoder_need(big, vt::Decoder::lzip), "2 MiB");

	const vt::Result first = velk({"-d", "--memlimit-decompress=2MiB"}, big);
	EXPECT_TRUE(first.exited(1));
	EXPECT_EQ(first.err, need);
	EXPECT_EQ(first.out, "");

	const vt::Result later = velk({"-d", "-M", "2MiB"}, small + big);
	EXPECT_TRUE(later.exited(1));
	EXPECT_EQ(later.err, need);
	EXPECT_TRUE(later.out == small_data);

	// The first member alone fits.
	const vt::Result single = velk({"-d", "-M", "2MiB", "--single-stream"}, small + big);
	EXPECT_TRUE(single.exited(0)) << single.err;
	EXPECT_TRUE(single.out == small_data);
}

// Named files: .lz is taken off and .tlz becomes .tar; a failed file leaves
// no destination.
TEST(Lzip, NamedFiles)
{
	const std::string data = vt::text_data(9000, 56);
	const std::string m = vt::lzip_member(data);
	const struct {
		std::vector<std::string> args;
		std::string name;
		std::string input;
		std::string dest;  // empty: no new file, the source stays
		int status;
		std::string err;   // "%s" stands for the source name
	} cases[] = {
		{{"-d"}, "a.lz", m, "a", 0, ""},
		{{"-d"}, "a.tlz", m, "a.tar", 0, ""},
		{{"-d", "--format=lzip"}, "a.lz", m, "a", 0, ""},
		{{"-d"}, "a.lzip", m, "", 2, "velk: %s: Filename has an unknown suffix, skipping\n"},
		{{"-d"}, "a.lz", m + "junk", "", 1, "velk: %s: Compressed data is corrupt\n"},
		{{"-d"}, "a.lz", m + "LZ", "", 1, "velk: %s: Unexpected end of input\n"},
		{{"-d", "--memlimit-decompress=1"}, "a.lz", m, "", 1,
			"velk: %s: Memory usage limit reached\n"
			+ vt::need_line(vt::decoder_need(m, vt::Decoder::lzip), "1 B")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name + " " + testing::PrintToString(c.args));
		vt::TempDir dir;
		const std::string src = dir.file(c.name);
		vt::write_file(src, c.input);
		std::vector<std::string> args = c.args;
		args.push_back(src);
		const vt::Result r = vt::run(vt::velk_run(args));
		EXPECT_TRUE(r.exited(c.status)) << r.err;
		std::string err = c.err;
		if (const size_t at = err.find("%s"); at != std::string::npos)
			err.replace(at, 2, src);
		EXPECT_EQ(r.err, err);
		if (c.dest.empty()) {
			EXPECT_TRUE(vt::read_file(src) == c.input);
			EXPECT_FALSE(vt::file_exists(dir.file("a")));
		} else {
			EXPECT_TRUE(vt::read_file(dir.file(c.dest)) == data);
			EXPECT_FALSE(vt::file_exists(src));
		}
	}
}

} // namespace
