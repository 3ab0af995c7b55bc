// velk --robot --list: the tab-separated lines for scripts at every
// verbosity, their fields and their number, and the totals line.

#include "list_fixtures.h"
#include "probe.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using lt::num;
using lt::ratio;

// Checks the tab-separated listing by building the expected text a second way and comparing it
// with the program's real output. For each file robot_lines reads the index through liblzma,
// writes the lines for the given level and adds the file to a shared Sums; totals_line then turns
// that Sums into the last line, so it must run after the files are added. Going the other way,
// split cuts real output back into fields, so tests can count them or pick one by position.
std::string join(const std::vector<std::string> &fields)
{
	std::string s;
	for (size_t i = 0; i < fields.size(); ++i)
		s += (i > 0 ? "\t" : "") + fields[i];
	return s + "\n";
}

std::vector<std::string> split(const std::string &line)
{
	std::vector<std::string> fields;
	size_t start = 0;
	while (true) {
		const size_t tab = line.find('\t', start);
		// On the last field tab is npos, so the length is huge and substr clamps it to the rest of
		// the line. Two tabs in a row give an empty field, and an empty line gives one empty
		// field, so callers may read element 0.
		fields.push_back(line.substr(start, tab - start));
		if (tab == std::string::npos)
			return fields;
		start = tab + 1;
	}
}

// The initial values are neutral for how each member is merged: 0 for additions, for the maximum
// in memory and for the OR in checks, true for the AND in sizes. A Sums that no file was added to
// therefore prints zeros and "yes".
struct Sums {
	uint64_t files = 0, streams = 0, blocks = 0, comp = 0, uncomp = 0;
	uint64_t padding = 0, memory = 0;
	uint32_t checks = 0;
	bool sizes = true;
};

// The lines of one file at level 0 (default), 1 (-v) or 2 (-vv).
std::string robot_lines(const std::string &name, const std::string &file,
		int level, Sums *sums)
{
	lt::Index idx(file);
	const lzma_index *i = idx.get();
	const uint64_t fs = lzma_index_file_size(i);
	const uint64_t us = lzma_index_uncompressed_size(i);
	std::string s = "name\t" + name + "\n";
	s += join({"file", num(lzma_index_stream_count(i)), num(lzma_index_block_count(i)),
			num(fs), num(us), ratio(fs, us),
			lt::check_list(lzma_index_checks(i), ","), num(idx.padding())});

	// Below level 2 no block is examined, so these keep their neutral values and leave the totals
	// unchanged. A file without blocks likewise gives a summary of 0 and "yes".
	uint64_t memory = 0;
	bool sizes = true;
	if (level >= 1) {
		lzma_index_iter it;
		lzma_index_iter_init(&it, i);
		// lzma_index_iter_next returns true when nothing is left, hence the negation.
		while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_STREAM))
			s += join({"stream", num(it.stream.number), num(it.stream.block_count),
					num(it.stream.compressed_offset),
					num(it.stream.uncompressed_offset),
					num(it.stream.compressed_size),
					num(it.stream.uncompressed_size),
					ratio(it.stream.compressed_size, it.stream.uncompressed_size),
					lt::check_name(it.stream.flags->check),
					num(it.stream.padding)});
		// The stream pass ran the iterator to its end, so it has to start over for the blocks.
		lzma_index_iter_init(&it, i);
		while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
			std::vector<std::string> f = {"block", num(it.stream.number),
					num(it.block.number_in_stream), num(it.block.number_in_file),
					num(it.block.compressed_file_offset),
					num(it.block.uncompressed_file_offset),
					num(it.block.total_size), num(it.block.uncompressed_size),
					ratio(it.block.total_size, it.block.uncompressed_size),
					lt::check_name(it.stream.flags->check)};
			if (level >= 2) {
				const lt::BlockDetails d = lt::block_details(file, it);
				memory = std::max(memory, d.memusage);
				// One block with flags other than "cu" turns the whole file to "no", and through
				// sums the totals too.
				sizes = sizes && d.flags == "cu";
				f.insert(f.end(), {d.check_value, num(d.header_size), d.flags,
						num(d.comp_size), num(d.memusage), d.filters});
			}
			s += join(f);
		}
	}
	// Printed even when the file has no blocks.
	if (level >= 2)
		s += join({"summary", num(memory), sizes ? "yes" : "no"});

	++sums->files;
	sums->streams += lzma_index_stream_count(i);
	sums->blocks += lzma_index_block_count(i);
	sums->comp += fs;
	sums->uncomp += us;
	sums->padding += idx.padding();
	// Checks are a bit mask, so a check used by several files is still listed once.
	sums->checks |= lzma_index_checks(i);
	sums->memory = std::max(sums->memory, memory);
	sums->sizes = sums->sizes && sizes;
	return s;
}

