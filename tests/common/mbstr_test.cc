// Terminal columns and printf field widths of multibyte strings, and the
// printable form of names.

#include "morlib.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The printable form of names: for people, and for scripts (--robot),
// where only the control bytes go.
struct PrintableCase {
	const char *locale;   // LC_CTYPE
	const char *what;
	std::string name;
	std::string human;
	std::string robot;
};

const PrintableCase printable_cases[] = {
	{"C", "plain", "a b.txt", "a b.txt", "a b.txt"},
	{"C", "empty", "", "", ""},
	{"C", "escape sequence", "a\x1b[31mb", "a?[31mb", "a?[31mb"},
	{"C", "newline and tab", "a\nb\tc", "a?b?c", "a?b?c"},
	{"C", "DEL and a control byte", "\x7f" "a\x01", "?a?", "?a?"},
	{"C", "bytes above 127", "Gr\xc3\xb6\xc3\x9f" "e", "Gr????e", "Gr\xc3\xb6\xc3\x9f" "e"},
	{"en_US.UTF-8", "valid UTF-8", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac",
		"Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac"},
	{"en_US.UTF-8", "escape sequence", "\x1b]0;x\x07", "?]0;x?", "?]0;x?"},
	{"en_US.UTF-8", "invalid byte", "a\xff" "b", "a?b", "a\xff" "b"},
	{"en_US.UTF-8", "stray continuation byte", "\x82" "ab", "?ab", "\x82" "ab"},
	{"en_US.UTF-8", "truncated at the end", "ab\xe2\x82", "ab??", "ab\xe2\x82"},
	// The conversion starts afresh after each bad byte.
	{"en_US.UTF-8", "truncated before a valid character", "\xe2\x82\xc3\xb6", "??\xc3\xb6",
		"\xe2\x82\xc3\xb6"},
	// U+009B, which terminals may take for the start of a sequence: one
	// "?" for the character.
	{"en_US.UTF-8", "C1 control", "a\xc2\x9b" "31m", "a?31m", "a\xc2\x9b" "31m"},
};

TEST_F(MbstrTest, PrintableForm)
{
	for (const PrintableCase &c : printable_cases) {
		SCOPED_TRACE(std::string(c.locale) + ": " + c.what);
		ASSERT_NE(setlocale(LC_CTYPE, c.locale), nullptr) << "locale missing";
		for (const bool human : {true, false}) {
			const std::string &want = human ? c.human : c.robot;
			std::string buf = c.name;
			EXPECT_EQ(morlib_printable(buf.data(), buf.c_str(), human), want.size());
			EXPECT_EQ(std::string(buf.c_str()), want) << human;

			char *text = nullptr;
			size_t size = 0;
			FILE *stream = open_memstream(&text, &size);
			morlib_fputs_printable(c.name.c_str(), stream, human);
			fclose(stream);
			EXPECT_EQ(std::string(text, size), want) << human;
			free(text);
		}
	}
}

// Texts of any length come out whole: names longer than the pieces that
// the stream writer uses, and diagnostics longer than the line buffer.
TEST_F(MbstrTest, PrintableFormOfLongTexts)
{
	ASSERT_NE(setlocale(LC_CTYPE, "en_US.UTF-8"), nullptr);
	std::string name, human;
	for (int i = 0; i < 5000; ++i) {
		name += i % 7 == 0 ? "\n" : "\xc3\xb6";
		human += i % 7 == 0 ? "?" : "\xc3\xb6";
	}

	char *text = nullptr;
	size_t size = 0;
	FILE *stream = open_memstream(&text, &size);
	morlib_fputs_printable(name.c_str(), stream, true);
	morlib_fprintf_printable(stream, "%s: %s: %d", "velk", name.c_str(), 7);
	fclose(stream);
	EXPECT_EQ(std::string(text, size), human + "velk: " + human + ": 7");
	free(text);
}

} // namespace
