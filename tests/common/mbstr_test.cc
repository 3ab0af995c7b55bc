// Terminal columns and printf field widths of multibyte strings.

#include "morlib.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
	const char *locale;
	const char *what;
	const char *str;
	size_t width;     // SIZE_MAX: not a valid, printable string
	int columns;      // wanted columns for the field width
	int fw;
};

const Case cases[] = {
	{"C", "ASCII", "abc", 3, 6, 6},
	{"C", "ASCII, exact", "abc", 3, 3, 3},
	{"C", "ASCII, wider than wanted", "abcdef", 6, 3, 0},
	{"C", "empty", "", 0, 5, 5},
	{"C", "tab", "a\tb", SIZE_MAX, 6, -1},
	{"C", "byte above 127", "a\xe2\x82\xac", SIZE_MAX, 6, -1},
	{"en_US.UTF-8", "ASCII", "abc", 3, 6, 6},
	// Six columns in ten bytes: two euro signs of three bytes each.
	{"en_US.UTF-8", "multibyte", "a\xe2\x82\xac" "b\xe2\x82\xac" "cd", 6, 10, 14},
	{"en_US.UTF-8", "multibyte, exact", "a\xe2\x82\xac" "b\xe2\x82\xac" "cd", 6, 6, 10},
	{"en_US.UTF-8", "multibyte, wider than wanted", "a\xe2\x82\xac" "b\xe2\x82\xac" "cd", 6, 5, 0},
	{"en_US.UTF-8", "empty", "", 0, 5, 5},
	{"en_US.UTF-8", "tab", "a\tb", SIZE_MAX, 6, -1},
	{"en_US.UTF-8", "control character", "a\x01", SIZE_MAX, 6, -1},
	{"en_US.UTF-8", "invalid byte", "a\xff" "b", SIZE_MAX, 6, -1},
	{"en_US.UTF-8", "stray continuation byte", "\x82" "ab", SIZE_MAX, 6, -1},
	{"en_US.UTF-8", "truncated at the end", "ab\xe2\x82", SIZE_MAX, 6, -1},
	{"en_US.UTF-8", "truncated inside", "a\xe2\x82" "b", SIZE_MAX, 6, -1},
	// Two CJK characters of two columns each.
	{"en_US.UTF-8", "CJK", "\xe6\x97\xa5\xe6\x9c\xac", 4, 6, 8},
	// e followed by a combining acute accent.
	{"en_US.UTF-8", "combining mark", "e\xcc\x81" "x", 2, 4, 6},
	// A two-byte thousands separator of one column.
	{"en_US.UTF-8", "no-break space", "1\xc2\xa0" "234", 5, 8, 9},
};

class MbstrTest : public ::testing::Test {
protected:
	void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(MbstrTest, WidthAndFieldWidth)
{
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.locale) + ": " + c.what);
		ASSERT_NE(setlocale(LC_ALL, c.locale), nullptr) << "locale missing";

		size_t bytes = 12345;
		EXPECT_EQ(morlib_mbstr_width(c.str, &bytes), c.width);
		EXPECT_EQ(bytes, strlen(c.str));
		EXPECT_EQ(morlib_mbstr_width(c.str, nullptr), c.width);
		EXPECT_EQ(morlib_mbstr_fw(c.str, c.columns), c.fw);
	}
}

// The field width pads to exactly the wanted columns: printf counts bytes.
TEST_F(MbstrTest, FieldWidthPadsToColumns)
{
	ASSERT_NE(setlocale(LC_ALL, "en_US.UTF-8"), nullptr);
	const char *str = "\xe6\x97\xa5" "a\xe2\x82\xac";  // 2 + 1 + 1 columns
	char buf[64];
	snprintf(buf, sizeof(buf), "[%*s]", morlib_mbstr_fw(str, 10), str);
	EXPECT_EQ(morlib_mbstr_width(buf, nullptr), 12u);
	snprintf(buf, sizeof(buf), "[%-*s]", morlib_mbstr_fw(str, 7), str);
	EXPECT_STREQ(buf, "[\xe6\x97\xa5" "a\xe2\x82\xac   ]");
}

} // namespace
