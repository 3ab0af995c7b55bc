// The message template and the catalogs: the template lists every
// translatable text of the sources, each catalog translates all of it with
// the plural rule of its language, and the translations keep the columns
// that the tables, the memory report and the help texts line up on.
#include "catalog_probe.h"
#include "harness.h"
#include "po_file.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

namespace {

const std::string source_dir = VELK_TEST_SOURCE_DIR;

po::Catalog template_catalog() { return po::load(source_dir + "/po/velk.pot"); }

// Every catalog of po/, with the plural rule of its language, a locale and
// the quotation marks that stand for the English `...'.
struct Language {
	std::string code;
	size_t plural_forms;
	std::string plural_rule;
	std::string locale;
	std::string open_quote, close_quote;
};
const Language languages[] = {
	{"de", 2, "nplurals=2; plural=(n != 1);", "de_DE.UTF-8", "»", "«"},
	{"fr", 2, "nplurals=2; plural=(n > 1);", "fr_FR.UTF-8", "«", "»"},
};

class Catalog : public ::testing::TestWithParam<Language> {
protected:
	std::string path() const { return source_dir + "/po/" + GetParam().code + ".po"; }
	po::Catalog load() const { return po::load(path()); }
};

std::string language_name(const ::testing::TestParamInfo<Language> &info)
{
	return info.param.code;
}

// The translation of msgid in cat, failing the test when there is none.
std::string tr(const po::Catalog &cat, const std::string &msgid)
{
	const auto it = cat.find(msgid);
	if (it == cat.end() || it->second.msgstr.empty()) {
		ADD_FAILURE() << "no translation of: " << msgid;
		return "";
	}
	return it->second.msgstr[0];
}

struct Word {
	size_t start, end;  // first and one past the last column
	std::string text;
};

std::vector<Word> words(const std::string &line)
{
	std::vector<Word> out;
	size_t col = 0;
	size_t i = 0;
	while (i < line.size()) {
		if (line[i] == ' ') {
			++i;
			++col;
			continue;
		}
		size_t j = i;
		while (j < line.size() && line[j] != ' ')
			++j;
		const std::string w = line.substr(i, j - i);
		out.push_back({col, col + po::columns(w), w});
		col += po::columns(w);
		i = j;
	}
	return out;
}

} // namespace

// The template is made by xgettext from the sources; a text added to the
// code but not to the template would never reach the translators.
TEST(Template, HoldsEveryTranslatableTextOfTheSources)
{
	vt::TempDir tmp;
	const std::string fresh = tmp.file("fresh.pot");
	vt::Run extract;
	extract.program = VELK_TEST_CMAKE;
	extract.args = {"-DSOURCE_DIR=" + source_dir, "-DOUTPUT=" + fresh,
		std::string("-DXGETTEXT=") + VELK_TEST_XGETTEXT,
		"-P", source_dir + "/po/update-pot.cmake"};
	const vt::Result r = vt::run(extract);
	ASSERT_TRUE(r.exited(0)) << r.err;

	const po::Catalog extracted = po::load(fresh);
	const po::Catalog committed = template_catalog();
	ASSERT_FALSE(extracted.empty());
	for (const auto &[msgid, entry] : extracted) {
		const auto it = committed.find(msgid);
		if (it == committed.end()) {
			ADD_FAILURE() << "missing from po/velk.pot (run `make pot'): " << msgid;
			continue;
		}
		EXPECT_EQ(it->second.msgid_plural, entry.msgid_plural) << msgid;
		EXPECT_EQ(it->second.c_format, entry.c_format) << msgid;
	}
}

INSTANTIATE_TEST_SUITE_P(Po, Catalog, ::testing::ValuesIn(languages), language_name);

TEST_P(Catalog, TranslatesEveryMessageOfTheTemplate)
{
	const po::Catalog cat = load();
	for (const auto &[msgid, entry] : template_catalog()) {
		const auto it = cat.find(msgid);
		if (it == cat.end()) {
			ADD_FAILURE() << "not in " << path() << ": " << msgid;
			continue;
		}
		const po::Entry &t = it->second;
		EXPECT_FALSE(t.fuzzy) << msgid;
		EXPECT_EQ(t.msgid_plural, entry.msgid_plural) << msgid;
		EXPECT_EQ(t.msgstr.size(), entry.msgid_plural.empty() ? 1u : GetParam().plural_forms)
				<< msgid;
		for (const std::string &s : t.msgstr)
			EXPECT_FALSE(s.empty()) << msgid;
	}
}

