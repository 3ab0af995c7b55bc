// The block headers at the start of a .velk file, and whether its blocks
// are worth threads.

#include <string>

#include <gtest/gtest.h>
#include <lzma.h>

#include "blockscan.h"
#include "fixtures.h"

namespace {

blockscan_result scan(const std::string &file, size_t first = 64 << 10)
{
	const std::string head = file.substr(0, first);
	return blockscan_read(reinterpret_cast<const uint8_t *>(head.data()), head.size());
}

TEST(Blockscan, ReadsTheHeadersInTheFirstBuffer)
{
	const std::string text = vt::text_data(1 << 20, 3);

	// Four blocks of 256 KiB, each header with its sizes: all of them lie
	// in the first 64 KiB of the file only when they compress well.
	const std::string four = vt::velk_blocks(text, 256 << 10);
	const blockscan_result all = scan(four, four.size());
	EXPECT_EQ(all.blocks, 4u);
	EXPECT_EQ(all.uncompressed, text.size());
	// All but the headers, checks, index and stream header and footer.
	EXPECT_LT(all.compressed, four.size());
	EXPECT_GT(all.compressed, four.size() - 200);
	EXPECT_FALSE(all.sizeless);

	// The first buffer shows the blocks whose headers start in it.
	const blockscan_result part = scan(four, 12 + 100);
	EXPECT_EQ(part.blocks, 1u);
	EXPECT_EQ(part.uncompressed, 256u << 10);

	// Without sizes in the headers nothing is counted.
	const blockscan_result none = scan(vt::velk_blocks(text, 256 << 10, LZMA_CHECK_CRC64,
			false));
	EXPECT_EQ(none.blocks, 0u);
	EXPECT_TRUE(none.sizeless);
	EXPECT_TRUE(scan(vt::velk_stream(text, 1)).sizeless);

	// Damaged or short input stops the walk without harm.
	std::string bad = four;
	bad[13] ^= 0x40;
	EXPECT_EQ(scan(bad).blocks, 0u);
	EXPECT_EQ(scan(four, 11).blocks, 0u);
	EXPECT_EQ(scan(four, 13).blocks, 0u);
	EXPECT_EQ(scan(vt::velk_stream("", 1)).blocks, 0u);
	EXPECT_EQ(scan(std::string(100, 'x')).blocks, 0u);
}

TEST(Blockscan, ThreadsPayForLargeCompressibleBlocks)
{
	const struct {
		const char *name;
		blockscan_result r;
		bool pays;
	} cases[] = {
		{"no block seen", {0, 0, 0, false}, false},
		{"one block without sizes", {0, 0, 0, true}, false},
		{"one-byte blocks", {2000, 60000, 2000, false}, false},
		{"4 KiB text blocks", {20, 20 * 2300, 20 * 4096, false}, false},
		{"64 KiB text blocks", {2, 2 * 31000, 2 * 65536, false}, true},
		{"16 KiB compressed of 32 KiB", {3, 3 * 16384, 3 * 32768, false}, true},
		{"3 MiB text block", {1, 1500000, 3 << 20, false}, true},
		{"1 MiB block of zeros", {1, 200, 1 << 20, false}, true},
		{"64 KiB zeros", {400, 400 * 60, 400 * 65536, false}, false},
		{"stored 64 KiB blocks", {1, 65574, 65536, false}, false},
		{"stored 4 MiB block", {1, (4 << 20) + 200, 4 << 20, false}, false},
		{"just compressible", {1, 7 * (1 << 20) / 8, 1 << 20, false}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(blockscan_threads_pay(c.r), c.pays);
	}
}

} // namespace
