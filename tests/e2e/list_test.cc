// velk --list in its human-readable forms: the one-line table, the detailed
// report at -v and -vv, totals, the heading, and numbers in other locales.
// Expected texts are built from liblzma's own reading of each fixture.

#include "list_fixtures.h"
#include "probe.h"
#include "probes.h"

#include <dirent.h>

#include <gtest/gtest.h>

namespace {

using lt::left;
using lt::nice;
using lt::num;
using lt::ratio;
using lt::right;
using lt::snapshot;

const char heading[] =
		"Strms  Blocks   Compressed Uncompressed  Ratio  Check   Filename\n";

std::string basic_row(const lt::Index &idx, const std::string &name)
{
	const lzma_index *i = idx.get();
	const uint64_t fs = lzma_index_file_size(i);
	const uint64_t us = lzma_index_uncompressed_size(i);
	return right(num(lzma_index_stream_count(i)), 5) + " "
			+ right(num(lzma_index_block_count(i)), 7) + "  "
			+ right(nice(fs, false), 11) + "  "
			+ right(nice(us, false), 11) + "  "
			+ right(ratio(fs, us), 5) + "  "
			+ left(lt::check_list(lzma_index_checks(i), ","), 7) + " "
			+ name + "\n";
}

struct Sums {
	uint64_t files = 0, streams = 0, blocks = 0, comp = 0, uncomp = 0;
	uint64_t padding = 0, memory = 0;
	uint32_t checks = 0;
	bool sizes = true;
};

std::string summary(uint64_t streams, uint64_t blocks, uint64_t comp,
		uint64_t uncomp, uint32_t checks, uint64_t padding)
{
	return "  Streams:            " + num(streams) + "\n"
			+ "  Blocks:             " + num(blocks) + "\n"
			+ "  Compressed size:    " + nice(comp, true) + "\n"
			+ "  Uncompressed size:  " + nice(uncomp, true) + "\n"
			+ "  Ratio:              " + ratio(comp, uncomp) + "\n"
			+ "  Check:              " + lt::check_list(checks, ", ") + "\n"
			+ "  Stream padding:     " + nice(padding, true) + "\n";
}

std::string memory_lines(uint64_t memory, bool sizes)
{
	return "  Memory needed:      " + num(vt::mib_up(memory)) + " MiB\n"
			+ "  Sizes in headers:   " + (sizes ? "Yes" : "No") + "\n";
}

// The -v or -vv report of one file, after its heading line; adds the file
// to sums.
std::string adv_report(const std::string &file, const lt::Index &idx,
		bool debug, Sums *sums)
{
	const lzma_index *i = idx.get();
	std::string s = summary(lzma_index_stream_count(i), lzma_index_block_count(i),
			lzma_index_file_size(i), lzma_index_uncompressed_size(i),
			lzma_index_checks(i), idx.padding());

	s += "  Streams:\n    Stream    Blocks      CompOffset    UncompOffset"
			"        CompSize      UncompSize  Ratio  Check      Padding\n";
	uint32_t check_max = 0;
	lzma_index_iter it;
	lzma_index_iter_init(&it, i);
	while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_STREAM)) {
		check_max = std::max(check_max, lzma_check_size(it.stream.flags->check));
		s += "    " + right(num(it.stream.number), 6)
				+ " " + right(num(it.stream.block_count), 9)
				+ " " + right(num(it.stream.compressed_offset), 15)
				+ " " + right(num(it.stream.uncompressed_offset), 15)
				+ " " + right(num(it.stream.compressed_size), 15)
				+ " " + right(num(it.stream.uncompressed_size), 15)
				+ "  " + right(ratio(it.stream.compressed_size,
					it.stream.uncompressed_size), 5)
				+ "  " + left(lt::check_name(it.stream.flags->check), 10)
				+ " " + right(num(it.stream.padding), 7) + "\n";
	}

	uint64_t memory = 0;
	bool sizes = true;
	if (lzma_index_block_count(i) > 0) {
		const size_t w = std::max<size_t>(8, 2 * check_max);
		s += "  Blocks:\n    Stream     Block      CompOffset    UncompOffset"
				"       TotalSize      UncompSize  Ratio  Check";
		if (debug)
			s += "      CheckVal " + std::string(w - 8, ' ')
					+ " Header  Flags        CompSize    MemUsage  Filters";
		s += "\n";
		lzma_index_iter_init(&it, i);
		while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
			const char *check = lt::check_name(it.stream.flags->check);
			s += "    " + right(num(it.stream.number), 6)
					+ " " + right(num(it.block.number_in_stream), 9)
					+ " " + right(num(it.block.compressed_file_offset), 15)
					+ " " + right(num(it.block.uncompressed_file_offset), 15)
					+ " " + right(num(it.block.total_size), 15)
					+ " " + right(num(it.block.uncompressed_size), 15)
					+ "  " + right(ratio(it.block.total_size,
						it.block.uncompressed_size), 5)
					+ "  " + (debug ? left(check, 11) : std::string(check));
			if (debug) {
				const lt::BlockDetails d = lt::block_details(file, it);
				memory = std::max(memory, d.memusage);
				sizes = sizes && d.flags == "cu";
				s += left(d.check_value, w)
						+ "  " + right(num(d.header_size), 6)
						+ "  " + left(d.flags, 5)
						+ " " + right(num(d.comp_size), 15)
						+ " " + right(num(vt::mib_up(d.memusage)), 7)
						+ " MiB  " + d.filters;
			}
			s += "\n";
		}
	}
	if (debug)
		s += memory_lines(memory, sizes);

	if (sums != nullptr) {
		++sums->files;
		sums->streams += lzma_index_stream_count(i);
		sums->blocks += lzma_index_block_count(i);
		sums->comp += lzma_index_file_size(i);
		sums->uncomp += lzma_index_uncompressed_size(i);
		sums->padding += idx.padding();
		sums->checks |= lzma_index_checks(i);
		sums->memory = std::max(sums->memory, memory);
		sums->sizes = sums->sizes && sizes;
	}
	return s;
}

