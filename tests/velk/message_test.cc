// Texts built by the message module: filter chains and liblzma return
// codes. Run in the C locale (no grouping, '.' decimals).

#include "message.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the text made from liblzma filter chains and return codes. The chain tests build option
// records from preset 6, change some fields, and compare the whole text with what the user would
// type as options. Most go through a helper that adds the end marker and supplies the buffer; the
// truncation test calls the formatter itself to look at the bytes past the end. Return codes are
// looked up one at a time in a table.
constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

lzma_options_lzma lzma_options(uint32_t dict_size)
{
	// The preset fills in the record, so the texts below can count on lc=3, lp=0, pb=2, normal
	// mode, nice=64, bt4 and depth=0. The call returns true on failure, hence EXPECT_FALSE.
	lzma_options_lzma opt;
	EXPECT_FALSE(lzma_lzma_preset(&opt, 6));
	opt.dict_size = dict_size;
	return opt;
}

// Filters hold plain pointers to their option records, so the caller's records must outlive this
// call.
std::string chain_text(const std::vector<lzma_filter> &chain, bool detailed)
{
	std::vector<lzma_filter> filters = chain;
	// liblzma chains have no length; the entry with LZMA_VLI_UNKNOWN ends them. It goes on a copy
	// so that the tables can list just the real filters.
	filters.push_back({LZMA_VLI_UNKNOWN, nullptr});
	// The formatter is given no size and may fill 512 bytes, terminator included, so a smaller
	// buffer would be overrun.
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
	// The largest match finder value, bt4, needs five bits, which makes 0x1f the top of the range;
	// a larger number could not be converted to the enumeration with defined behaviour.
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
	// Without detail an LZMA filter shows its dictionary size alone. A branch filter shows its
	// start offset only when that is not zero, so a null record and offset 0 read the same. An id
	// that is not known gives --UNKNOWN even with a record attached, and the filters after it are
	// still printed.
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
	// The largest unit that divides the size exactly is used, and nothing is rounded: 1536 KiB is
	// 1.5 MiB and stays in KiB, while 4097 is printed as plain bytes. Zero divides by anything and
	// so comes out in MiB.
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
	// One filter takes 90 characters here, so eight with seven spaces between them need 727, well
	// over the 511 that fit.
	std::vector<lzma_filter> filters(8, lzma_filter{LZMA_FILTER_LZMA1, &opt});
	filters.push_back({LZMA_VLI_UNKNOWN, nullptr});

	char buf[600];
	// The 88 bytes after the first 512 act as a guard: they must still be X after the call.
	memset(buf, 'X', sizeof(buf));
	message_filters_to_str(buf, filters.data(), true);
	EXPECT_EQ(strlen(buf), 511u);
	EXPECT_EQ(std::string(buf, 14), "--lzma1=dict=4");
	EXPECT_EQ(std::string(buf + 512, sizeof(buf) - 512), std::string(sizeof(buf) - 512, 'X'));
}

TEST(Messages, LiblzmaReturnCodes)
{
	// The text is a std::string because strerror may reuse its buffer; the copy keeps the expected
	// value.
	struct Case { lzma_ret code; std::string text; };
	// Codes that report no error, such as LZMA_OK, and numbers outside the handled set share the
	// internal error text, so a caller gets a message for them too.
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
