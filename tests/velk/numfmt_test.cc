// Numbers as text: units, thousands grouping and the appending helper.

#include "numfmt.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using vt::exactly;

// Checks how numbers are turned into text: rounding up to MiB, plain and unit forms, and appending
// to a fixed buffer. One table of values serves two tests, one in the C locale and one with
// thousands grouping. The grouped run happens in a child process, so its setlocale call does not
// reach the other tests.
class NumFmt : public ::testing::Test {
protected:
	void SetUp() override
	{
		// This style starts the test program anew for the child instead of just forking. A plain
		// fork would inherit a grouping result already cached by an earlier test.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
	}
};

TEST_F(NumFmt, RoundUpToMib)
{
	// The last pair guards against overflow: adding 2^20 - 1 to UINT64_MAX before dividing would
	// wrap and give 0 instead of 2^44.
	const std::pair<uint64_t, uint64_t> cases[] = {
		{ 0, 0 }, { 1, 1 }, { 1 << 20, 1 }, { (1 << 20) + 1, 2 },
		{ (3 << 20) - 1, 3 }, { UINT64_MAX, UINT64_C(1) << 44 },
	};
	for (const auto &[n, mib] : cases)
		EXPECT_EQ(round_up_to_mib(n), mib) << n;
}

struct Nice {
	uint64_t value;
	// The unit does not go below this even for small values: 1000 bytes with UNIT_MIB is 0.0 MiB.
	size_unit min_unit;
	// Asks for the byte count in brackets, which small values still leave out: 10000 gets it, 123
	// shown as 0.1 KiB does not.
	bool with_bytes;
	const char *c_text;
	const char *en_text;
};

// Every caller passes UNIT_TIB as the largest unit.
const Nice nice_cases[] = {
	{ 0, UNIT_B, true, "0 B", "0 B" },
	{ 123, UNIT_B, true, "123 B", "123 B" },
	{ 9999, UNIT_B, true, "9999 B", "9,999 B" },
	{ 10000, UNIT_B, true, "9.8 KiB (10000 B)", "9.8 KiB (10,000 B)" },
	{ 10000, UNIT_B, false, "9.8 KiB", "9.8 KiB" },
	{ 0, UNIT_KIB, false, "0.0 KiB", "0.0 KiB" },
	{ 123, UNIT_KIB, true, "0.1 KiB", "0.1 KiB" },
	{ 1000, UNIT_MIB, false, "0.0 MiB", "0.0 MiB" },
	// 9999.9 KiB stays in KiB; a little more moves to MiB.
	{ 10239897, UNIT_B, false, "9999.9 KiB", "9,999.9 KiB" },
	{ 10239898, UNIT_B, false, "9.8 MiB", "9.8 MiB" },
	{ 10000 * UINT64_C(1024), UNIT_B, true, "9.8 MiB (10240000 B)",
		"9.8 MiB (10,240,000 B)" },
	{ UINT64_C(5) << 30, UNIT_B, false, "5120.0 MiB", "5,120.0 MiB" },
	{ UINT64_C(3) << 40, UNIT_B, false, "3072.0 GiB", "3,072.0 GiB" },
	{ UINT64_C(20000) << 40, UNIT_B, false, "20000.0 TiB", "20,000.0 TiB" },
	{ UINT64_MAX, UNIT_B, true, "16777216.0 TiB (18446744073709551615 B)",
		"16,777,216.0 TiB (18,446,744,073,709,551,615 B)" },
	{ 1 << 20, UNIT_GIB, false, "0.0 GiB", "0.0 GiB" },
};

TEST_F(NumFmt, NumberTextsInTheCLocale)
{
	EXPECT_STREQ(uint64_to_str(0).c_str(), "0");
	EXPECT_STREQ(uint64_to_str(1234567).c_str(), "1234567");
	EXPECT_STREQ(uint64_to_str(UINT64_MAX).c_str(), "18446744073709551615");
	for (const Nice &c : nice_cases)
		EXPECT_STREQ(uint64_to_nicestr(c.value, c.min_unit, UNIT_TIB,
				c.with_bytes).c_str(), c.c_text) << c.value;
}