std::string basic_totals(const Sums &t)
{
	return std::string(79, '-') + "\n"
			+ right(num(t.streams), 5) + " " + right(num(t.blocks), 7)
			+ "  " + right(nice(t.comp, false), 11)
			+ "  " + right(nice(t.uncomp, false), 11)
			+ "  " + right(ratio(t.comp, t.uncomp), 5)
			+ "  " + left(lt::check_list(t.checks, ","), 7) + " "
			+ num(t.files) + (t.files == 1 ? " file\n" : " files\n");
}

std::string adv_totals(const Sums &t, bool debug)
{
	std::string s = "\nTotals:\n  Number of files:    " + num(t.files) + "\n"
			+ summary(t.streams, t.blocks, t.comp, t.uncomp, t.checks, t.padding);
	if (debug)
		s += memory_lines(t.memory, t.sizes);
	return s;
}

// Every fixture alone at every verbosity: the whole output, and no totals
// for a single file.
TEST(ListReport, EachFixtureAtEachVerbosity)
{
	for (const lt::Case &c : lt::cases()) {
		lt::ListedFile f(std::string(c.name) + ".velk", c.data);
		lt::Index idx(c.data);
		for (int level = 0; level < 3; ++level) {
			SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
			const char *flag = level == 0 ? "-l" : level == 1 ? "-lv" : "-lvv";
			const vt::Result r = lt::list({flag, f.path});
			const std::string expected = level == 0
					? heading + basic_row(idx, f.path)
					: f.path + " (1/1)\n" + adv_report(c.data, idx, level == 2, nullptr);
			EXPECT_EQ(r.out, expected);
			EXPECT_EQ(r.err, level == 2 ? vt::sandbox_line() : "");
			EXPECT_TRUE(r.exited(0));
		}
	}
}

// A small file of two streams, written out: the first of CRC32 with two
// blocks that store their sizes, four bytes of padding, the second of
// CRC64 with one block that stores none. Its listings are written out
// below, so that a wrong column width cannot pass by being both in velk and
// in the formatters above.
const char two_streams[] =
		"\xfd\x37\x7a\x58\x5a\x00\x00\x01\x69\x22\xde\x36\x02\xc0\x1c\x18"
		"\x21\x01\x10\x00\x01\xe9\x10\x9c\x01\x00\x17\x54\x68\x65\x20\x66"
		"\x69\x72\x73\x74\x20\x62\x6c\x6f\x63\x6b\x20\x6f\x66\x20\x74\x65"
		"\x78\x74\x2e\x00\x20\x74\xae\x86\x02\xc0\x16\x12\x21\x01\x10\x00"
		"\xc6\xd2\x3b\x77\x01\x00\x11\x54\x68\x65\x20\x73\x65\x63\x6f\x6e"
		"\x64\x20\x62\x6c\x6f\x63\x6b\x2e\x0a\x00\x00\x00\x2b\x09\xee\x76"
		"\x00\x02\x2c\x18\x26\x12\x00\x00\xb2\x50\xb8\x48\x3e\x30\x0d\x8b"
		"\x02\x00\x00\x00\x00\x01\x59\x5a\x00\x00\x00\x00\xfd\x37\x7a\x58"
		"\x5a\x00\x00\x04\xe6\xd6\xb4\x46\x02\x00\x21\x01\x10\x00\x00\x00"
		"\xa8\x70\x8e\x86\x01\x00\x14\x41\x20\x73\x74\x72\x65\x61\x6d\x20"
		"\x6f\x66\x20\x69\x74\x73\x20\x6f\x77\x6e\x2e\x0a\x00\x00\x00\x00"
		"\x4b\xda\x56\xd0\xf2\x75\xe3\xbb\x00\x01\x2d\x15\x2f\x0b\x71\x6d"
		"\x1f\xb6\xf3\x7d\x01\x00\x00\x00\x00\x04\x59\x5a";

