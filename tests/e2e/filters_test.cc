// --filters and --filters-help: a chain in liblzma's filter-string syntax
// is a chain like one of the single-filter options.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "fixtures.h"
#include "harness.h"

namespace {

vt::Result velk(const std::vector<std::string> &args, const std::string &input = "x")
{
	vt::Run r = vt::velk_run(args);
	r.input = input;
	return vt::run(r);
}

// The -vv line of the chain, the first line that velk writes then.
std::string chain_line(const vt::Result &r)
{
	return r.err.substr(0, r.err.find('\n'));
}

const std::string p6 = "lzma2=dict=8MiB,lc=3,lp=0,pb=2,mode=normal,nice=64,mf=bt4,depth=0";
const std::string p1 = "lzma2=dict=1MiB,lc=3,lp=0,pb=2,mode=fast,nice=128,mf=hc4,depth=8";
const std::string p9e = "lzma2=dict=32MiB,lc=3,lp=0,pb=2,mode=normal,nice=273,mf=bt4,depth=512";

TEST(Filters, ChainTextOfStrings)
{
	const struct {
		std::vector<std::string> args;
		std::string chain;   // after "velk: Filter chain: "
	} cases[] = {
		{{"--filters=lzma2"}, "--" + p6},
		{{"--filters=x86 lzma2:preset=9e,dict=32MiB"}, "--x86 --" + p9e},
		{{"--filters=--x86 --lzma2=preset=9e,dict=32MiB"}, "--x86 --" + p9e},
		{{"--filters=x86--lzma2:preset=9e,dict=32MiB"}, "--x86 --" + p9e},
		{{"--filters=  x86:start=16   lzma2:preset=1  "}, "--x86=start=16 --" + p1},
		{{"--filters=delta:dist=4 arm64 lzma2:preset=1"}, "--delta=dist=4 --arm64 --" + p1},
		{{"--filters=1"}, "--" + p1},
		{{"--filters=lzma2:preset=1,lc=1,lp=2,pb=0"},
			"--lzma2=dict=1MiB,lc=1,lp=2,pb=0,mode=fast,nice=128,mf=hc4,depth=8"},
		// Whichever comes last replaces the other; a preset resets both.
		{{"--x86", "--lzma2", "--filters=lzma2:preset=1"}, "--" + p1},
		{{"--filters=x86 lzma2:preset=1", "--lzma2"}, "--" + p6},
		{{"--filters=x86 lzma2:preset=1", "--delta", "--lzma2"}, "--delta=dist=1 --" + p6},
		{{"--filters=x86 lzma2", "--filters=lzma2:preset=1"}, "--" + p1},
		{{"--filters=x86 lzma2:preset=1", "-6"}, "--" + p6},
		{{"-1", "--filters=lzma2", "-e"}, "--" + p6},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		std::vector<std::string> args = c.args;
		args.push_back("-vv");
		const vt::Result r = velk(args);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(chain_line(r), "velk: Filter chain: " + c.chain);
	}
}

// The bytes are those of the same chain given by single-filter options,
// for each format that takes it.
TEST(Filters, SameBytesAsTheSingleFilterOptions)
{
	const std::string data = vt::text_data(100000, 2);
	const struct {
		std::vector<std::string> string_form, option_form;
	} cases[] = {
		{{"--filters=x86 lzma2:preset=1"}, {"--x86", "--lzma2=preset=1"}},
		{{"--filters=delta:dist=2 lzma2:dict=64KiB"}, {"--delta=dist=2", "--lzma2=dict=64KiB"}},
		{{"--format=lzma", "--filters=lzma1:preset=2"}, {"--format=lzma", "--lzma1=preset=2"}},
		{{"--format=raw", "--filters=lzma2:preset=0"}, {"--format=raw", "--lzma2=preset=0"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.string_form.back());
		const vt::Result a = velk(c.string_form, data);
		const vt::Result b = velk(c.option_form, data);
		EXPECT_TRUE(a.exited(0)) << a.err;
		EXPECT_TRUE(b.exited(0)) << b.err;
		EXPECT_FALSE(a.out.empty());
		EXPECT_TRUE(a.out == b.out);
	}
}

// A string that liblzma refuses: four lines, the caret under the place
// where liblzma found the fault, and liblzma's own text.
TEST(Filters, ErrorsShowWhere)
{
	vt::TempDir dir;
	vt::write_file(dir.file("a"), "data");
	const struct {
		std::string option;   // --filters or --filtersN
		std::string value;
		int caret;
		std::string why;
	} cases[] = {
		{"--filters", "lzma2:dict=1MiB,nice=3,foo=2", 23, "Unknown option name"},
		{"--filters", "lzma2 x86", 9, "Invalid filter chain ('lzma2' missing at the end?)"},
		{"--filters", "lzma2:dict=3", 11, "Value out of range"},
		{"--filters", "x86 x86 x86 x86 lzma2", 16, "The maximum number of filters is four"},
		{"--filters", "",  0,
			"Empty string is not allowed, try \"6\" if a default value is needed"},
		{"--filters3", "lzma2:preset=10", 14, "Unsupported preset flag"},
		{"--filters9", "zip", 0, "Unknown filter name"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		// The messages are liblzma's: read them from it.
		lzma_filter f[LZMA_FILTERS_MAX + 1];
		int pos = -1;
		const char *msg = lzma_str_to_filters(c.value.c_str(), &pos, f,
				LZMA_STR_ALL_FILTERS, nullptr);
		ASSERT_NE(msg, nullptr);
		EXPECT_EQ(pos, c.caret);
		EXPECT_EQ(msg, c.why);

		const vt::Result r = velk({c.option + "=" + c.value, dir.file("a")});
		EXPECT_TRUE(r.exited(1));
		const std::string number = c.option.substr(9);
		EXPECT_EQ(r.err, "velk: Error in --filters" + number + "=FILTERS option:\n"
				"velk: " + c.value + "\n"
				"velk: " + std::string(c.caret, ' ') + "^\n"
				"velk: " + c.why + "\n");
		EXPECT_EQ(vt::read_file(dir.file("a")), "data");
		EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	}

	// The format checks apply as to any chain.
	const vt::Result r = velk({"--filters=lzma1", dir.file("a")});
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "velk: LZMA1 cannot be used with the .velk format\n");
	const vt::Result alone = velk({"--format=lzma", "--filters=x86 lzma2", dir.file("a")});
	EXPECT_TRUE(alone.exited(1));
	EXPECT_EQ(alone.err, "velk: The .lzma format supports only the LZMA1 filter\n");
}

// Under a memory limit a chain from a string is adjusted as any other.
TEST(Filters, DictionaryAdjustedToTheLimit)
{
	const vt::Result r = velk({"--filters=lzma2:preset=9", "--memlimit-compress=100MiB"});
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err.rfind("velk: Adjusted LZMA2 dictionary size from 64 MiB to ", 0), 0u)
			<< r.err;
}

TEST(Filters, Help)
{
	const vt::Result r = velk({"--filters-help"});
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out.rfind("Filter chains for --filters=FILTERS and --filters1=FILTERS ...\n", 0),
			0u) << r.out;

