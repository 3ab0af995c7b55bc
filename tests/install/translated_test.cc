// The installed programs speak the languages of the installed catalogs.
// They run from a separate build installed with `make install PREFIX=...'
// (the install/stage test makes it), whose programs look for the catalogs
// in that prefix.
#include "catalog_probe.h"
#include "fixtures.h"
#include "harness.h"
#include "po_file.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace {

const std::string prefix = std::string(VELK_TEST_STAGE_DIR) + "/prefix";

// A language of the catalogs, with what its locale makes of numbers.
struct Language {
	std::string code, locale;
	std::string two_files;         // the totals' plural form for 2
	std::string gibibyte;          // --info-memory's line for 1 GiB, after the label
};
const Language languages[] = {
	{"de", "de_DE.UTF-8", "2 Dateien\n", "1.024 MiB (1.073.741.824 B)"},
	// The French thousands separator is U+202F, the narrow no-break space.
	{"fr", "fr_FR.UTF-8", "2 fichiers\n",
		"1\u202f024 MiB (1\u202f073\u202f741\u202f824 B)"},
};

std::string language_name(const ::testing::TestParamInfo<Language> &info)
{
	return info.param.code;
}

// fmt with each "%s" replaced by the next argument.
std::string fill(std::string fmt, const std::vector<std::string> &args)
{
	size_t pos = 0;
	for (const std::string &a : args) {
		pos = fmt.find("%s", pos);
		fmt.replace(pos, 2, a);
		pos += a.size();
	}
	return fmt;
}

class Translated : public ::testing::TestWithParam<Language> {
protected:
	po::Catalog cat;
	vt::TempDir work;

	void SetUp() override
	{
		if (VELK_TEST_SANITIZE)
			GTEST_SKIP() << "the staged install is not built with sanitizers";
		ASSERT_TRUE(vt::file_exists(prefix + "/bin/velk")) << "install/stage has not run";
		cat = po::load(std::string(VELK_TEST_SOURCE_DIR) + "/po/" + GetParam().code + ".po");
	}

	// The translation of msgid; it must differ from the English text, or
	// the test would not show that the catalog was used.
	std::string tr(const std::string &msgid, size_t form = 0)
	{
		const auto it = cat.find(msgid);
		if (it == cat.end() || it->second.msgstr.size() <= form) {
			ADD_FAILURE() << "not translated: " << msgid;
			return msgid;
		}
		EXPECT_NE(it->second.msgstr[form], msgid);
		return it->second.msgstr[form];
	}

	std::map<std::string, std::string> environment() const
	{
		return {{"LC_ALL", GetParam().locale}, {"LANGUAGE", GetParam().code}};
	}

	vt::Result run(const std::string &program, const std::vector<std::string> &args,
			bool translated = true)
	{
		vt::Run r;
		r.program = prefix + "/bin/" + program;
		r.args = args;
		r.argv0 = program;
		if (translated)
			r.env = environment();
		r.cwd = work.path();
		return vt::run(r);
	}
};

INSTANTIATE_TEST_SUITE_P(Po, Translated, ::testing::ValuesIn(languages), language_name);

} // namespace

TEST_P(Translated, DiagnosticsComeFromTheCatalog)
{
	vt::write_file(work.file("plain.velk"), "not compressed at all\n");
	vt::write_file(work.file("short.lzma"), std::string(12, '\x5d'));
	const struct {
		std::string program;
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{"velk", {"-t", "plain.velk"},
			"velk: plain.velk: " + tr("File format not recognized") + "\n"},
		{"velk", {"--format=zip"},
			"velk: " + fill(tr("%s: Unknown file format type"), {"zip"}) + "\n"},
		{"hdrpeek", {"short.lzma"},
			"hdrpeek: short.lzma: " + tr("File is too small to be a .lzma file") + "\n"},
	};
	for (const auto &c : cases) {
		const vt::Result r = run(c.program, c.args);
		EXPECT_TRUE(r.exited(1)) << c.program << ' ' << c.args[0];
		EXPECT_EQ(r.err, c.err);
	}
}

// The shared exit helper looks its texts up too.
TEST_P(Translated, FailedStandardOutputIsReportedInTheLanguage)
{
	vt::Run r;
	r.program = prefix + "/bin/velk";
	r.args = {"--version"};
	r.argv0 = "velk";
	r.stdout_file = "/dev/full";
	r.env = environment();
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.err.rfind("velk: " + tr("Writing to standard output failed") + ": ", 0), 0u)
			<< res.err;
}

TEST_P(Translated, ListShowsTheHeadingAndPluralOfTheTotals)
{
	const std::string data = vt::text_data(30000);
	vt::write_file(work.file("a.velk"), vt::velk_stream(data));
	vt::write_file(work.file("b.velk"), vt::velk_stream(data, 1, LZMA_CHECK_CRC32));

	const vt::Result r = run("velk", {"-l", "a.velk", "b.velk"});
	ASSERT_TRUE(r.exited(0)) << r.err;
	const std::vector<std::string> lines = po::lines(r.out);
	ASSERT_EQ(lines.size(), 5u) << r.out;
	EXPECT_EQ(lines[0], tr("Strms  Blocks   Compressed Uncompressed  Ratio  Check   Filename"));
	EXPECT_EQ(lines[3], std::string(79, '-'));
	// The totals name the file count with the plural form for two.
	const std::string files = fill(tr("%s file\n", 1), {"2"});
	EXPECT_EQ(files, GetParam().two_files);
	EXPECT_TRUE(lines[4].ends_with(" " + files.substr(0, files.size() - 1))) << lines[4];
	// Both languages write a decimal comma in the ratio.
	EXPECT_NE(lines[1].find("0,"), std::string::npos) << lines[1];
}