const char two_streams_l[] = R"(Strms  Blocks   Compressed Uncompressed  Ratio  Check   Filename
    2       3        204 B         63 B  3.238  CRC32,CRC64 two.velk
    2       3        204 B         63 B  3.238  CRC32,CRC64 two.velk
-------------------------------------------------------------------------------
    4       6        408 B        126 B  3.238  CRC32,CRC64 2 files
)";

// The report of -v and -vv up to the table of blocks.
const char two_streams_head_v[] = R"(two.velk (1/1)
  Streams:            2
  Blocks:             3
  Compressed size:    204 B
  Uncompressed size:  63 B
  Ratio:              3.238
  Check:              CRC32, CRC64
  Stream padding:     4 B
  Streams:
    Stream    Blocks      CompOffset    UncompOffset        CompSize      UncompSize  Ratio  Check      Padding
         1         2               0               0             120              42  2.857  CRC32            4
         2         1             124              42              80              21  3.810  CRC64            0
  Blocks:
)";

// The table of blocks at -v, and at -vv with the two lines after it.
const char two_streams_blocks_v[] = R"(    Stream     Block      CompOffset    UncompOffset       TotalSize      UncompSize  Ratio  Check
         1         1              12               0              44              24  1.833  CRC32
         1         2              56              24              40              18  2.222  CRC32
         2         1             136              42              48              21  2.286  CRC64
)";

const char two_streams_blocks_vv[] = R"(    Stream     Block      CompOffset    UncompOffset       TotalSize      UncompSize  Ratio  Check      CheckVal          Header  Flags        CompSize    MemUsage  Filters
         1         1              12               0              44              24  1.833  CRC32      86ae7420              12  cu                 28       2 MiB  --lzma2=dict=1MiB
         1         2              56              24              40              18  2.222  CRC32      76ee092b              12  cu                 22       2 MiB  --lzma2=dict=1MiB
         2         1             136              42              48              21  2.286  CRC64      bbe375f2d056da4b      12  --                 25       2 MiB  --lzma2=dict=1MiB
  Memory needed:      2 MiB
  Sizes in headers:   No
)";

// The totals of the file listed twice at -vv.
const char two_streams_totals_vv[] = R"(
Totals:
  Number of files:    2
  Streams:            4
  Blocks:             6
  Compressed size:    408 B
  Uncompressed size:  126 B
  Ratio:              3.238
  Check:              CRC32, CRC64
  Stream padding:     8 B
  Memory needed:      2 MiB
  Sizes in headers:   No
)";

TEST(ListReport, LiteralTablesOfASmallFile)
{
	const std::string data(two_streams, sizeof(two_streams) - 1);
	ASSERT_EQ(vt::velk_decode(data), "The first block of text.The second block.\n"
			"A stream of its own.\n");
	lt::ListedFile f("two.velk", data);
	const std::string cwd = f.dir.path();
	const std::string v = two_streams_head_v;

	const struct {
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{{"-l", "two.velk", "two.velk"}, two_streams_l},
		{{"-lv", "two.velk"}, v + two_streams_blocks_v},
		{{"-lvv", "two.velk"}, v + two_streams_blocks_vv},
		// The second report is the first's with "(2/2)"; then the totals.
		{{"-lvv", "two.velk", "two.velk"}, std::string(v).replace(10, 3, "1/2")
				+ two_streams_blocks_vv + "\n" + std::string(v).replace(10, 3, "2/2")
				+ two_streams_blocks_vv + two_streams_totals_vv},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		const vt::Result r = vt::run(vt::velk_run(c.args, cwd));
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.args[0] == "-lvv" ? vt::sandbox_line() : "");
		EXPECT_TRUE(r.exited(0));
	}
}

