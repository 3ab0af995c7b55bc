// `cmake --install' of this build: every file lands below the prefix, for
// the configured prefix and for another one given at install time, below
// DESTDIR when it is set; an install writes nothing outside its prefix; and
// the installed programs and links work. Installs go into temporary
// directories only.
#include "catalog_probe.h"
#include "fixtures.h"
#include "harness.h"
#include "layout.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const std::string build_dir = VELK_TEST_BUILD_DIR;

vt::Result install(const std::vector<std::string> &extra, const std::string &destdir)
{
	vt::Run r;
	r.program = VELK_TEST_CMAKE;
	r.args = {"--install", build_dir};
	r.args.insert(r.args.end(), extra.begin(), extra.end());
	if (!destdir.empty())
		r.env = {{"DESTDIR", destdir}};
	return vt::run(r);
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

// The installed files under prefix (a directory of the filesystem) hold
// what the build made: programs, the build's manual pages, which name its
// locations, the compiled catalogs and the completion script.
void expect_contents(const std::string &prefix)
{
	for (const auto &[path, target] : layout::expected()) {
		if (!target.empty())
			continue;
		const std::string file = prefix + "/" + path;
		if (path.starts_with("bin/")) {
			EXPECT_TRUE(is_executable_file(file)) << file;
		} else if (path.starts_with("share/man/")) {
			EXPECT_EQ(vt::read_file(file), vt::read_file(build_dir + "/man/"
					+ path.substr(path.rfind('/') + 1))) << file;
		} else if (path.ends_with(".mo")) {
			const std::string lang = path.substr(0, path.find("/LC_MESSAGES"));
			const std::string built = vt::read_file(build_dir + "/share/locale/"
					+ lang.substr(lang.rfind('/') + 1) + "/LC_MESSAGES/velk.mo");
			EXPECT_FALSE(built.empty()) << path;
			EXPECT_EQ(vt::read_file(file), built) << file;
		} else {
			EXPECT_EQ(vt::read_file(file), vt::read_file(std::string(VELK_TEST_SOURCE_DIR)
					+ "/completion/velk.bash")) << file;
		}
	}
}

} // namespace

// DESTDIR staging: the whole tree, and nothing else, lands below DESTDIR
// followed by the prefix, the configured one or the one given to --install.
TEST(Install, PutsEveryFileBelowDestdirAndThePrefix)
{
	const struct {
		std::vector<std::string> args;
		std::string prefix;
	} cases[] = {
		{{}, VELK_TEST_INSTALL_PREFIX},
		{{"--prefix", "/usr"}, "/usr"},
		{{"--prefix", "/opt/velk"}, "/opt/velk"},
	};
	for (const auto &c : cases) {
		vt::TempDir root;
		const vt::Result r = install(c.args, root.path());
		ASSERT_TRUE(r.exited(0)) << r.out << r.err;
		EXPECT_EQ(layout::list(root.path()), layout::under(c.prefix.substr(1), layout::expected()))
				<< "prefix " << c.prefix;
		expect_contents(root.path() + c.prefix);
	}
}

// The build's bin directory holds what an install's does, the programs and
// the alias links, and nothing else: the test programs are elsewhere.
TEST(Install, BuildBinHoldsOnlyTheProgramsAndLinks)
{
	layout::Tree want;
	for (const auto &[path, target] : layout::expected())
		if (path.starts_with("bin/"))
			want[path.substr(4)] = target;
	EXPECT_EQ(layout::list(VELK_TEST_BIN_DIR), want);
}

// Without DESTDIR, a user's own prefix: every path that the install creates,
// changes or removes lies below it, apart from the build's record of what
// it installed.
TEST(Install, WritesNothingOutsideThePrefix)
{
	vt::TempDir tmp;
	const std::string prefix = tmp.file("prefix"), cwd = tmp.file("cwd");
	ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
	vt::Result r;
	const std::vector<std::string> written = layout::traced(VELK_TEST_CMAKE,
			{"--install", build_dir, "--prefix", prefix}, cwd, tmp.file("trace"), &r);
	ASSERT_TRUE(r.exited(0)) << r.out << r.err;
	ASSERT_FALSE(written.empty()) << "strace recorded nothing: " << r.err;
	for (const std::string &path : written) {
		if (path.starts_with(build_dir + "/install_manifest"))
			continue;
		EXPECT_TRUE(layout::below(path, prefix)) << "written outside the prefix: " << path;
	}
	EXPECT_EQ(layout::list(prefix), layout::expected());
	expect_contents(prefix);
}

