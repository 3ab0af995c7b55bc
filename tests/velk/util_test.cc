/*
 * Checks the option-number parser, the string copier and the empty filename check from util.h.
 * Accepted numbers are compared in the test process, while inputs that end the program run in
 * death-test children, whose exit status and stderr text are both checked. The parser cases sit in
 * tables, and the fixture sets the program name that starts each expected message.
 */
#include "util.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

#include "morlib.h"

namespace {

using vt::exactly;

class Util : public ::testing::Test {
protected:
	void SetUp() override
	{
		morlib_progname = "velk";
		// The threadsafe style starts the test binary afresh for each death test, so SetUp runs
		// again in the child and the program name is set there too.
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
	// "max" yields the upper limit passed in, so " max" with a limit of 7 gives 7. 17179869183 is
	// 2^34 - 1, the largest count of GiB that still fits in 64 bits.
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
	// A null text stands for the range message, which overflow shares: 17179869184G would be 2^64.
	// The limits apply after scaling, so "1k" becomes 1024 and exceeds 1000.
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
		// Range messages are built from the case's own limits; suffix errors are followed by a
		// second line listing the valid suffixes.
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
	// The locale changes only in the child, leaving later tests unaffected.
	EXPECT_EXIT({
		setlocale(LC_ALL, "en_US.UTF-8");
		str_to_uint64("memlimit", "5", 1000000, 2000000);
	}, ::testing::ExitedWithCode(1), exactly("velk: Value of the option "
			"`memlimit' must be in the range [1000000, 2000000]\n"));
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
	// Exit status 0 shows that the call returned true, since false would give 2.
	EXPECT_EXIT({
		const bool empty = is_empty_filename("");
		exit(empty ? 0 : 2);
	}, ::testing::ExitedWithCode(0), exactly("velk: Empty filename, skipping\n"));
}

} // namespace
