// Texts built by the message module: progress columns, filter chains and
// liblzma return codes. Run in the C locale (no grouping, '.' decimals).

#include "message.h"

#include <cerrno>
#include <cstring>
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

lzma_options_lzma lzma_options(uint32_t dict_size)
{
	lzma_options_lzma opt;
	EXPECT_FALSE(lzma_lzma_preset(&opt, 6));
	opt.dict_size = dict_size;
	return opt;
}

std::string chain_text(const std::vector<lzma_filter> &chain, bool detailed)
{
	std::vector<lzma_filter> filters = chain;
	filters.push_back({LZMA_VLI_UNKNOWN, nullptr});
	char buf[512];
	message_filters_to_str(buf, filters.data(), detailed);
	return buf;
}

TEST(FilterChainText, Chains)
{
	lzma_options_lzma lzma = lzma_options(8 * MiB);
	lzma_options_lzma custom = lzma_options(64 * KiB);
	custom.lc = 0;
	custom.lp = 4;
	custom.pb = 1;
	custom.mode = LZMA_MODE_FAST;
	custom.nice_len = 273;
	custom.mf = LZMA_MF_HC3;
	custom.depth = 100;
	lzma_options_lzma odd = lzma_options(4 * KiB);
	// Values that name no mode or match finder, yet lie within the range
	// of their enumerations.
	odd.mode = lzma_mode(3);
	odd.mf = lzma_match_finder(0x1f);
	lzma_options_bcj start0 = {0};
	lzma_options_bcj start16 = {16};
	lzma_options_delta delta = {};
	delta.type = LZMA_DELTA_TYPE_BYTE;
	delta.dist = 4;

	struct Case {
		const char *what;
		std::vector<lzma_filter> chain;
		bool detailed;
		const char *text;
	};
	const std::vector<Case> cases = {
		{"default LZMA2", {{LZMA_FILTER_LZMA2, &lzma}}, true,
			"--lzma2=dict=8MiB,lc=3,lp=0,pb=2,mode=normal,nice=64,mf=bt4,depth=0"},
		{"default LZMA2 from a block header", {{LZMA_FILTER_LZMA2, &lzma}}, false,
			"--lzma2=dict=8MiB"},
		{"LZMA1 with every option changed", {{LZMA_FILTER_LZMA1, &custom}}, true,
			"--lzma1=dict=64KiB,lc=0,lp=4,pb=1,mode=fast,nice=273,mf=hc3,depth=100"},
		{"unknown mode and match finder", {{LZMA_FILTER_LZMA2, &odd}}, true,
			"--lzma2=dict=4KiB,lc=3,lp=0,pb=2,mode=UNKNOWN,nice=64,mf=UNKNOWN,depth=0"},
		{"x86 without options", {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lzma}},
			false, "--x86 --lzma2=dict=8MiB"},
		{"x86 at offset 0", {{LZMA_FILTER_X86, &start0}, {LZMA_FILTER_LZMA2, &lzma}},
			false, "--x86 --lzma2=dict=8MiB"},
		{"x86 at offset 16", {{LZMA_FILTER_X86, &start16}, {LZMA_FILTER_LZMA2, &lzma}},
			false, "--x86=start=16 --lzma2=dict=8MiB"},
		{"other branch filters",
			{{LZMA_FILTER_POWERPC, nullptr}, {LZMA_FILTER_IA64, nullptr},
			 {LZMA_FILTER_ARM, &start16}, {LZMA_FILTER_ARMTHUMB, nullptr},
			 {LZMA_FILTER_SPARC, nullptr}, {LZMA_FILTER_LZMA2, &lzma}},
			false, "--powerpc --ia64 --arm=start=16 --armthumb --sparc --lzma2=dict=8MiB"},
		{"arm64", {{LZMA_FILTER_ARM64, nullptr}, {LZMA_FILTER_LZMA2, &lzma}}, true,
			"--arm64 --lzma2=dict=8MiB,lc=3,lp=0,pb=2,mode=normal,nice=64,mf=bt4,depth=0"},
		{"arm64 at offset 16", {{LZMA_FILTER_ARM64, &start16}, {LZMA_FILTER_LZMA2, &lzma}},
			false, "--arm64=start=16 --lzma2=dict=8MiB"},
		{"delta", {{LZMA_FILTER_DELTA, &delta}, {LZMA_FILTER_LZMA2, &lzma}}, false,
			"--delta=dist=4 --lzma2=dict=8MiB"},
		{"unknown first", {{0x4242, nullptr}, {LZMA_FILTER_LZMA2, &lzma}}, false,
			"--UNKNOWN --lzma2=dict=8MiB"},
		{"id after the branch filters", {{LZMA_FILTER_ARM64 + 1, &start16},
			{LZMA_FILTER_LZMA2, &lzma}}, false, "--UNKNOWN --lzma2=dict=8MiB"},
		{"unknown between", {{LZMA_FILTER_DELTA, &delta}, {0x4000000000000021, nullptr},
			{LZMA_FILTER_LZMA2, &lzma}}, false,
			"--delta=dist=4 --UNKNOWN --lzma2=dict=8MiB"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(chain_text(c.chain, c.detailed), c.text) << c.what;
}

TEST(FilterChainText, DictionarySizes)
{
	struct Case { uint32_t dict_size; const char *text; };
	const std::vector<Case> cases = {
		{1536 * MiB, "--lzma2=dict=1536MiB"},
		{1536 * KiB, "--lzma2=dict=1536KiB"},
		{4096, "--lzma2=dict=4KiB"},
		{4097, "--lzma2=dict=4097"},
		{0, "--lzma2=dict=0MiB"},
		{UINT32_MAX, "--lzma2=dict=4294967295"},
	};
	for (const Case &c : cases) {
		lzma_options_lzma opt = lzma_options(c.dict_size);
		EXPECT_EQ(chain_text({{LZMA_FILTER_LZMA2, &opt}}, false), c.text);
	}
}

TEST(FilterChainText, LongChainIsCutInsideTheBuffer)
{
	lzma_options_lzma opt = lzma_options(UINT32_MAX);
	opt.nice_len = UINT32_MAX;
	opt.depth = UINT32_MAX;
	std::vector<lzma_filter> filters(8, lzma_filter{LZMA_FILTER_LZMA1, &opt});
	filters.push_back({LZMA_VLI_UNKNOWN, nullptr});

	char buf[600];
	memset(buf, 'X', sizeof(buf));
	message_filters_to_str(buf, filters.data(), true);
	EXPECT_EQ(strlen(buf), 511u);
	EXPECT_EQ(std::string(buf, 14), "--lzma1=dict=4");
	EXPECT_EQ(std::string(buf + 512, sizeof(buf) - 512), std::string(sizeof(buf) - 512, 'X'));
}

TEST(Messages, LiblzmaReturnCodes)
{
	struct Case { lzma_ret code; std::string text; };
	const std::vector<Case> cases = {
		{LZMA_NO_CHECK, "No integrity check; not verifying file integrity"},
		{LZMA_UNSUPPORTED_CHECK,
			"Unsupported type of integrity check; not verifying file integrity"},
		{LZMA_MEM_ERROR, strerror(ENOMEM)},
		{LZMA_MEMLIMIT_ERROR, "Memory usage limit reached"},
		{LZMA_FORMAT_ERROR, "File format not recognized"},
		{LZMA_OPTIONS_ERROR, "Unsupported options"},
		{LZMA_DATA_ERROR, "Compressed data is corrupt"},
		{LZMA_BUF_ERROR, "Unexpected end of input"},
		{LZMA_OK, "Internal error (bug)"},
		{LZMA_STREAM_END, "Internal error (bug)"},
		{LZMA_GET_CHECK, "Internal error (bug)"},
		{LZMA_PROG_ERROR, "Internal error (bug)"},
		{lzma_ret(12), "Internal error (bug)"},
		{lzma_ret(99), "Internal error (bug)"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(message_strm(c.code), c.text) << int(c.code);
}

} // namespace
