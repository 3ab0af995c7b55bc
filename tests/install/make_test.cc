// The front door: `make PREFIX=...' configures the build for that prefix,
// so that the programs look for their catalogs below it, and
// `make install PREFIX=... DESTDIR=...' puts the whole tree there. The
// staged tree of install/stage was made with `make install PREFIX=...'.
#include "harness.h"
#include "layout.h"

#include <gtest/gtest.h>

namespace {

const std::string source_dir = VELK_TEST_SOURCE_DIR;
const std::string stage_dir = VELK_TEST_STAGE_DIR;

vt::Result make(const std::vector<std::string> &args)
{
	vt::Run r;
	r.program = VELK_TEST_MAKE;
	r.args = {"-C", source_dir};
	r.args.insert(r.args.end(), args.begin(), args.end());
	r.timeout_ms = 240000;
	return vt::run(r);
}

// The catalog directory compiled into the programs of a build directory,
// as its compile commands define it.
std::string bound_localedir(const std::string &build)
{
	const std::string commands = vt::read_file(build + "/compile_commands.json");
	const std::string key = "-DVELK_LOCALEDIR=\\\\\\\"";
	const size_t at = commands.find(key);
	if (at == std::string::npos)
		return "";
	const size_t start = at + key.size();
	return commands.substr(start, commands.find("\\\\\\\"", start) - start);
}

} // namespace

// A build directory keeps its prefix until another PREFIX is given, which
// reconfigures it; the catalog directory and the manual pages follow.
TEST(Make, ConfiguresTheBuildForThePrefixGiven)
{
	vt::TempDir tmp;
	const std::string build = tmp.file("build"), own = tmp.file("own");
	const struct {
		std::string prefix;       // "" for no PREFIX
		std::string localedir;    // compiled in afterwards
		bool reconfigures;
	} steps[] = {
		{"", "/usr/local/share/locale", false},
		{"/usr", "/usr/share/locale", true},
		{"", "/usr/share/locale", false},
		{"/usr/", "/usr/share/locale", false},
		{own, own + "/share/locale", true},
	};
	for (const auto &s : steps) {
		std::vector<std::string> args = {"configure", "BUILD=" + build,
			"CMAKE_FLAGS=-DVELK_TESTS=OFF"};
		if (!s.prefix.empty())
			args.push_back("PREFIX=" + s.prefix);
		const vt::Result r = make(args);
		ASSERT_TRUE(r.exited(0)) << r.out << r.err;
		EXPECT_EQ(bound_localedir(build), s.localedir) << "PREFIX=" << s.prefix;
		EXPECT_EQ(r.out.find("reconfiguring") != std::string::npos, s.reconfigures)
				<< "PREFIX=" << s.prefix << "\n" << r.out;
	}

	// The manual pages name the locations of the build's prefix.
	const std::string page = vt::read_file(build + "/man/velk.1");
	for (const std::string &path : {own + "/share/locale/LANG/LC_MESSAGES/velk.mo",
			own + "/share/bash-completion/completions/velk"}) {
		std::string roff;
		for (char c : path)
			roff += c == '-' ? std::string("\\-") : std::string(1, c);
		EXPECT_NE(page.find(roff), std::string::npos) << roff;
	}
}

// VELK_LOCALEDIR outside the prefix: the programs bind it, and the
// catalogs still go below the prefix, into its own locale directory.
TEST(Make, CatalogDirectoryOutsideThePrefixKeepsTheInstallInside)
{
	vt::TempDir tmp;
	const std::string build = tmp.file("build"), prefix = tmp.file("prefix");
	const vt::Result c = make({"configure", "BUILD=" + build, "PREFIX=" + prefix,
		"CMAKE_FLAGS=-DVELK_TESTS=OFF -DVELK_LOCALEDIR=/nonexistent/velk/locale"});
	ASSERT_TRUE(c.exited(0)) << c.out << c.err;
	EXPECT_EQ(bound_localedir(build), "/nonexistent/velk/locale");
	EXPECT_NE(c.out.find("outside the install prefix"), std::string::npos) << c.out;

	vt::Run catalogs;
	catalogs.program = VELK_TEST_CMAKE;
	catalogs.args = {"--build", build, "--target", "catalogs"};
	const vt::Result b = vt::run(catalogs);
	ASSERT_TRUE(b.exited(0)) << b.out << b.err;

	vt::Result r;
	const std::vector<std::string> written = layout::traced(VELK_TEST_CMAKE,
			{"--install", build, "--component", "catalogs"}, tmp.path(), tmp.file("trace"), &r);
	ASSERT_TRUE(r.exited(0)) << r.out << r.err;
	for (const std::string &path : written) {
		if (path.starts_with(build + "/install_manifest"))
			continue;
		EXPECT_TRUE(layout::below(path, prefix)) << "written outside the prefix: " << path;
	}
	layout::Tree mo;
	for (const std::string &lang : layout::languages())
		mo["share/locale/" + lang + "/LC_MESSAGES/velk.mo"] = "";
	EXPECT_EQ(layout::list(prefix), mo);
}

// The staged tree: `make install PREFIX=...' put everything below that
// prefix, and the same with DESTDIR puts it below DESTDIR and the prefix.
TEST(Make, InstallPutsTheWholeTreeBelowDestdirAndThePrefix)
{
	if (VELK_TEST_SANITIZE)
		GTEST_SKIP() << "the staged install is not built with sanitizers";
	const std::string prefix = stage_dir + "/prefix";
	ASSERT_TRUE(vt::file_exists(prefix + "/bin/velk")) << "install/stage has not run";
	EXPECT_EQ(layout::list(prefix), layout::expected("share/locale"));

	vt::TempDir root;
	const vt::Result r = make({"install", "BUILD=" + stage_dir + "/build", "PREFIX=" + prefix,
		"DESTDIR=" + root.path(), "JOBS=2"});
	ASSERT_TRUE(r.exited(0)) << r.out << r.err;
	EXPECT_EQ(r.out.find("reconfiguring"), std::string::npos) << r.out;
	EXPECT_EQ(layout::list(root.path()),
			layout::under(prefix.substr(1), layout::expected("share/locale")));
}
