// --block-list: blocks end where the list says, in the chain each entry
// names, and the bytes are those of liblzma's threaded encoder driven the
// same way, for any thread count.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "fixtures.h"
#include "harness.h"
#include "probes.h"

namespace {

// Passes input along with the arguments; the error cases, which name a file instead, leave it
// empty.
vt::Result velk(const std::vector<std::string> &args, const std::string &input = "")
{
	vt::Run r = vt::velk_run(args);
	r.input = input;
	return vt::run(r);
}

// One element of a --block-list, written out by hand beside the option string in each case, so the
// two must change together. "1:50000" is {50000, 1}, and an element without a chain number gets
// chain 0.
struct Entry {
	uint64_t size;   // 0: no more ends
	unsigned chain;
};

// The chains of the table below: 0 the default preset, 1 to 3 as given by
// the --filtersN options of the cases.
struct Chains {
	// The filters in c point at these members, so a copied Chains would still refer to the
	// original's options.
	lzma_options_lzma p6, p1, p0;
	// Distance 2, as in --filters2=delta:dist=2.
	lzma_options_delta delta = {LZMA_DELTA_TYPE_BYTE, 2, 0, 0, 0, 0, nullptr, nullptr};
	// Room for two filters and the LZMA_VLI_UNKNOWN entry that ends a chain. Chains 0 and 3 need
	// only the first two places.
	lzma_filter c[4][3];

	Chains()
	{
		lzma_lzma_preset(&p6, 6);
		lzma_lzma_preset(&p1, 1);
		lzma_lzma_preset(&p0, 0);
		c[0][0] = {LZMA_FILTER_LZMA2, &p6};
		c[0][1] = {LZMA_VLI_UNKNOWN, nullptr};
		c[1][0] = {LZMA_FILTER_X86, nullptr};
		c[1][1] = {LZMA_FILTER_LZMA2, &p1};
		c[1][2] = {LZMA_VLI_UNKNOWN, nullptr};
		c[2][0] = {LZMA_FILTER_DELTA, &delta};
		c[2][1] = {LZMA_FILTER_LZMA2, &p0};
		c[2][2] = {LZMA_VLI_UNKNOWN, nullptr};
		c[3][0] = {LZMA_FILTER_LZMA2, &p0};
		c[3][1] = {LZMA_VLI_UNKNOWN, nullptr};
	}
};

// Must describe the same chains as c[1] to c[3] above, or the bytes compared will differ.
const char *const chain_options[] = {
	"--filters1=x86 lzma2:preset=1",
	"--filters2=delta:dist=2--lzma2:preset=0",
	"--filters3=0",
};

// What liblzma's threaded encoder writes when driven block by block: a
// barrier after each listed size (the last repeating, a final 0 ending the
// list), and the next entry's chain set before its first byte.
std::string drive_liblzma(const std::string &data, const std::vector<Entry> &list,
		uint64_t block_size, uint32_t threads)
{
	// Static because the encoder is given pointers into it; one set serves every call.
	static Chains chains;
	lzma_mt mt = {};
	mt.threads = threads;
	// With 0, liblzma derives the size from the first chain's dictionary.
	mt.block_size = block_size;
	mt.filters = chains.c[list[0].chain];
	mt.check = LZMA_CHECK_CRC64;
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_stream_encoder_mt(&strm, &mt), LZMA_OK);

	// The loop below never supplies more output space, so this buffer has to hold the whole
	// stream: 515536 bytes for an input of 300000. If it filled up, lzma_code would stop with an
	// error and fail the check on ret.
	std::string out(data.size() + data.size() / 2 + (64 << 10), '\0');
	strm.next_out = reinterpret_cast<uint8_t *>(out.data());
	strm.avail_out = out.size();
	const auto *in = reinterpret_cast<const uint8_t *>(data.data());
	size_t pos = 0, entry = 0;
	unsigned chain = list[0].chain;
	while (true) {
		const uint64_t size = list[entry].size;
		// An entry that reaches the end of the data finishes the stream at once, so no empty block
		// follows. With 120000 repeating over 300000 bytes, the third round starts at 240000 and
		// takes the remaining 60000.
		const bool last = size == 0 || pos + size >= data.size();
		strm.next_in = in + pos;
		strm.avail_in = last ? data.size() - pos : size;
		// A barrier ends the block without waiting for its output, unlike a full flush, so the
		// worker threads can run on.
		const lzma_action action = last ? LZMA_FINISH : LZMA_FULL_BARRIER;
		lzma_ret ret;
		// The action must stay the same until liblzma reports LZMA_STREAM_END, which here also
		// means that a barrier is complete, not only that the stream has ended.
		while ((ret = lzma_code(&strm, action)) == LZMA_OK)
			;
		EXPECT_EQ(ret, LZMA_STREAM_END);
		if (last || ret != LZMA_STREAM_END)
			break;
		pos += size;
		// Staying on the last index makes the last size repeat: 100000,50000 gives one block of
		// 100000 and four of 50000.
		entry = std::min(entry + 1, list.size() - 1);
		// The filters can be replaced here because the barrier has just closed the block and no
		// byte of the next has been given.
		if (list[entry].chain != chain) {
			chain = list[entry].chain;
			EXPECT_EQ(lzma_filters_update(&strm, chains.c[chain]), LZMA_OK);
		}
	}
	out.resize(strm.total_out);
	lzma_end(&strm);
	return out;
}

