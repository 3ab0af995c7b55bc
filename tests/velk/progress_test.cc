// The columns of the progress line. Run in the C locale (no grouping, '.'
// decimals).

#include "progress.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr uint64_t GiB = 1024 * MiB;
constexpr uint64_t second = 1000000;

TEST(ProgressColumns, Percentage)
{
	struct Case { uint64_t in_pos, expected; const char *text; };
	const std::vector<Case> cases = {
		{0, 0, "--- %"},            // size unknown
		{12345, 0, "--- %"},
		{101, 100, "--- %"},        // grown past the expected size
		{0, 100, "0.0 %"},
		{1, 3, "33.3 %"},
		{999, 1000, "99.8 %"},
		{100, 100, "99.9 %"},       // never 100 while running
		{UINT64_MAX, UINT64_MAX, "99.9 %"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(progress_percentage(c.in_pos, c.expected), c.text)
				<< c.in_pos << " of " << c.expected;
}

TEST(ProgressColumns, Sizes)
{
	struct Case { uint64_t compressed, uncompressed; bool final; const char *text; };
	const std::vector<Case> cases = {
		// While running, MiB at least.
		{0, 0, false, "0.0 MiB / 0.0 MiB > 9.999"},
		{1000, 0, false, "0.0 MiB / 0.0 MiB > 9.999"},
		{MiB, 4 * MiB, false, "1.0 MiB / 4.0 MiB = 0.250"},
		{5 * GiB, 10 * GiB, false, "5120.0 MiB / 10.0 GiB = 0.500"},
		// The final line goes down to bytes.
		{123, 1000, true, "123 B / 1000 B = 0.123"},
		{20000, 10000, true, "19.5 KiB / 9.8 KiB = 2.000"},
		{99990, 10000, true, "97.6 KiB / 9.8 KiB = 9.999"},
		{100000, 10000, true, "97.7 KiB / 9.8 KiB > 9.999"},
		{0, 0, true, "0 B / 0 B > 9.999"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(progress_sizes(c.compressed, c.uncompressed, c.final), c.text)
				<< c.compressed << " / " << c.uncompressed;
}

TEST(ProgressColumns, Speed)
{
	// Over 10 s, uncompressed / 10240 is the speed in KiB/s.
	const uint64_t ten = 10 * second;
	struct Case { uint64_t uncompressed, elapsed; const char *text; };
	const std::vector<Case> cases = {
		{GiB, 3 * second - 1, ""},   // too early
		{0, 3 * second, "0.0 KiB/s"},
		{5 * 3072, 3 * second, "5.0 KiB/s"},
		{99 * KiB, ten, "9.9 KiB/s"},
		{99 * KiB + 1, ten, "10 KiB/s"},
		{999 * 10240, ten, "999 KiB/s"},
		{1000 * 10240, ten, "1.0 MiB/s"},
		{50 * MiB * 10, ten, "50 MiB/s"},
		{5 * GiB * 10, ten, "5.0 GiB/s"},
		{999 * GiB * 10, ten, "999 GiB/s"},
		{1000 * GiB * 10, ten, ""},   // beyond the last unit
	};
	for (const Case &c : cases)
		EXPECT_STREQ(progress_speed(c.uncompressed, c.elapsed), c.text)
				<< c.uncompressed << " in " << c.elapsed;
}

TEST(ProgressColumns, Elapsed)
{
	struct Case { uint64_t elapsed; const char *text; };
	const std::vector<Case> cases = {
		{0, ""},
		{second - 1, ""},
		{second, "0:01"},
		{60 * second - 1, "0:59"},
		{60 * second, "1:00"},
		{3599 * second, "59:59"},
		{3600 * second, "1:00:00"},
		{(10 * 3600 + 5 * 60 + 7) * second, "10:05:07"},
		{35999999 * second, "9999:59:59"},
		{36000000 * second, ""},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(progress_time(c.elapsed), c.text) << c.elapsed;
}

TEST(ProgressColumns, RemainingTimeAtEveryBound)
{
	// 8 MiB read in 8 s: each further MiB is one second of estimate.
	const uint64_t in_pos = 8 * MiB;
	const uint64_t elapsed = 8 * second;
	struct Case { uint64_t seconds; const char *text; };
	const std::vector<Case> cases = {
		{0, "1 s"},   // done, but never shown as 0
		{1, "1 s"},
		{10, "10 s"},
		{11, "15 s"},
		{50, "50 s"},
		{51, "1 min 0 s"},
		{590, "9 min 50 s"},
		{591, "10 min"},
		{3540, "59 min"},
		{3541, "1 h 0 min"},
		{35400, "9 h 50 min"},
		{35401, "10 h"},
		{82800, "23 h"},
		{82801, "1 d 0 h"},
		{860400, "9 d 23 h"},
		{860401, "10 d"},
		{86313600, "999 d"},
		{86313601, ""},
		{uint64_t(1) << 33, ""},   // beyond 32 bits
	};
	for (const Case &c : cases)
		EXPECT_STREQ(progress_remaining(in_pos, in_pos + c.seconds * MiB, elapsed),
				c.text) << c.seconds << " s";
}

TEST(ProgressColumns, RemainingTimeNeedsEnoughData)
{
	struct Case { uint64_t in_pos, expected, elapsed; const char *text; };
	const std::vector<Case> cases = {
		{MiB, 0, 10 * second, ""},              // size unknown
		{2 * MiB, MiB, 10 * second, ""},        // past the expected size
		{512 * KiB - 1, MiB, 10 * second, ""},  // too little read
		{MiB, 2 * MiB, 8 * second - 1, ""},     // too early
		{512 * KiB, MiB, 8 * second, "8 s"},    // just enough of both
	};
	for (const Case &c : cases)
		EXPECT_STREQ(progress_remaining(c.in_pos, c.expected, c.elapsed), c.text)
				<< c.in_pos << " of " << c.expected << " after " << c.elapsed;
}

} // namespace
