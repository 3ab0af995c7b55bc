// The manual pages render cleanly and the velk page covers every option.
#include "harness.h"

#include <regex>

#include <gtest/gtest.h>

namespace {

const std::string man_dir = std::string(VELK_TEST_SOURCE_DIR) + "/man";

// The page's text with the roff escapes for hyphens and fonts taken out, so
// that "\-\-memlimit\-compress" reads as "--memlimit-compress".
std::string page_text(const std::string &page)
{
	std::string s = vt::read_file(man_dir + "/" + page);
	s = std::regex_replace(s, std::regex("\\\\-"), "-");
	s = std::regex_replace(s, std::regex("\\\\f[BIRP]"), "");
	return s;
}

} // namespace

TEST(ManPage, RendersWithoutWarnings)
{
	for (const char *page : {"velk.1", "hdrpeek.1", "velkdec.1"}) {
		vt::Run groff;
		groff.program = VELK_TEST_GROFF;
		groff.args = {"-ww", "-z", "-man", man_dir + "/" + page};
		const vt::Result r = vt::run(groff);
		EXPECT_TRUE(r.exited(0)) << page << ": " << r.err;
		EXPECT_EQ(r.err, "") << page;
	}
}

TEST(ManPage, VelkPageNamesEveryLongOptionOfTheLongHelp)
{
	const vt::Result help = vt::velk({"--long-help"});
	ASSERT_TRUE(help.exited(0)) << help.err;

	const std::string text = page_text("velk.1");
	const std::regex long_option("--[a-z0-9][-a-z0-9]*");
	size_t options = 0;
	for (std::sregex_iterator it(help.out.begin(), help.out.end(), long_option), end;
			it != end; ++it) {
		++options;
		// Whole option names only: --files must not be found in --files0.
		const std::regex in_page(it->str() + "(?![-a-z0-9])");
		EXPECT_TRUE(std::regex_search(text, in_page)) << it->str() << " is not in velk.1";
	}
	EXPECT_GT(options, 0u) << help.out;
}