// Each block as its header records it, read back with liblzma.
struct Block {
	// Compared whole, so a filter in the wrong order counts as a difference.
	uint64_t uncompressed;
	std::vector<lzma_vli> filters;
	bool operator==(const Block &) const = default;
};

std::vector<Block> read_blocks(const std::string &file)
{
	std::vector<Block> blocks;
	vt::for_each_block_header(file, [&](const lzma_index_iter &iter, const lzma_block &block) {
		Block b{block.uncompressed_size, {}};
		// Only the filter ids are kept, so chains 0 and 3 look alike here; their differing presets
		// show only in the comparison of bytes.
		for (size_t i = 0; block.filters[i].id != LZMA_VLI_UNKNOWN; ++i)
			b.filters.push_back(block.filters[i].id);
		// Both sizes are optional in a block header. These checks fail if the header leaves them
		// out or disagrees with the index.
		EXPECT_EQ(block.uncompressed_size, iter.block.uncompressed_size);
		// The index's unpadded size covers header, data and check, so the other two are taken off.
		EXPECT_EQ(block.compressed_size, iter.block.unpadded_size - block.header_size
				- lzma_check_size(block.check));
		blocks.push_back(b);
	});
	return blocks;
}

const std::vector<lzma_vli> lzma2 = {LZMA_FILTER_LZMA2};
const std::vector<lzma_vli> x86 = {LZMA_FILTER_X86, LZMA_FILTER_LZMA2};
const std::vector<lzma_vli> delta = {LZMA_FILTER_DELTA, LZMA_FILTER_LZMA2};