// All fixtures in one run: one heading, a row or report per file, and the
// totals; the files are left as they were.
TEST(ListReport, SeveralFilesWithTotals)
{
	vt::TempDir dir;
	std::vector<std::string> paths;
	for (const lt::Case &c : lt::cases()) {
		paths.push_back(dir.file(std::string(c.name) + ".velk"));
		vt::write_file(paths.back(), c.data);
	}
	const auto before = snapshot(dir.path());
	const std::vector<lt::Case> cs = lt::cases();

	for (int level = 0; level < 3; ++level) {
		SCOPED_TRACE("level " + std::to_string(level));
		std::vector<std::string> args = {level == 0 ? "-l" : level == 1 ? "-lv" : "-lvv"};
		args.insert(args.end(), paths.begin(), paths.end());
		const vt::Result r = lt::list(args);

		Sums sums;
		std::string expected = level == 0 ? heading : "";
		for (size_t n = 0; n < cs.size(); ++n) {
			lt::Index idx(cs[n].data);
			if (level == 0) {
				adv_report(cs[n].data, idx, false, &sums);
				expected += basic_row(idx, paths[n]);
			} else {
				expected += (n > 0 ? "\n" : "") + paths[n] + " ("
						+ std::to_string(n + 1) + "/"
						+ std::to_string(cs.size()) + ")\n"
						+ adv_report(cs[n].data, idx, level == 2, &sums);
			}
		}
		expected += level == 0 ? basic_totals(sums) : adv_totals(sums, level == 2);
		EXPECT_EQ(r.out, expected);
		EXPECT_EQ(r.err, level == 2 ? vt::sandbox_line() : "");
		EXPECT_TRUE(r.exited(0));
	}
	EXPECT_EQ(snapshot(dir.path()), before);
}

// Two files end the table with the plural form; the rule is 79 columns.
TEST(ListReport, TwoFilesTotalsLine)
{
	vt::TempDir dir;
	const std::string a = vt::velk_stream("", 6, LZMA_CHECK_CRC64);
	const std::string b = vt::velk_stream("", 6, LZMA_CHECK_CRC32) + vt::padding(4);
	vt::write_file(dir.file("a"), a);
	vt::write_file(dir.file("b"), b);
	const vt::Result r = lt::list({"-l", dir.file("a"), dir.file("b")});
	EXPECT_EQ(r.out, std::string(heading)
			+ "    1       0         32 B          0 B    ---  CRC64   " + dir.file("a") + "\n"
			+ "    1       0         36 B          0 B    ---  CRC32   " + dir.file("b") + "\n"
			+ std::string(79, '-') + "\n"
			+ "    2       0         68 B          0 B    ---  CRC32,CRC64 2 files\n");
	EXPECT_TRUE(r.exited(0));
}

// The heading comes just before the first file that is listed, never when
// none is; files that fail do not count in the totals.
TEST(ListReport, HeadingBeforeFirstListedFile)
{
	vt::TempDir dir;
	const std::string good = vt::velk_stream(vt::text_data(5000), 6, LZMA_CHECK_CRC32);
	vt::write_file(dir.file("good"), good);
	vt::write_file(dir.file("bad"), "not a container file at all");
	lt::Index idx(good);

	vt::Result r = lt::list({"-l", dir.file("missing"), dir.file("bad")});
	EXPECT_EQ(r.out, "");
	EXPECT_TRUE(r.exited(1));

	r = lt::list({"-l", dir.file("missing"), dir.file("bad"), dir.file("good")});
	EXPECT_EQ(r.out, heading + basic_row(idx, dir.file("good")));
	EXPECT_TRUE(r.exited(1));

	r = lt::list({"-l", dir.file("bad"), dir.file("good"), dir.file("missing"),
			dir.file("good")});
	Sums sums;
	adv_report(good, idx, false, &sums);
	adv_report(good, idx, false, &sums);
	EXPECT_EQ(r.out, heading + basic_row(idx, dir.file("good"))
			+ basic_row(idx, dir.file("good")) + basic_totals(sums));
	EXPECT_TRUE(r.exited(1));

	// One of two names failing leaves one file: no totals.
	r = lt::list({"-lv", dir.file("good"), dir.file("bad")});
	EXPECT_EQ(r.out, dir.file("good") + " (1/2)\n" + adv_report(good, idx, false, nullptr)
			+ "\n" + dir.file("bad") + " (2/2)\n");
	EXPECT_TRUE(r.exited(1));
}