// The trace reader sees the kinds of writes an install could make outside
// its prefix: files opened for writing, directories, links, renames,
// removals and changed modes, with relative names resolved.
TEST(Install, TraceReaderFindsEveryKindOfWrite)
{
	const std::string log =
		"10 openat(AT_FDCWD</w>, \"/p/bin/velk\", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 4</p/bin/velk>\n"
		"10 openat(AT_FDCWD</w>, \"/usr/lib/x.so\", O_RDONLY|O_CLOEXEC) = 3</usr/lib/x.so>\n"
		"10 openat(AT_FDCWD</w>, \"rel/out\", O_RDWR) = 3</w/rel/out>\n"
		"10 openat(5</d>, \"f\", O_WRONLY) = 3</d/f>\n"
		"10 mkdir(\"/tmp\", 0777) = -1 EEXIST (File exists)\n"
		"10 mkdir(\"/usr/local/share/locale\", 0777) = -1 EACCES (Permission denied)\n"
		"10 mkdir(\"\", 0777) = -1 ENOENT (No such file or directory)\n"
		"10 symlink(\"velk\", \"/p/bin/unvelk\") = 0\n"
		"10 rename(\"/a\", \"/b\") = 0\n"
		"10 unlink(\"/c\") = -1 ENOENT (No such file or directory)\n"
		"10 utimensat(AT_FDCWD</w>, \"/e\", [{tv_sec=1, tv_nsec=0}, {tv_sec=1, tv_nsec=0}], 0) = 0\n"
		"10 utimensat(4</e>, NULL, NULL, 0) = 0\n"
		"10 chmod(\"/p/../etc/f\", 0644) = 0\n";
	EXPECT_EQ(layout::written_paths(log, "/w"), (std::vector<std::string>{
		"/p/bin/velk", "/w/rel/out", "/d/f", "/usr/local/share/locale", "/p/bin/unvelk",
		"/a", "/b", "/c", "/e", "/etc/f"}));
}

// The installed programs and links do their work: compress and decompress
// under each name, and the small programs read what velk wrote.
TEST(Install, ProgramsRunUnderTheirInstalledNames)
{
	vt::TempDir root;
	const vt::Result inst = install({"--prefix", "/opt/velk"}, root.path());
	ASSERT_TRUE(inst.exited(0)) << inst.out << inst.err;
	auto staged = [&](const std::string &path) { return root.path() + "/opt/velk/" + path; };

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

// An install moved to another prefix, and one made with --prefix for a
// prefix that the build was not configured for, speak the languages of the
// catalogs they carry: the programs find share/locale beside their bin/.
TEST(Install, MovedInstallFindsItsCatalogs)
{
	vt::TempDir tmp;
	const vt::Result inst = install({"--prefix", tmp.file("first")}, "");
	ASSERT_TRUE(inst.exited(0)) << inst.out << inst.err;
	ASSERT_EQ(rename(tmp.file("first").c_str(), tmp.file("moved").c_str()), 0);

	std::vector<std::string> programs = {"velk", "velkcat"};
	if (VELK_TEST_HAVE_HDRPEEK)
		programs.push_back("hdrpeek");
	for (const std::string &name : programs) {
		const std::string program = tmp.file("moved/bin/" + name);
		for (const auto &[code, locale] : {std::pair{"de", "de_DE.UTF-8"},
				std::pair{"fr", "fr_FR.UTF-8"}}) {
			SCOPED_TRACE(program + " " + code);
			const std::string expected = probe::translated(program, code);
			ASSERT_NE(expected, probe::english(program));
			EXPECT_EQ(probe::reason(program, locale, code), expected);
		}
	}
}