// msgfmt checks that the header's plural rule fits the plural entries, not
// that it is the rule of the language: French counts 0 and 1 as singular.
TEST_P(Catalog, HeaderNamesThePluralRuleOfItsLanguage)
{
	const std::string text = vt::read_file(path());
	EXPECT_NE(text.find("\"Plural-Forms: " + GetParam().plural_rule + "\\n\""),
			std::string::npos) << path();
	EXPECT_NE(text.find("\"Language: " + GetParam().code + "\\n\""), std::string::npos)
			<< path();
	EXPECT_NE(text.find("\"Content-Type: text/plain; charset=UTF-8\\n\""),
			std::string::npos) << path();
}

// The build's programs find the catalogs that the build compiled beside
// them, in share/locale of the build tree, whatever is installed: by the
// language list and by the locale alone, also under an alias name.
TEST_P(Catalog, ProgramsOfTheBuildTreeFindIt)
{
	const std::string bin = std::string(VELK_TEST_BUILD_DIR) + "/bin/";
	const std::string code = GetParam().code, locale = GetParam().locale;
	ASSERT_TRUE(vt::file_exists(std::string(VELK_TEST_BUILD_DIR) + "/share/locale/" + code
			+ "/LC_MESSAGES/velk.mo"));
	std::vector<std::string> programs = {bin + "velk", bin + "unvelk"};
	if (VELK_TEST_HAVE_HDRPEEK)
		programs.push_back(bin + "hdrpeek");
	for (const std::string &program : programs) {
		SCOPED_TRACE(program);
		const std::string expected = probe::translated(program, code);
		ASSERT_NE(expected, probe::english(program));
		EXPECT_EQ(probe::reason(program, locale, code), expected);
		EXPECT_EQ(probe::reason(program, locale), expected);
		EXPECT_EQ(probe::reason(program, "C", code), probe::english(program));
	}
}

// A catalog added to po/ is held to these checks as soon as it is there.
TEST(Catalogs, EveryCatalogInPoIsChecked)
{
	std::set<std::string> in_po, checked;
	for (const auto &entry : std::filesystem::directory_iterator(source_dir + "/po"))
		if (entry.path().extension() == ".po")
			in_po.insert(entry.path().stem().string());
	for (const Language &l : languages)
		checked.insert(l.code);
	EXPECT_EQ(in_po, checked);
}

// Each `...' of the English text is quoted with the language's own marks,
// in pairs, and no grave accent is left.
TEST_P(Catalog, QuotesWithTheMarksOfItsLanguage)
{
	const std::string &open = GetParam().open_quote, &close = GetParam().close_quote;
	for (const auto &[msgid, entry] : load()) {
		const size_t quotes = std::count(msgid.begin(), msgid.end(), '`');
		for (const std::string &s : entry.msgstr) {
			EXPECT_EQ(s.find('`'), std::string::npos) << s;
			// The marks alternate, an opening one first.
			std::string marks;
			for (size_t i = 0; i < s.size(); ++i) {
				if (s.compare(i, open.size(), open) == 0)
					marks += 'o';
				else if (s.compare(i, close.size(), close) == 0)
					marks += 'c';
			}
			std::string pairs;
			for (size_t n = 0; n < quotes; ++n)
				pairs += "oc";
			EXPECT_EQ(marks, pairs) << s;
		}
	}
}