std::string totals_line(const Sums &t, int level)
{
	std::vector<std::string> f = {"totals", num(t.streams), num(t.blocks),
			num(t.comp), num(t.uncomp), ratio(t.comp, t.uncomp),
			lt::check_list(t.checks, ","), num(t.padding), num(t.files)};
	if (level >= 2)
		f.insert(f.end(), {num(t.memory), t.sizes ? "yes" : "no"});
	return join(f);
}

// Indexed by level.
const char *const level_flags[] = {"-l", "-lv", "-lvv"};

// Fields after the keyword, by keyword and level.
size_t field_count(const std::string &keyword, int level)
{
	if (keyword == "name")
		return 1;
	if (keyword == "file")
		return 7;
	if (keyword == "stream")
		return 9;
	if (keyword == "block")
		return level >= 2 ? 15 : 9;
	if (keyword == "summary")
		return 2;
	if (keyword == "totals")
		return level >= 2 ? 10 : 8;
	// Records a failure but lets the caller go on to the remaining lines.
	ADD_FAILURE() << "unknown keyword " << keyword;
	return 0;
}

// Every fixture in one run at each level, with C and German numbers (the
// ratio keeps its period): every line and the exact number of fields of
// each. That the lines do not follow the language either is shown with the
// staged catalog (install/Translated).
TEST(ListRobot, LinesAtEachVerbosity)
{
	vt::TempDir dir;
	const std::vector<lt::Case> cs = lt::cases();
	std::vector<std::string> paths;
	for (const lt::Case &c : cs) {
		paths.push_back(dir.file(c.name));
		vt::write_file(paths.back(), c.data);
	}

	for (const char *locale : {"C", "de_DE.UTF-8"}) {
		for (int level = 0; level < 3; ++level) {
			SCOPED_TRACE(std::string(locale) + " " + level_flags[level]);
			std::vector<std::string> args = {"--robot", level_flags[level]};
			args.insert(args.end(), paths.begin(), paths.end());
			const vt::Result r = lt::list(args, locale);

			// Fresh for each run, since the totals cover one command only.
			Sums sums;
			std::string expected;
			for (size_t n = 0; n < cs.size(); ++n)
				expected += robot_lines(paths[n], cs[n].data, level, &sums);
			expected += totals_line(sums, level);
			EXPECT_EQ(r.out, expected);
			EXPECT_EQ(r.err, level == 2 ? vt::sandbox_line() : "");
			EXPECT_TRUE(r.exited(0));

			std::istringstream lines(r.out);
			std::string line;
			while (std::getline(lines, line)) {
				const std::vector<std::string> f = split(line);
				// The keyword is not counted. These counts are a separate table, so a field added
				// to or dropped from both the program and robot_lines still fails here.
				EXPECT_EQ(f.size() - 1, field_count(f[0], level)) << line;
			}
		}
	}
}

