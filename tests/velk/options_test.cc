// Filter option strings into liblzma options records.

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "morlib.h"
#include "options.h"

namespace {

using testing::ExitedWithCode;

// Checks the parsers that turn option strings into liblzma records for LZMA, delta and branch
// filters. Good strings are parsed in the test process, and the returned record is compared and
// then freed by the test. Bad strings make the parser exit, so each runs in a child process whose
// status and error text are checked. SetUp sets the program name that begins those messages and
// picks the death test style that starts the program anew.
class Options : public testing::Test {
protected:
	void SetUp() override
	{
		morlib_progname = "velk";
		GTEST_FLAG_SET(death_test_style, "threadsafe");
	}
};

lzma_options_lzma preset(uint32_t level)
{
	lzma_options_lzma opt;
	// Clears the reserved members too, which the preset need not set, so the returned copy holds
	// no leftover stack bytes.
	memset(&opt, 0, sizeof(opt));
	EXPECT_FALSE(lzma_lzma_preset(&opt, level));
	return opt;
}

// Goes field by field because the structure also has reserved members and may have padding, which
// a memcmp would compare as well.
void expect_lzma_eq(const lzma_options_lzma &got, const lzma_options_lzma &want)
{
	EXPECT_EQ(got.dict_size, want.dict_size);
	EXPECT_EQ(got.preset_dict, want.preset_dict);
	EXPECT_EQ(got.lc, want.lc);
	EXPECT_EQ(got.lp, want.lp);
	EXPECT_EQ(got.pb, want.pb);
	EXPECT_EQ(got.mode, want.mode);
	EXPECT_EQ(got.nice_len, want.nice_len);
	EXPECT_EQ(got.mf, want.mf);
	EXPECT_EQ(got.depth, want.depth);
}

TEST_F(Options, LzmaStringsGiveTheseRecords)
{
	struct Case {
		const char *str;
		// Edits the expected record in the order the string is read, so a row can show what a
		// later option does to an earlier one.
		std::function<void(lzma_options_lzma &)> want;  // applied to preset 6
	};
	// Options apply from left to right and the last one wins. A preset replaces the whole record,
	// so dict=32MiB before preset=9 is lost, while after preset=9e it stays. Empty pieces between
	// commas are skipped, and a null or empty string leaves preset 6 as it is. Several rows sit
	// right on a limit, such as lc=4 with lp=0, or bt2 with nice=2.
	const Case cases[] = {
		{nullptr, [](lzma_options_lzma &) {}},
		{"", [](lzma_options_lzma &) {}},
		{",,dict=1MiB,,", [](lzma_options_lzma &o) { o.dict_size = 1 << 20; }},
		{"preset=9e,dict=32MiB", [](lzma_options_lzma &o) {
			o = preset(9 | LZMA_PRESET_EXTREME);
			o.dict_size = 32 << 20;
		}},
		{"dict=32MiB,preset=9", [](lzma_options_lzma &o) { o = preset(9); }},
		{"preset=0", [](lzma_options_lzma &o) { o = preset(0); }},
		{"lc=1,lc=2", [](lzma_options_lzma &o) { o.lc = 2; }},
		{"lc=4,lp=0", [](lzma_options_lzma &o) { o.lc = 4; o.lp = 0; }},
		{"lc=0,lp=4,pb=0", [](lzma_options_lzma &o) { o.lc = 0; o.lp = 4; o.pb = 0; }},
		{"mf=bt2,nice=2", [](lzma_options_lzma &o) { o.mf = LZMA_MF_BT2; o.nice_len = 2; }},
		{"mf=hc3,nice=3", [](lzma_options_lzma &o) { o.mf = LZMA_MF_HC3; o.nice_len = 3; }},
		{"mode=fast,mf=hc4,nice=273,depth=4294967295", [](lzma_options_lzma &o) {
			o.mode = LZMA_MODE_FAST;
			o.mf = LZMA_MF_HC4;
			o.nice_len = 273;
			o.depth = UINT32_MAX;
		}},
		{"mode=normal,mf=bt3,depth=0", [](lzma_options_lzma &o) {
			o.mode = LZMA_MODE_NORMAL;
			o.mf = LZMA_MF_BT3;
			o.depth = 0;
		}},
		{"mf=bt4", [](lzma_options_lzma &o) { o.mf = LZMA_MF_BT4; }},
		{"dict=4KiB", [](lzma_options_lzma &o) { o.dict_size = 4096; }},
		{"dict=1536MiB", [](lzma_options_lzma &o) { o.dict_size = 1536u << 20; }},
		{"dict=max", [](lzma_options_lzma &o) { o.dict_size = 1536u << 20; }},
		{"dict=12345", [](lzma_options_lzma &o) { o.dict_size = 12345; }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.str != nullptr ? c.str : "(null)");
		lzma_options_lzma want = preset(6);
		c.want(want);
		lzma_options_lzma *got = options_lzma(c.str);
		expect_lzma_eq(*got, want);
		// The caller owns the record and has to release it with free, not delete.
		free(got);
	}
}

TEST_F(Options, DeltaAndBranchRecords)
{
	struct DeltaCase {
		const char *str;
		uint32_t dist;
	};
	// With no string or an empty one the distance is 1. The values 1 and 256 are the two ends of
	// the accepted range.
	for (const DeltaCase &c : {DeltaCase{nullptr, 1}, DeltaCase{"", 1},
			DeltaCase{"dist=256", 256}, DeltaCase{"dist=1", 1},
			DeltaCase{"dist=7,,", 7}}) {
		SCOPED_TRACE(c.str != nullptr ? c.str : "(null)");
		lzma_options_delta *got = options_delta(c.str);
		EXPECT_EQ(got->type, LZMA_DELTA_TYPE_BYTE);
		EXPECT_EQ(got->dist, c.dist);
		free(got);
	}

	struct BcjCase {
		const char *str;
		uint32_t start;
	};
	// These filters accept any 32-bit start offset, aligned or not: 4294967295 passes here but is
	// refused for ARM64.
	for (const BcjCase &c : {BcjCase{nullptr, 0}, BcjCase{"start=4096", 4096},
			BcjCase{"start=4294967295", UINT32_MAX}, BcjCase{"start=1KiB", 1024}}) {
		SCOPED_TRACE(c.str != nullptr ? c.str : "(null)");
		lzma_options_bcj *got = options_bcj(c.str);
		EXPECT_EQ(got->start_offset, c.start);
		free(got);
	}

	// ARM64 takes multiples of 4 only.
	for (const BcjCase &c : {BcjCase{nullptr, 0}, BcjCase{"", 0}, BcjCase{"start=4", 4},
			BcjCase{"start=1KiB", 1024}, BcjCase{"start=4294967292", 4294967292u}}) {
		SCOPED_TRACE(c.str != nullptr ? c.str : "(null)");
		// The last row, 4294967292, is 2^32 - 4, the highest multiple of 4 that fits in 32 bits.
		lzma_options_bcj *got = options_arm64(c.str);
		EXPECT_EQ(got->start_offset, c.start);
		free(got);
	}
}

// Every malformed string ends the program with status 1 and one line.
TEST_F(Options, BadStringsAreFatal)
{
	// Picks the parser for a row; the same string can fail differently by kind.
	enum Kind { LZMA, DELTA, BCJ, ARM64 };
	struct Case {
		Kind kind;
		const char *str;
		const char *err;
	};
	// A piece without a value is reported with the whole string, as in lc=1,pb, but a bad name or
	// value is reported alone. Names and values are case-sensitive. A preset is one digit with at
	// most one e after it. Limits on pairs of options hold in either order: lc=3 with lp=2 makes
	// 5, over the limit of 4. A depth of 4294967296 must be refused, not wrapped to 0. For ARM64,
	// start=max fails as a value because 4294967295 is not a multiple of 4, while 4294967296 is
	// one and fails on range.
	const Case cases[] = {
		{LZMA, "dict", "dict: Options must be `name=value' pairs separated with commas"},
		{LZMA, "dict=", "dict=: Options must be `name=value' pairs separated with commas"},
		{LZMA, "lc=1,pb", "lc=1,pb: Options must be `name=value' pairs separated with commas"},
		{LZMA, "foo=1", "foo: Invalid option name"},
		{LZMA, "Dict=1MiB", "Dict: Invalid option name"},
		{LZMA, "=1", ": Invalid option name"},
		{LZMA, "mode=slow", "slow: Invalid option value"},
		{LZMA, "mf=BT4", "BT4: Invalid option value"},
		{LZMA, "preset=10", "Unsupported LZMA1/LZMA2 preset: 10"},
		{LZMA, "preset=e", "Unsupported LZMA1/LZMA2 preset: e"},
		{LZMA, "preset=6x", "Unsupported LZMA1/LZMA2 preset: 6x"},
		{LZMA, "preset=6ee", "Unsupported LZMA1/LZMA2 preset: 6ee"},
		{LZMA, "preset=-1", "Unsupported LZMA1/LZMA2 preset: -1"},
		{LZMA, "lc=3,lp=2", "The sum of lc and lp must not exceed 4"},
		{LZMA, "mf=bt4,nice=3", "The selected match finder requires at least nice=4"},
		{LZMA, "nice=2,mf=hc3", "The selected match finder requires at least nice=3"},
		{LZMA, "lc=5", "Value of the option `lc' must be in the range [0, 4]"},
		{LZMA, "nice=274", "Value of the option `nice' must be in the range [2, 273]"},
		{LZMA, "dict=4095", "Value of the option `dict' must be in the range [4096, 1610612736]"},
		{LZMA, "dict=2GiB", "Value of the option `dict' must be in the range [4096, 1610612736]"},
		{LZMA, "depth=4294967296", "Value of the option `depth' must be in the range [0, 4294967295]"},
		{LZMA, "pb=x", "x: Value is not a non-negative decimal integer"},
		{DELTA, "dist=0", "Value of the option `dist' must be in the range [1, 256]"},
		{DELTA, "dist=257", "Value of the option `dist' must be in the range [1, 256]"},
		{DELTA, "distance=2", "distance: Invalid option name"},
		{BCJ, "start=4294967296", "Value of the option `start' must be in the range [0, 4294967295]"},
		{BCJ, "start", "start: Options must be `name=value' pairs separated with commas"},
		{BCJ, "dist=1", "dist: Invalid option name"},
		{ARM64, "start=2", "2: Invalid option value"},
		{ARM64, "start=4097", "4097: Invalid option value"},
		{ARM64, "start=max", "max: Invalid option value"},
		{ARM64, "start=4294967296", "Value of the option `start' must be in the range [0, 4294967295]"},
		{ARM64, "dist=1", "dist: Invalid option name"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.str);
		// The full stderr text is compared, newline included, so an extra line would fail the
		// test. Eq is used because a bare string would be taken as a regular expression, and the
		// messages contain brackets.
		const std::string want = std::string("velk: ") + c.err + "\n";
		// The parser ends the child, not this process, so the loop goes on to the next row.
		switch (c.kind) {
		case LZMA:
			EXPECT_EXIT(options_lzma(c.str), ExitedWithCode(1), testing::Eq(want));
			break;
		case DELTA:
			EXPECT_EXIT(options_delta(c.str), ExitedWithCode(1), testing::Eq(want));
			break;
		case BCJ:
			EXPECT_EXIT(options_bcj(c.str), ExitedWithCode(1), testing::Eq(want));
			break;
		case ARM64:
			EXPECT_EXIT(options_arm64(c.str), ExitedWithCode(1), testing::Eq(want));
			break;
		}
	}
}

} // namespace