// French puts a no-break space before ":" (U+00A0) and before ";", "?" and
// "!" (the narrow U+202F), so that a line never starts with them, and quotes
// with guillemets instead of `...'. The colon after a name that starts a
// diagnostic ("%s: ...") stays as the untranslated diagnostic formats have it.
TEST(Catalogs, FrenchFollowsFrenchTypography)
{
	const std::string nbsp = "\u00a0", narrow = "\u202f";
	for (const auto &[msgid, entry] : po::load(source_dir + "/po/fr.po")) {
		for (const std::string &s : entry.msgstr) {
			EXPECT_EQ(s.find('`'), std::string::npos) << s;
			for (size_t i = 0; i < s.size(); ++i) {
				const std::string_view before = std::string_view(s).substr(0, i);
				if (s[i] == ':' && (before.ends_with(" ") || before.ends_with(narrow)))
					ADD_FAILURE() << "\":\" needs U+00A0 before it: " << s;
				if ((s[i] == ';' || s[i] == '?' || s[i] == '!')
						&& (before.ends_with(" ") || before.ends_with(nbsp)))
					ADD_FAILURE() << '"' << s[i] << "\" needs U+202F before it: " << s;
			}
			for (size_t at = s.find("«"); at != std::string::npos; at = s.find("«", at + 1))
				EXPECT_EQ(s.compare(at + 2, nbsp.size(), nbsp), 0) << s;
			for (size_t at = s.find("»"); at != std::string::npos; at = s.find("»", at + 1))
				EXPECT_TRUE(std::string_view(s).substr(0, at).ends_with(nbsp)) << s;
		}
	}
}

// msgfmt --check compares the printf directives of every translation with
// its msgid, and the header with the plural forms.
TEST_P(Catalog, PassesTheChecksOfMsgfmt)
{
	vt::TempDir tmp;
	vt::Run msgfmt;
	msgfmt.program = VELK_TEST_MSGFMT;
	msgfmt.args = {"--check", "--output-file=" + tmp.file("velk.mo"), path()};
	const vt::Result r = vt::run(msgfmt);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "");
}

// The list headings stand above printf cells: a right-aligned cell's word
// must end, a left-aligned one's start, in the column of the English word.
TEST_P(Catalog, TableHeadingsKeepTheColumnsOfTheirCells)
{
	const po::Catalog cat = load();
	const std::string basic = "Strms  Blocks   Compressed Uncompressed  Ratio  Check   Filename";
	const std::string streams = "  Streams:\n    Stream    Blocks      CompOffset    UncompOffset"
			"        CompSize      UncompSize  Ratio  Check      Padding";
	const std::string blocks = "  Blocks:\n    Stream     Block      CompOffset    UncompOffset"
			"       TotalSize      UncompSize  Ratio  Check";
	const std::string debug = "      CheckVal %*s Header  Flags        CompSize    MemUsage  Filters";
	// The detailed heading continues the blocks heading; "%*s" pads the
	// check value column beyond its 8 columns, in both languages alike.
	auto joined = [](const std::string &a, const std::string &b) {
		std::string line = po::lines(a).back() + b;
		return line.replace(line.find("%*s"), 3, "");
	};

	const struct {
		std::string english, translated, align;
	} cases[] = {
		{basic, tr(cat, basic), "RRRRRLL"},
		{po::lines(streams)[0], po::lines(tr(cat, streams))[0], "L"},
		{po::lines(streams)[1], po::lines(tr(cat, streams))[1], "RRRRRRRLR"},
		{po::lines(blocks)[0], po::lines(tr(cat, blocks))[0], "L"},
		{po::lines(blocks)[1], po::lines(tr(cat, blocks))[1], "RRRRRRRL"},
		{joined(blocks, debug), joined(tr(cat, blocks), tr(cat, debug)), "RRRRRRRLLRLRRL"},
	};
	for (const auto &c : cases) {
		const auto en = words(c.english), t = words(c.translated);
		ASSERT_EQ(en.size(), c.align.size()) << c.english;
		ASSERT_EQ(t.size(), en.size()) << c.translated;
		for (size_t i = 0; i < en.size(); ++i) {
			if (c.align[i] == 'R')
				EXPECT_EQ(t[i].end, en[i].end) << t[i].text << " in: " << c.translated;
			else
				EXPECT_EQ(t[i].start, en[i].start) << t[i].text << " in: " << c.translated;
		}
	}
}