	// The filters as this liblzma lists them, one per line.
	char *list = nullptr;
	ASSERT_EQ(lzma_str_list_filters(&list, LZMA_VLI_UNKNOWN,
			LZMA_STR_ENCODER | LZMA_STR_ALL_FILTERS, nullptr), LZMA_OK);
	std::string indented = "\n  ";
	for (const char *p = list; *p != '\0'; ++p)
		indented += *p == '\n' ? std::string("\n  ") : std::string(1, *p);
	free(list);
	EXPECT_NE(r.out.find(indented + "\n\n"), std::string::npos) << r.out;

	// Both examples work as shown.
	for (const char *example : {"--filters=x86 lzma2:preset=9e,dict=32MiB",
			"--filters=delta:dist=2--lzma2"}) {
		SCOPED_TRACE(example);
		const std::string shown = example[10] == 'x'
				? "  velk --filters=\"x86 lzma2:preset=9e,dict=32MiB\" program\n"
				: "  velk --filters=delta:dist=2--lzma2 samples.raw\n";
		EXPECT_NE(r.out.find(shown), std::string::npos);
		const vt::Result c = velk({example}, vt::text_data(5000));
		EXPECT_TRUE(c.exited(0)) << c.err;
		EXPECT_TRUE(vt::velk_decode(c.out) == vt::text_data(5000));
	}

	// Options after it are never looked at; it ends a closed output with
	// an error.
	EXPECT_TRUE(velk({"--filters-help", "--bogus"}).exited(0));
	vt::Run closed = vt::velk_run({"--filters-help"});
	closed.close_fds = {1};
	EXPECT_TRUE(vt::run(closed).exited(1));
}

} // namespace
