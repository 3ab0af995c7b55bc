// The manual pages render cleanly, the velk page covers every option, and
// the pages name where the catalogs and the completion are installed.
#include "harness.h"

#include <regex>

#include <gtest/gtest.h>

namespace {

const std::string man_dir = std::string(VELK_TEST_SOURCE_DIR) + "/man";

// The page's text with the roff escapes for hyphens and fonts taken out, so
// that "\-\-memlimit\-compress" reads as "--memlimit-compress".
std::string page_text(const std::string &page, const std::string &dir = man_dir)
{
	std::string s = vt::read_file(dir + "/" + page);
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

// The pages in man/ name the locations of an install into /usr/local; the
// build's copies, which are installed, name those of the build's prefix and
// catalog directory.
TEST(ManPage, PagesNameTheInstalledCatalogsAndCompletion)
{
	const std::string build_man = std::string(VELK_TEST_BUILD_DIR) + "/man";
	const std::string catalogs = "/LANG/LC_MESSAGES/velk.mo";
	const std::string completions = "/share/bash-completion/completions/";
	const struct {
		std::string dir, localedir, prefix;
	} trees[] = {
		{man_dir, "/usr/local/share/locale", "/usr/local"},
		{build_man, VELK_TEST_LOCALEDIR, VELK_TEST_INSTALL_PREFIX},
	};
	for (const auto &t : trees) {
		const struct {
			std::string page;
			std::vector<std::string> paths;
		} pages[] = {
			{"velk.1", {t.localedir + catalogs, t.prefix + completions + "velk"}},
			{"hdrpeek.1", {t.localedir + catalogs, t.prefix + completions + "hdrpeek"}},
			{"velkdec.1", {t.prefix + completions + "velkdec", t.prefix + completions + "alonedec"}},
		};
		for (const auto &p : pages) {
			const std::string text = page_text(p.page, t.dir);
			const size_t files = text.find(".SH FILES");
			ASSERT_NE(files, std::string::npos) << t.dir << "/" << p.page;
			for (const std::string &path : p.paths)
				EXPECT_NE(text.find(path, files), std::string::npos)
						<< path << " is not in the FILES of " << t.dir << "/" << p.page;
		}
	}
}