// One file still ends with a totals line; with none listed it holds zeros,
// "---" and an empty check field.
TEST(ListRobot, TotalsForOneAndNoFile)
{
	const std::string data = vt::velk_stream(vt::text_data(3000), 6, LZMA_CHECK_NONE);
	lt::ListedFile f("one", data);
	Sums sums;
	// Kept in its own statement because it fills sums: inside the sum with totals_line the order
	// of the two calls would be unspecified, and the totals could be read too early.
	const std::string lines = robot_lines(f.path, data, 0, &sums);
	vt::Result r = lt::list({"--robot", "-l", f.path});
	EXPECT_EQ(r.out, lines + totals_line(sums, 0));

	r = lt::list({"--robot", "-l", f.path + ".missing"});
	// The two adjacent tabs after the ratio enclose the empty check field.
	EXPECT_EQ(r.out, "totals\t0\t0\t0\t0\t---\t\t0\t0\n");
	EXPECT_TRUE(r.exited(1));

	r = lt::list({"--robot", "-lvv", f.path + ".missing"});
	// Level 2 adds memory and sizes: "yes", because no block was there to say otherwise.
	EXPECT_EQ(r.out, "totals\t0\t0\t0\t0\t---\t\t0\t0\t0\tyes\n");
	EXPECT_TRUE(r.exited(1));
}

// The size flags of block headers and what they make of the summary.
TEST(ListRobot, SizeFlags)
{
	struct {
		const char *sizes;
		const char *summary;
	} table[] = {
		{"cu", "yes"}, {"c-", "no"}, {"-u", "no"}, {"--", "no"},
	};
	for (const auto &t : table) {
		SCOPED_TRACE(t.sizes);
		lt::ListedFile f("f", lt::stream_of_blocks({"abc", "defgh"},
				LZMA_CHECK_CRC32, {t.sizes}));
		const vt::Result r = lt::list({"--robot", "-lvv", f.path});
		std::istringstream lines(r.out);
		std::string line;
		// Counted so that output without block lines cannot pass by skipping the comparisons.
		int blocks = 0;
		while (std::getline(lines, line)) {
			const std::vector<std::string> fl = split(line);
			if (fl[0] == "block") {
				++blocks;
				// Field 0 is the keyword, 1 to 9 are the ones present from level 1, then come
				// check value, header size and, at 12, the flags.
				EXPECT_EQ(fl[12], t.sizes);
			} else if (fl[0] == "summary") {
				EXPECT_EQ(fl[2], t.summary);
			} else if (fl[0] == "totals") {
				// Keyword, eight common fields, memory at 9, sizes at 10.
				EXPECT_EQ(fl[10], t.summary);
			}
		}
		EXPECT_EQ(blocks, 2);
	}
}

// Memory needed for a file is the largest of its blocks, and of the files
// for the totals, never a sum.
TEST(ListRobot, MemoryNeededIsTheLargest)
{
	lzma_options_lzma opt;
	// Fills in the remaining encoder options; only the dictionary is then raised, to 32 MiB.
	lzma_lzma_preset(&opt, 1);
	opt.dict_size = 32u << 20;
	// The array holds a pointer to opt, which must outlive it, and the LZMA_VLI_UNKNOWN entry ends
	// the chain.
	const lzma_filter big[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	const std::string small_blocks = lt::stream_of_blocks({"a", "b", "c"}, LZMA_CHECK_CRC32);
	// The large block sits in the middle stream, so taking the first or the last block's value
	// would fail as well as adding them up.
	const std::string data = small_blocks + lt::stream_of_blocks({"d"}, LZMA_CHECK_CRC32,
			{}, big) + small_blocks;
	lt::ListedFile f("f", data);
	const uint64_t want = lzma_raw_decoder_memusage(big);
	// Listing the same file twice would double the figure in the totals if it were summed.
	const vt::Result r = lt::list({"--robot", "-lvv", f.path, f.path});
	EXPECT_NE(r.out.find("\nsummary\t" + num(want) + "\tyes\n"), std::string::npos) << r.out;
	// The leading 2 is the number of files, which ties the match to the totals line.
	EXPECT_NE(r.out.find("\t2\t" + num(want) + "\tyes\n"), std::string::npos) << r.out;
}

} // namespace