// --info-memory prints each label and then its value: the labels pad to one
// width so that the values form a column. The soft limit's label is longer
// than that width and has no padding.
TEST_P(Catalog, MemoryLabelsKeepTheirWidth)
{
	const po::Catalog cat = load();
	for (const char *label : {"Total amount of physical memory (RAM): ",
			"Memory usage limit for compression:    ",
			"Memory usage limit for decompression:  ",
			"Number of processor threads:           "}) {
		ASSERT_EQ(po::columns(label), 39u);
		const std::string t = tr(cat, label);
		EXPECT_EQ(po::columns(t), 39u) << '"' << t << '"';
		EXPECT_EQ(t.back(), ' ') << t;
	}
	const std::string t = tr(cat, "Memory usage limit for threaded decompression:");
	EXPECT_NE(t.back(), ' ') << t;
}

// Summary lines such as "  Streams:            %s" pad their labels so that
// the values start in one column; the translation must keep that column.
TEST_P(Catalog, PaddedValuesStayInTheirColumn)
{
	const po::Catalog cat = load();
	const std::regex padded("^(  \\S.*:  +)%s");
	size_t seen = 0;
	for (const auto &[msgid, entry] : template_catalog()) {
		std::smatch m;
		if (!std::regex_search(msgid, m, padded))
			continue;
		++seen;
		const std::string t = tr(cat, msgid);
		std::smatch mt;
		ASSERT_TRUE(std::regex_search(t, mt, std::regex("^(.*?)%s"))) << t;
		EXPECT_EQ(po::columns(mt[1]), po::columns(m[1])) << '"' << t << '"';
	}
	EXPECT_GT(seen, 0u);
}

namespace {

// Layout of a help text: option lines put their description in column 22
// (counting from 0), sub-option lines ("preset=PRE ...") in column 35,
// continuation lines start in one of those columns, headings in column 1,
// and no line is wider than 79 columns. Returns the problems found and the
// option names in order of appearance; is_help tells whether any option
// line was seen.
struct Layout {
	bool is_help = false;
	std::vector<std::string> problems;
	std::vector<std::string> options;
};

Layout help_layout(const std::string &text)
{
	static const std::regex option("^ +(-\\S+( --\\S+| \\.\\.\\. --?\\S+)?)");
	static const std::regex sub_option("^ {24}[a-z]+=[A-Z]+");
	static const std::regex name("--?[a-z0-9][-a-z0-9]*");
	Layout out;
	for (const std::string &line : po::lines(text)) {
		const size_t indent = line.find_first_not_of(' ');
		if (indent == std::string::npos || indent <= 1)
			continue;  // empty lines, the usage line, headings
		if (po::columns(line) > 79)
			out.problems.push_back("wider than 79 columns: " + line);

		// True when nothing follows the option that ends at byte end, or
		// when its description starts in column col.
		auto described_at = [&](size_t end, size_t col) {
			const size_t first = line.find_first_not_of(' ', end);
			return first == std::string::npos
				|| po::columns(line.substr(0, first)) == col;
		};
		std::smatch m;
		if (indent < 22 && std::regex_search(line, m, option)) {
			out.is_help = true;
			const std::string opts = m[1];
			for (std::sregex_iterator it(opts.begin(), opts.end(), name), e; it != e; ++it)
				out.options.push_back(it->str());
			if (!described_at(m.position(0) + m.length(0), 22))
				out.problems.push_back("description not in column 22: " + line);
		} else if (std::regex_search(line, m, sub_option)) {
			const size_t end = line.find(' ', 24);
			if (!described_at(end == std::string::npos ? line.size() : end, 35))
				out.problems.push_back("description not in column 35: " + line);
		} else if (indent != 22 && indent != 35) {
			out.problems.push_back("continuation not in column 22 or 35: " + line);
		}
	}
	return out;
}

} // namespace

TEST_P(Catalog, HelpTextsKeepTheOptionLayout)
{
	const po::Catalog cat = load();
	size_t help_blocks = 0;
	for (const auto &[msgid, entry] : template_catalog()) {
		const Layout en = help_layout(msgid);
		if (!en.is_help)
			continue;
		++help_blocks;
		EXPECT_TRUE(en.problems.empty()) << "English text: " << msgid;
		const Layout t = help_layout(tr(cat, msgid));
		for (const std::string &p : t.problems)
			ADD_FAILURE() << p;
		EXPECT_EQ(t.options, en.options) << msgid;
	}
	EXPECT_GT(help_blocks, 0u);
}