// The grouping test runs once per process, after the locale is chosen, so
// the grouped texts are checked in a child of their own.
TEST_F(NumFmt, NumberTextsWithGrouping)
{
	// Failed expectations in the child would not be counted by the parent, so the block reports
	// through its exit status: 0 for success, 2 for wrong texts, 3 for a missing locale. Details
	// go to stderr, which the parent compares.
	EXPECT_EXIT({
		if (setlocale(LC_ALL, "en_US.UTF-8") == nullptr) {
			fprintf(stderr, "no locale\n");
			exit(3);
		}
		int bad = 0;
		num_text s = uint64_to_str(1234567);
		if (strcmp(s.c_str(), "1,234,567") != 0) {
			fprintf(stderr, "1234567 -> %s\n", s.c_str());
			++bad;
		}
		s = uint64_to_str(999);
		if (strcmp(s.c_str(), "999") != 0) {
			fprintf(stderr, "999 -> %s\n", s.c_str());
			++bad;
		}
		for (const Nice &c : nice_cases) {
			s = uint64_to_nicestr(c.value, c.min_unit, UNIT_TIB,
					c.with_bytes);
			if (strcmp(s.c_str(), c.en_text) != 0) {
				fprintf(stderr, "%llu -> %s\n",
						(unsigned long long)c.value,
						s.c_str());
				// Counting on instead of leaving at once lets one run list all the wrong texts.
				++bad;
			}
		}
		exit(bad == 0 ? 0 : 2);
	}, ::testing::ExitedWithCode(0), exactly(""));
}

// Texts are values: several of them stay apart in one message.
TEST_F(NumFmt, TextsKeepTheirValues)
{
	const num_text a = uint64_to_str(111);
	const num_text b = uint64_to_nicestr(20000, UNIT_B, UNIT_TIB, true);
	const num_text c = uint64_to_str(333);
	const num_text d = uint64_to_str(444);
	const num_text e = uint64_to_str(555);
	// The checks wait until all five texts exist; a buffer shared between calls would by now hold
	// a later number.
	EXPECT_STREQ(a.c_str(), "111");
	EXPECT_STREQ(b.c_str(), "19.5 KiB (20000 B)");
	EXPECT_STREQ(c.c_str(), "333");
	EXPECT_STREQ(d.c_str(), "444");
	EXPECT_STREQ(e.c_str(), "555");
}

TEST_F(NumFmt, MySnprintfStopsAtTheFirstPieceThatDoesNotFit)
{
	char buf[10];
	memset(buf, 'x', sizeof(buf));
	char *pos = buf;
	size_t left = sizeof(buf);

	my_snprintf(&pos, &left, "%s", "abc");
	EXPECT_EQ(pos, buf + 3);
	EXPECT_EQ(left, 7u);

	// Seven digits and the terminator need 8 bytes and 7 are left. Six digits are written, left
	// drops to 0 to mark the buffer as full, and pos stays where the cut piece began.
	my_snprintf(&pos, &left, "%d", 1234567);
	EXPECT_EQ(left, 0u);
	EXPECT_EQ(pos, buf + 3);
	EXPECT_STREQ(buf, "abc123456");

	// Even a piece that would have fitted is no longer appended.
	my_snprintf(&pos, &left, "%s", "");
	my_snprintf(&pos, &left, "%s", "z");
	EXPECT_STREQ(buf, "abc123456");
	EXPECT_EQ(left, 0u);

	// Three characters and the terminator fill this buffer exactly. That counts as fitting: left
	// is 1, the byte of the terminator, and not the 0 that marks a cut.
	char exact[4];
	pos = exact;
	left = sizeof(exact);
	my_snprintf(&pos, &left, "%s", "abc");
	EXPECT_STREQ(exact, "abc");
	EXPECT_EQ(left, 1u);
}

} // namespace
