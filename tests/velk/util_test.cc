#include "numfmt.h"
#include "util.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "morlib.h"

namespace {

// A regular expression that matches exactly the given text.
std::string exactly(const std::string &text)
{
	std::string re = "^";
	for (char c : text) {
		if (strchr("\\^$.|?*+()[]{}", c) != nullptr)
			re += '\\';
		re += c;
	}
	return re + "$";
}

class Util : public ::testing::Test {
protected:
	void SetUp() override
	{
		morlib_progname = "velk";
		GTEST_FLAG_SET(death_test_style, "threadsafe");
	}
};

struct Accepted {
	const char *value;
	uint64_t min, max;
	uint64_t expected;
};

TEST_F(Util, StrToUint64Accepts)
{
	const Accepted cases[] = {
		{ "0", 0, 10, 0 },
		{ "  \t42", 0, 100, 42 },
		{ "max", 0, UINT64_MAX, UINT64_MAX },
		{ "max", 1, 100, 100 },
		{ " max", 0, 7, 7 },
		{ "1KiB", 0, UINT64_MAX, 1024 },
		{ "1Ki", 0, UINT64_MAX, 1024 },
		{ "1KB", 0, UINT64_MAX, 1024 },
		{ "1k", 0, UINT64_MAX, 1024 },
		{ "1K", 0, UINT64_MAX, 1024 },
		{ "2MiB", 0, UINT64_MAX, 2 << 20 },
		{ "3m", 0, UINT64_MAX, 3 << 20 },
		{ "1GB", 0, UINT64_MAX, 1 << 30 },
		{ "5g", 0, UINT64_MAX, UINT64_C(5) << 30 },
		{ "0010", 0, 10, 10 },
		{ "18446744073709551615", 0, UINT64_MAX, UINT64_MAX },
		{ "17179869183G", 0, UINT64_MAX, UINT64_C(17179869183) << 30 },
		{ "100", 1, 100, 100 },
	};
	for (const Accepted &c : cases)
		EXPECT_EQ(str_to_uint64("opt", c.value, c.min, c.max), c.expected)
				<< c.value;
}

struct Rejected {
	const char *value;
	uint64_t min, max;
	const char *stderr_text;
};

TEST_F(Util, StrToUint64RejectsWithExactMessages)
{
	const std::string suffixes = "velk: Valid suffixes are `KiB' (2^10), "
			"`MiB' (2^20), and `GiB' (2^30).\n";
	const std::string range = "velk: Value of the option `opt' must be in "
			"the range ";
	const Rejected cases[] = {
		{ "", 0, 10, "velk: : Value is not a non-negative decimal integer\n" },
		{ "-1", 0, 10, "velk: -1: Value is not a non-negative decimal integer\n" },
		{ "  x5", 0, 10, "velk: x5: Value is not a non-negative decimal integer\n" },
		{ "MAX", 0, 10, "velk: MAX: Value is not a non-negative decimal integer\n" },
		// The suffix is everything after the digits, here one blank.
		{ "42 ", 0, 100, "velk:  : Invalid multiplier suffix\n" },
		{ "1kib", 0, UINT64_MAX, "velk: kib: Invalid multiplier suffix\n" },
		{ "1KIB", 0, UINT64_MAX, "velk: KIB: Invalid multiplier suffix\n" },
		{ "1T", 0, UINT64_MAX, "velk: T: Invalid multiplier suffix\n" },
		{ "1Kib", 0, UINT64_MAX, "velk: Kib: Invalid multiplier suffix\n" },
		{ "1MiBs", 0, UINT64_MAX, "velk: MiBs: Invalid multiplier suffix\n" },
		{ "18446744073709551616", 0, UINT64_MAX, nullptr },
		{ "99999999999999999999", 0, UINT64_MAX, nullptr },
		{ "17179869184G", 0, UINT64_MAX, nullptr },
		{ "101", 1, 100, nullptr },
		{ "0", 1, 100, nullptr },
		{ "1k", 0, 1000, nullptr },
	};
	for (const Rejected &c : cases) {
		std::string text;
		if (c.stderr_text == nullptr)
			text = range + "[" + std::to_string(c.min) + ", "
					+ std::to_string(c.max) + "]\n";
		else if (strstr(c.stderr_text, "suffix") != nullptr)
			text = c.stderr_text + suffixes;
		else
			text = c.stderr_text;
		EXPECT_EXIT(str_to_uint64("opt", c.value, c.min, c.max),
				::testing::ExitedWithCode(1), exactly(text))
				<< c.value;
	}
}

// The range is told in plain digits, whatever the locale groups.
TEST_F(Util, RangeMessageHasNoGrouping)
{
	EXPECT_EXIT({
		setlocale(LC_ALL, "en_US.UTF-8");
		str_to_uint64("memlimit", "5", 1000000, 2000000);
	}, ::testing::ExitedWithCode(1), exactly("velk: Value of the option "
			"`memlimit' must be in the range [1000000, 2000000]\n"));
}

TEST_F(Util, RoundUpToMib)
{
	const std::pair<uint64_t, uint64_t> cases[] = {
		{ 0, 0 }, { 1, 1 }, { 1 << 20, 1 }, { (1 << 20) + 1, 2 },
		{ (3 << 20) - 1, 3 }, { UINT64_MAX, UINT64_C(1) << 44 },
	};
	for (const auto &[n, mib] : cases)
		EXPECT_EQ(round_up_to_mib(n), mib) << n;
}

struct Nice {
	uint64_t value;
	size_unit min_unit;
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

TEST_F(Util, NumberTextsInTheCLocale)
{
	EXPECT_STREQ(uint64_to_str(0, 0), "0");
	EXPECT_STREQ(uint64_to_str(1234567, 0), "1234567");
	EXPECT_STREQ(uint64_to_str(UINT64_MAX, 3), "18446744073709551615");
	for (const Nice &c : nice_cases)
		EXPECT_STREQ(uint64_to_nicestr(c.value, c.min_unit, UNIT_TIB,
				c.with_bytes, 2), c.c_text) << c.value;
}

// The grouping test runs once per process, after the locale is chosen, so
// the grouped texts are checked in a child of their own.
TEST_F(Util, NumberTextsWithGrouping)
{
	EXPECT_EXIT({
		if (setlocale(LC_ALL, "en_US.UTF-8") == nullptr) {
			fprintf(stderr, "no locale\n");
			exit(3);
		}
		int bad = 0;
		const char *s = uint64_to_str(1234567, 0);
		if (strcmp(s, "1,234,567") != 0) {
			fprintf(stderr, "1234567 -> %s\n", s);
			++bad;
		}
		s = uint64_to_str(999, 1);
		if (strcmp(s, "999") != 0) {
			fprintf(stderr, "999 -> %s\n", s);
			++bad;
		}
		for (const Nice &c : nice_cases) {
			s = uint64_to_nicestr(c.value, c.min_unit, UNIT_TIB,
					c.with_bytes, 3);
			if (strcmp(s, c.en_text) != 0) {
				fprintf(stderr, "%llu -> %s\n",
						(unsigned long long)c.value, s);
				++bad;
			}
		}
		exit(bad == 0 ? 0 : 2);
	}, ::testing::ExitedWithCode(0), exactly(""));
}

TEST_F(Util, SlotsKeepTheirTexts)
{
	const char *a = uint64_to_str(111, 0);
	const char *b = uint64_to_nicestr(20000, UNIT_B, UNIT_TIB, true, 1);
	const char *c = uint64_to_str(333, 2);
	const char *d = uint64_to_str(444, 3);
	EXPECT_STREQ(a, "111");
	EXPECT_STREQ(b, "19.5 KiB (20000 B)");
	EXPECT_STREQ(c, "333");
	EXPECT_STREQ(d, "444");

	const char *again = uint64_to_str(555, 0);
	EXPECT_EQ(again, a);
	EXPECT_STREQ(a, "555");
	EXPECT_STREQ(b, "19.5 KiB (20000 B)");
}

TEST_F(Util, MySnprintfStopsAtTheFirstPieceThatDoesNotFit)
{
	char buf[10];
	memset(buf, 'x', sizeof(buf));
	char *pos = buf;
	size_t left = sizeof(buf);

	my_snprintf(&pos, &left, "%s", "abc");
	EXPECT_EQ(pos, buf + 3);
	EXPECT_EQ(left, 7u);

	my_snprintf(&pos, &left, "%d", 1234567);
	EXPECT_EQ(left, 0u);
	EXPECT_EQ(pos, buf + 3);
	EXPECT_STREQ(buf, "abc123456");

	// Even a piece that would have fitted is no longer appended.
	my_snprintf(&pos, &left, "%s", "");
	my_snprintf(&pos, &left, "%s", "z");
	EXPECT_STREQ(buf, "abc123456");
	EXPECT_EQ(left, 0u);

	char exact[4];
	pos = exact;
	left = sizeof(exact);
	my_snprintf(&pos, &left, "%s", "abc");
	EXPECT_STREQ(exact, "abc");
	EXPECT_EQ(left, 1u);
}

TEST_F(Util, XstrdupCopies)
{
	const char original[] = "some name";
	char *copy = xstrdup(original);
	EXPECT_NE(copy, original);
	EXPECT_STREQ(copy, original);
	free(copy);
}

TEST_F(Util, EmptyFilenameIsReported)
{
	EXPECT_FALSE(is_empty_filename("a"));
	EXPECT_EXIT({
		const bool empty = is_empty_filename("");
		exit(empty ? 0 : 2);
	}, ::testing::ExitedWithCode(0), exactly("velk: Empty filename, skipping\n"));
}

} // namespace