TEST_P(Translated, MemoryReportLabelsLineUpWithTheirValues)
{
	const vt::Result r = run("velk", {"--memlimit-compress=1GiB", "--info-memory"});
	ASSERT_TRUE(r.exited(0)) << r.err;
	const std::vector<std::string> lines = po::lines(r.out);
	ASSERT_EQ(lines.size(), 5u) << r.out;
	const std::string labels[] = {tr("Total amount of physical memory (RAM): "),
		tr("Memory usage limit for compression:    "),
		tr("Memory usage limit for decompression:  "),
		tr("Memory usage limit for threaded decompression:"),
		tr("Number of processor threads:           ")};
	for (size_t i = 0; i < 5; ++i) {
		EXPECT_EQ(lines[i].rfind(labels[i] + " ", 0), 0u) << lines[i];
		EXPECT_NE(lines[i][labels[i].size() + 1], ' ') << lines[i];
	}
	EXPECT_EQ(lines[1], labels[1] + " " + GetParam().gibibyte);
	EXPECT_EQ(lines[2], labels[2] + " " + tr("Disabled"));
}

// Output for scripts is the same in every language: keywords, check names,
// "yes" and "no", and numbers in the C locale.
TEST_P(Translated, RobotOutputDoesNotDependOnTheLanguage)
{
	const std::string data = vt::text_data(30000);
	vt::write_file(work.file("none.velk"), vt::velk_stream(data, 6, LZMA_CHECK_NONE));
	vt::write_file(work.file("blocks.velk"), vt::velk_blocks(data, 10000, LZMA_CHECK_CRC64, false));
	const std::vector<std::string> cases[] = {
		{"--robot", "-l", "-v", "-v", "none.velk", "blocks.velk"},
		{"--robot", "-l", "none.velk"},
		{"--robot", "--memlimit=1GiB", "--info-memory"},
		{"--robot", "--version"},
	};
	for (const auto &args : cases) {
		const vt::Result translated = run("velk", args);
		const vt::Result plain = run("velk", args, false);
		EXPECT_TRUE(translated.exited(0)) << args[1] << ": " << translated.err;
		EXPECT_EQ(translated.out, plain.out) << args[1];
		EXPECT_FALSE(translated.out.empty()) << args[1];
	}
	const vt::Result list = run("velk", cases[0]);
	EXPECT_NE(list.out.find("\tNone\t"), std::string::npos) << list.out;
	EXPECT_NE(list.out.find("\tno\n"), std::string::npos) << list.out;
}

// A copy of the staged program has catalogs of its own beside it, in
// share/locale of the parent of its directory, and the staged prefix's in
// the directory it was configured for. The first of the user's languages
// with a catalog in either place decides; beside the program wins.
TEST(CatalogLookup, BesideTheProgramBeforeTheConfiguredDirectory)
{
	if (VELK_TEST_SANITIZE)
		GTEST_SKIP() << "the staged install is not built with sanitizers";
	ASSERT_TRUE(vt::file_exists(prefix + "/bin/velk")) << "install/stage has not run";
	vt::TempDir tmp;
	namespace fs = std::filesystem;
	fs::create_directories(tmp.file("bin"));
	fs::create_directories(tmp.file("share/locale/fr/LC_MESSAGES"));
	// A directory of a language without the domain's catalog is no catalog.
	fs::create_directories(tmp.file("share/locale/de/LC_MESSAGES"));
	fs::copy_file(prefix + "/bin/velk", tmp.file("bin/velk"));

	// A catalog of its own, told apart from the staged French one.
	vt::write_file(tmp.file("fr.po"), "msgid \"\"\n"
			"msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
			"msgid \"File format not recognized\"\n"
			"msgstr \"beside\"\n");
	vt::Run msgfmt;
	msgfmt.program = VELK_TEST_MSGFMT;
	msgfmt.args = {"--output-file=" + tmp.file("share/locale/fr/LC_MESSAGES/velk.mo"),
		tmp.file("fr.po")};
	ASSERT_TRUE(vt::run(msgfmt).exited(0));

	const std::string velk = tmp.file("bin/velk");
	const std::string german = probe::translated(velk, "de");
	const struct {
		std::string locale, language, reason;
	} cases[] = {
		{"fr_FR.UTF-8", "fr", "beside"},
		{"fr_FR.UTF-8", "", "beside"},          // fr_FR.UTF-8, then fr
		{"fr_FR.UTF-8", "es:fr_CA:de", "beside"},
		{"de_DE.UTF-8", "de", german},          // only in the configured one
		{"de_DE.UTF-8", "", german},
		{"fr_FR.UTF-8", "de:fr", german},
		{"fr_FR.UTF-8", "es", probe::english(velk)},
		{"C", "fr", probe::english(velk)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.locale + " LANGUAGE=" + c.language);
		EXPECT_EQ(probe::reason(velk, c.locale, c.language), c.reason);
	}
	// The staged program itself finds its configured directory.
	EXPECT_EQ(probe::reason(prefix + "/bin/velk", "fr_FR.UTF-8", "fr"),
			probe::translated(velk, "fr"));
}