// Ratios: nothing to compare with, more than 9.999 times the size, and
// exactly that.
TEST(ListReport, RatioLimits)
{
	struct {
		uint64_t file_size;
		uint64_t uncompressed;
		const char *ratio;
	} table[] = {
		{39996, 4000, "9.999"},
		{40000, 4000, "---"},
		{40000, 0, "---"},
		{4000, 40000, "0.100"},
	};
	for (const auto &t : table) {
		SCOPED_TRACE(t.file_size);
		// Aim the block size at the wanted file size.
		lzma_vli unpadded = t.file_size - 60;
		std::string data = lt::fake_stream({{unpadded, t.uncompressed}});
		unpadded += t.file_size - data.size();
		data = lt::fake_stream({{unpadded, t.uncompressed}});
		ASSERT_EQ(data.size(), t.file_size);

		lt::ListedFile f("f", data);
		const vt::Result r = lt::list({"-l", f.path});
		EXPECT_EQ(r.out, heading + lt::fmt("    1       1  %11s  %11s  %5s  CRC32   ",
				nice(t.file_size, false).c_str(), nice(t.uncompressed, false).c_str(),
				t.ratio) + f.path + "\n");
		EXPECT_TRUE(r.exited(0));
	}
}

// With -vv each block line shows the check as the number it stores: a CRC32
// or CRC64 of the block's data, not its bytes in file order.
TEST(ListReport, CheckValuesAreTheStoredNumbers)
{
	const std::string data = "hello, listing";
	struct {
		lzma_check check;
		std::string value;
	} table[] = {
		{LZMA_CHECK_CRC32, lt::fmt("%08x", lzma_crc32(lt::bytes(data), data.size(), 0))},
		{LZMA_CHECK_CRC64, lt::fmt("%016" PRIx64, lzma_crc64(lt::bytes(data), data.size(), 0))},
		{LZMA_CHECK_NONE, "---     "},
	};
	for (const auto &t : table) {
		lt::ListedFile f("f", lt::stream_of_blocks({data}, t.check));
		const vt::Result r = lt::list({"-lvv", f.path});
		EXPECT_NE(r.out.find("  " + std::string(lt::check_name(t.check)) + " "),
				std::string::npos);
		EXPECT_NE(r.out.find(" " + t.value + "  "), std::string::npos) << r.out;
	}
}

// Locales with grouping: numbers get separators, sizes a local decimal
// point, cells still line up; a UTF-8 file name is printed as given. Only
// numbers and widths follow the locale, so the texts are the English ones
// whatever catalog the machine has installed.
TEST(ListLocale, SeparatorsAndUtf8Name)
{
	const std::string data = vt::velk_blocks(std::string(2000000, 'z'), 1500000,
			LZMA_CHECK_CRC64, true);
	lt::Index idx(data);
	const uint64_t fs = lzma_index_file_size(idx.get());
	lzma_index_iter it;
	lzma_index_iter_init(&it, idx.get());
	ASSERT_FALSE(lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK));
	ASSERT_FALSE(lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK));
	ASSERT_LT(fs, 1000u);
	const std::string r2 = ratio(fs, 2000000);

	struct {
		const char *locale;
		std::string row;
		std::string sizes;
		std::string block2;
	} table[] = {
		{"en_US.UTF-8",
			right(nice(fs, false), 11) + "  1,953.1 KiB  " + r2,
			"  Uncompressed size:  1,953.1 KiB (2,000,000 B)\n",
			right(lt::fmt("%" PRIu64, it.block.compressed_file_offset), 15)
				+ "       1,500,000"},
		{"de_DE.UTF-8",
			right(nice(fs, false), 11) + "  1.953,1 KiB  " + r2.substr(0, 1) + ","
				+ r2.substr(2),
			"  Uncompressed size:  1.953,1 KiB (2.000.000 B)\n",
			right(lt::fmt("%" PRIu64, it.block.compressed_file_offset), 15)
				+ "       1.500.000"},
	};
	for (const auto &t : table) {
		SCOPED_TRACE(t.locale);
		lt::ListedFile f("Größe €.velk", data);
		vt::Result r = lt::list({"-l", f.path}, t.locale);
		EXPECT_EQ(r.out, "Strms  Blocks   Compressed Uncompressed  Ratio  Check   Filename\n"
				"    1       2  " + t.row + "  CRC64   " + f.path + "\n");

		r = lt::list({"-lv", f.path}, t.locale);
		EXPECT_EQ(r.out.substr(0, f.path.size() + 7), f.path + " (1/1)\n");
		EXPECT_NE(r.out.find(t.sizes), std::string::npos) << r.out;
		EXPECT_NE(r.out.find(t.block2), std::string::npos) << r.out;
	}
}

} // namespace
