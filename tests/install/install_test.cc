// `cmake --install' of this build: the programs and alias links, the manual
// pages and their links, and the catalogs in the locale directory that the
// programs were built with. The install goes below a temporary DESTDIR, so
// that nothing outside it is touched, and the installed programs are run
// from there.
#include "fixtures.h"
#include "harness.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::string link_target(const std::string &path)
{
	char buf[PATH_MAX];
	const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
	return n < 0 ? std::string() : std::string(buf, size_t(n));
}

vt::Result run_in(const std::string &cwd, const std::string &program,
		const std::vector<std::string> &args)
{
	vt::Run r;
	r.program = program;
	r.args = args;
	r.cwd = cwd;
	return vt::run(r);
}

bool is_executable_file(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
			&& (st.st_mode & S_IXUSR) != 0;
}

class Installed : public ::testing::Test {
protected:
	vt::TempDir root;
	const std::string prefix = "/opt/velk";

	void SetUp() override
	{
		vt::Run install;
		install.program = VELK_TEST_CMAKE;
		install.args = {"--install", VELK_TEST_BUILD_DIR, "--prefix", prefix};
		install.env = {{"DESTDIR", root.path()}};
		const vt::Result r = vt::run(install);
		ASSERT_TRUE(r.exited(0)) << r.out << r.err;
	}

	std::string staged(const std::string &path) const
	{
		return root.path() + prefix + "/" + path;
	}
};

} // namespace

TEST_F(Installed, ProgramsPagesAndCatalogsAreInPlace)
{
	std::vector<std::string> programs = {"velk"};
	if (VELK_TEST_HAVE_HDRPEEK)
		programs.push_back("hdrpeek");
	if (VELK_TEST_HAVE_SMALL)
		programs.insert(programs.end(), {"velkdec", "alonedec"});
	for (const std::string &p : programs)
		EXPECT_TRUE(is_executable_file(staged("bin/" + p))) << p;

	const struct {
		std::string link, target;
	} links[] = {
		{"bin/unvelk", "velk"}, {"bin/velkcat", "velk"}, {"bin/lzma", "velk"},
		{"bin/unlzma", "velk"}, {"bin/lzcat", "velk"},
		{"share/man/man1/unvelk.1", "velk.1"}, {"share/man/man1/velkcat.1", "velk.1"},
		{"share/man/man1/lzma.1", "velk.1"}, {"share/man/man1/unlzma.1", "velk.1"},
		{"share/man/man1/lzcat.1", "velk.1"}, {"share/man/man1/alonedec.1", "velkdec.1"},
	};
	for (const auto &l : links)
		EXPECT_EQ(link_target(staged(l.link)), l.target) << l.link;

	for (const char *page : {"velk.1", "hdrpeek.1", "velkdec.1"})
		EXPECT_EQ(vt::read_file(staged(std::string("share/man/man1/") + page)),
				vt::read_file(std::string(VELK_TEST_SOURCE_DIR) + "/man/" + page))
				<< page;

	// The programs bind the absolute directory they were built with, so
	// the catalog goes there and not below the prefix.
	const std::string mo = "/de/LC_MESSAGES/velk.mo";
	const std::string built = vt::read_file(std::string(VELK_TEST_BUILD_DIR) + "/locale" + mo);
	EXPECT_FALSE(built.empty());
	EXPECT_EQ(vt::read_file(root.path() + VELK_TEST_LOCALEDIR + mo), built);
}

// The installed programs and links do their work: compress and decompress
// under each name, and the small programs read what velk wrote.
TEST_F(Installed, ProgramsRunUnderTheirInstalledNames)
{
	vt::TempDir work;
	const std::string data = vt::text_data(50000);
	vt::write_file(work.file("a"), data);

	const vt::Result c = run_in(work.path(), staged("bin/velk"), {"a"});
	ASSERT_TRUE(c.exited(0)) << c.err;
	EXPECT_FALSE(vt::file_exists(work.file("a")));
	EXPECT_EQ(vt::velk_decode(vt::read_file(work.file("a.velk"))), data);

	const vt::Result cat = run_in(work.path(), staged("bin/velkcat"), {"a.velk"});
	EXPECT_TRUE(cat.exited(0)) << cat.err;
	EXPECT_EQ(cat.out, data);

	const vt::Result d = run_in(work.path(), staged("bin/unvelk"), {"a.velk"});
	ASSERT_TRUE(d.exited(0)) << d.err;
	EXPECT_EQ(vt::read_file(work.file("a")), data);

	const vt::Result l = run_in(work.path(), staged("bin/lzma"), {"-k", "a"});
	ASSERT_TRUE(l.exited(0)) << l.err;
	EXPECT_EQ(vt::alone_decode(vt::read_file(work.file("a.lzma"))), data);

	const vt::Result lc = run_in(work.path(), staged("bin/lzcat"), {"a.lzma"});
	EXPECT_TRUE(lc.exited(0)) << lc.err;
	EXPECT_EQ(lc.out, data);

	if (VELK_TEST_HAVE_SMALL) {
		vt::write_file(work.file("a.velk"), vt::velk_stream(data));
		for (const auto &[program, file] : {std::pair{"velkdec", "a.velk"},
				std::pair{"alonedec", "a.lzma"}}) {
			const vt::Result r = run_in(work.path(), staged(std::string("bin/") + program), {file});
			EXPECT_TRUE(r.exited(0)) << program << ": " << r.err;
			EXPECT_EQ(r.out, data) << program;
		}
	}
	if (VELK_TEST_HAVE_HDRPEEK) {
		const vt::Result h = run_in(work.path(), staged("bin/hdrpeek"), {"a.lzma"});
		EXPECT_TRUE(h.exited(0)) << h.err;
		EXPECT_NE(h.out.find("Dictionary size:               8 MB (2^23 bytes)"),
				std::string::npos) << h.out;
	}
}
