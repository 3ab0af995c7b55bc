// Memory usage limits and the thread limit.

#include <algorithm>
#include <unistd.h>

#include <gtest/gtest.h>
#include <lzma.h>

#include "hardware.h"
#include "morlib.h"

namespace {

// Checks the memory and thread limits that the hardware module holds between calls. SetUp runs
// hardware_init before each test; the tests then set values and read them back. Where a test has a
// table of steps, each step starts from the state the last one left, so the order of rows matters.
// Expected values are worked out from what morlib reports about the machine.
class Hardware : public testing::Test {
protected:
	void SetUp() override
	{
		morlib_progname = "velk";
		hardware_init();
	}

	static uint64_t ram()
	{
		const uint64_t r = morlib_physmem();
		// A reported size of 0 is replaced by 128 MiB, so the percentages and the quarter checked
		// below still have a base.
		return r != 0 ? r : UINT64_C(128) << 20;
	}
};

TEST_F(Hardware, NoLimitsAfterInit)
{
	for (op_mode mode : {OP_COMPRESS, OP_DECOMPRESS, OP_TEST, OP_LIST})
		EXPECT_EQ(hardware_memlimit_get(mode), UINT64_MAX) << mode;
}

TEST_F(Hardware, LimitsAreSetPerModeAndLastOneWins)
{
	struct Step {
		uint64_t limit;
		bool compress, decompress, percent;
		uint64_t want_compress, want_decompress;  // UINT64_MAX: no limit
	};
	const uint64_t r = ram();
	// A row changes just the sides it flags: 33 percent for decompression leaves compression at
	// the 50 percent set before. A limit of 0 lifts the limit and reads back as UINT64_MAX.
	const Step steps[] = {
		{1000, true, false, false, 1000, UINT64_MAX},
		{2000, false, true, false, 1000, 2000},
		{50, true, true, true, r * 50 / 100, r * 50 / 100},
		{33, false, true, true, r * 50 / 100, r * 33 / 100},
		{100, true, false, true, r, r * 33 / 100},
		{1, true, true, false, 1, 1},
		{0, true, false, false, UINT64_MAX, 1},
		{0, true, true, false, UINT64_MAX, UINT64_MAX},
	};
	for (const Step &s : steps) {
		hardware_memlimit_set(s.limit, s.compress, s.decompress, s.percent);
		EXPECT_EQ(hardware_memlimit_get(OP_COMPRESS), s.want_compress) << s.limit;
		EXPECT_EQ(hardware_memlimit_get(OP_DECOMPRESS), s.want_decompress) << s.limit;
		EXPECT_EQ(hardware_memlimit_get(OP_TEST), s.want_decompress) << s.limit;
		EXPECT_EQ(hardware_memlimit_get(OP_LIST), s.want_decompress) << s.limit;
	}
}

TEST_F(Hardware, ThreadLimit)
{
	const uint32_t cores = std::max(morlib_cpucores(), 1u);
	EXPECT_EQ(hardware_threadlimit_get(), cores);
	hardware_threadlimit_set(5);
	EXPECT_EQ(hardware_threadlimit_get(), 5u);
	hardware_threadlimit_set(UINT32_MAX);
	EXPECT_EQ(hardware_threadlimit_get(), UINT32_MAX);
	hardware_threadlimit_set(0);
	EXPECT_EQ(hardware_threadlimit_get(), cores);
}

// Without -T everything runs in one thread; -T0 follows the machine.
TEST_F(Hardware, ThreadsAskedFor)
{
	const uint32_t all = std::max(morlib_cpucores(), 1u);
	const struct {
		// A row with -1 makes no call, so it has to stay first to see the starting state.
		int option;   // -1: no -T
		uint32_t threads;
		bool automatic;
	} steps[] = {
		{-1, 1, false},
		{0, all, true},
		{5, 5, false},
		{1, 1, false},
		{0, all, true},
	};
	for (const auto &s : steps) {
		if (s.option >= 0)
			hardware_threads_option(static_cast<uint32_t>(s.option));
		EXPECT_EQ(hardware_threads_get(), s.threads) << s.option;
		EXPECT_EQ(hardware_threads_automatic(), s.automatic) << s.option;
	}
	EXPECT_EQ(hardware_threading_memory(), ram() / 4);
}

} // namespace