TEST(BlockList, BlocksAndBytesAsListed)
{
	const std::string data = vt::text_data(300000, 9);
	const uint64_t mib = 1 << 20;
	const struct {
		const char *list;
		std::vector<std::string> more;   // --block-size, --filtersN
		std::vector<Entry> entries;
		// Set explicitly for the case that starts with chain 1: from 0, liblzma would work from
		// that chain's smaller dictionary instead of the 8 MiB one of preset 6.
		uint64_t block_size;             // as given to liblzma; 0: its own
		// A block size also cuts within an entry. 250000 with blocks of 100000 gives 100000,
		// 100000 and 50000, then the entry repeats for the last 50000.
		std::vector<Block> blocks;
	} cases[] = {
		{"100000,50000", {}, {{100000, 0}, {50000, 0}}, 0,
			{{100000, lzma2}, {50000, lzma2}, {50000, lzma2}, {50000, lzma2},
			 {50000, lzma2}}},
		{"120000", {}, {{120000, 0}}, 0,
			{{120000, lzma2}, {120000, lzma2}, {60000, lzma2}}},
		{"10KiB,0", {}, {{10240, 0}, {0, 0}}, 0,
			{{10240, lzma2}, {289760, lzma2}}},
		{"0", {}, {{0, 0}}, 0, {{300000, lzma2}}},
		{"300000", {}, {{300000, 0}}, 0, {{300000, lzma2}}},
		{"1,0", {"--block-size=100000"}, {{1, 0}, {0, 0}}, 100000,
			{{1, lzma2}, {100000, lzma2}, {100000, lzma2}, {99999, lzma2}}},
		{"250000", {"--block-size=100000"}, {{250000, 0}}, 100000,
			{{100000, lzma2}, {100000, lzma2}, {50000, lzma2}, {50000, lzma2}}},
		{"1:50000,2:100000,0:50000,3:0", {}, {{50000, 1}, {100000, 2}, {50000, 0}, {0, 3}},
			3 * (8 * mib), {{50000, x86}, {100000, delta}, {50000, lzma2}, {100000, lzma2}}},
		{"2:1000,2:2000,1:0", {"--block-size=64KiB"}, {{1000, 2}, {2000, 2}, {0, 1}}, 65536,
			{{1000, delta}, {2000, delta}, {65536, x86}, {65536, x86}, {65536, x86},
			 {65536, x86}, {34856, x86}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.list);
		std::vector<std::string> args = {"--block-list=" + std::string(c.list)};
		args.insert(args.end(), c.more.begin(), c.more.end());
		// Given in every case, so chains that are defined but not named must leave the output
		// unchanged.
		args.insert(args.end(), std::begin(chain_options), std::end(chain_options));
		const std::string want = drive_liblzma(data, c.entries, c.block_size, 1);

		// -T1 and -T4 give the same bytes, and so does no -T.
		for (const char *threads : {"-T1", "-T4", ""}) {
			SCOPED_TRACE(threads);
			std::vector<std::string> a = args;
			if (*threads != '\0')
				a.push_back(threads);
			const vt::Result r = velk(a, data);
			ASSERT_TRUE(r.exited(0)) << r.err;
			EXPECT_EQ(r.err, "");
			// Compared as a bool so that a failure prints the two sizes and not the binary data.
			EXPECT_TRUE(r.out == want) << r.out.size() << " " << want.size();
		}
		// Shows that the reference itself does not depend on the thread count.
		EXPECT_TRUE(drive_liblzma(data, c.entries, c.block_size, 4) == want);

		// The output of velk was found equal to want above, so this layout holds for it too.
		EXPECT_EQ(read_blocks(want), c.blocks);

		// Decoded in one thread and in several.
		for (const char *threads : {"-T1", "-T3", ""}) {
			SCOPED_TRACE(threads);
			std::vector<std::string> d = {"-d"};
			if (*threads != '\0')
				d.push_back(threads);
			const vt::Result r = velk(d, want);
			EXPECT_TRUE(r.exited(0)) << r.err;
			EXPECT_TRUE(r.out == data);
		}
	}
}

TEST(BlockList, Errors)
{
	vt::TempDir dir;
	vt::write_file(dir.file("a"), "data");
	const std::string suffixes = "velk: Valid suffixes are `KiB' (2^10), `MiB' (2^20), "
			"and `GiB' (2^30).\n";
	// Chain numbers go up to 9: 9:5 is a valid number that fails for want of --filters9, while
	// 10:5 is refused as a number.
	const struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{{"--block-list=1,0,2"}, "velk: 0 can only be used as the last element in --block-list\n"},
		{{"--block-list=0,0"}, "velk: 0 can only be used as the last element in --block-list\n"},
		{{"--block-list=1,10:5"}, "velk: 10:5: Invalid filter chain number\n"},
		{{"--block-list=:5"}, "velk: :5: Invalid filter chain number\n"},
		{{"--block-list=x:5"}, "velk: x:5: Invalid filter chain number\n"},
		{{"--block-list=2:5,1:5", "--filters2=lzma2"},
			"velk: The filter chain 1 used by --block-list is not specified with --filters1\n"},
		{{"--block-list=9:5"},
			"velk: The filter chain 9 used by --block-list is not specified with --filters9\n"},
		{{"--block-list=5MB2"}, "velk: MB2: Invalid multiplier suffix\n" + suffixes},
		{{"--block-list=1,,2"}, "velk: : Value is not a non-negative decimal integer\n"},
		{{"--block-list=1:-1"}, "velk: -1: Value is not a non-negative decimal integer\n"},
		{{"--block-list=1:5", "--filters1=lzma1"},
			"velk: LZMA1 cannot be used with the .velk format\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		std::vector<std::string> args = c.args;
		args.push_back(dir.file("a"));
		const vt::Result r = velk(args);
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(r.err, c.err);
		// A refused list must leave the source as it was and create no destination.
		EXPECT_EQ(vt::read_file(dir.file("a")), "data");
		EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	}
}

// The list is for compression to .velk only; elsewhere it is ignored with
// a warning. The last list wins, and a chain that no entry names is not
// looked at.
TEST(BlockList, WhereItApplies)
{
	const std::string data = vt::text_data(50000, 4);
	const std::string plain = vt::velk_stream(data, 6);
	const std::string ignored = "velk: --block-list is ignored unless compressing to "
			"the .velk format\n";
	const struct {
		std::vector<std::string> args;
		std::string input;
		// A warning gives 2, and -Q turns that into 0 while the message is still printed.
		int status;
		std::string err;
		// Empty means that the output is not compared, as for raw format and -t.
		std::string out;
	} cases[] = {
		{{"--format=lzma", "--block-list=100"}, data, 2, ignored, vt::lzma_alone(data, 6)},
		{{"--format=lzma", "--block-list=100", "-Q"}, data, 0, ignored, vt::lzma_alone(data, 6)},
		{{"--format=raw", "--block-list=100"}, data, 2, ignored
			+ "velk: Using a preset in raw mode is discouraged.\n"
			"velk: The exact options of the presets may vary between software versions.\n",
			""},
		{{"-d", "--block-list=100"}, plain, 2, ignored, data},
		{{"-t", "--block-list=1:100"}, plain, 2, ignored, ""},
		{{"--block-list=100", "--block-list=20000"}, data, 0, "",
			drive_liblzma(data, {{20000, 0}}, 0, 1)},
		{{"--block-list=30000", "--filters5=lzma1"}, data, 0, "",
			drive_liblzma(data, {{30000, 0}}, 0, 1)},
	};
	for (const auto &c : cases) {
		// Reads two arguments, so every case needs at least that many.
		SCOPED_TRACE(c.args[0] + " " + c.args[1]);
		const vt::Result r = velk(c.args, c.input);
		EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.err;
		EXPECT_EQ(r.err, c.err);
		if (!c.out.empty()) {
			EXPECT_TRUE(r.out == c.out) << r.out.size();
		}
	}
}

} // namespace
