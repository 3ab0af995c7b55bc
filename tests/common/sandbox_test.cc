// The file system policies of the sandbox, step by step in a child process
// that enables one and then tries each step: in place, everything that
// writing a new file beside a named one and removing the source takes
// (O_TMPFILE, linkat through /proc/self/fd, rename in the directory, a
// temporary name, the directory's fsync) and nothing else.

#include "sandbox.h"
#include "harness.h"
#include "probe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Step {
	std::string what;
	std::function<int()> run;   // 0, or the errno of the failed call
	const char *expected;       // "ok" or the errno's name
};

int outcome(long ret)
{
	return ret == -1 ? errno : 0;
}

int read_one(const std::string &path)
{
	const int fd = open(path.c_str(), O_RDONLY);
	if (fd == -1)
		return errno;
	char c;
	const int err = outcome(read(fd, &c, 1));
	close(fd);
	return err;
}

int open_close(const std::string &path, int flags)
{
	const int fd = open(path.c_str(), flags, 0600);
	if (fd == -1)
		return errno;
	close(fd);
	return 0;
}

const char *name(int err)
{
	return err == 0 ? "ok" : strerrorname_np(err);
}

// Enables the policy in a child, runs the steps there in order and
// compares what each gave with what it should give.
void expect_steps(morlib_sandbox_mode mode, std::vector<std::string> names,
		bool anywhere, const std::vector<Step> &steps)
{
	std::string expected;
	for (const Step &s : steps)
		expected += s.what + " " + s.expected + "\n";

	std::vector<const char *> argv;
	for (const std::string &n : names)
		argv.push_back(n.c_str());
	const morlib_sandbox_policy policy = {mode, argv.data(), argv.size(), anywhere, false};

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	const pid_t pid = fork();
	ASSERT_NE(pid, -1);
	if (pid == 0) {
		close(p[0]);
		morlib_sandbox_status status;
		if (morlib_sandbox_enable(&policy, &status) || status.landlock_abi == 0
				|| !status.syscalls_filtered)
			_exit(2);
		std::string got;
		for (const Step &s : steps)
			got += s.what + " " + name(s.run()) + "\n";
		(void)!write(p[1], got.data(), got.size());
		_exit(0);
	}
	close(p[1]);
	std::string got;
	char buf[4096];
	ssize_t n;
	while ((n = read(p[0], buf, sizeof(buf))) > 0)
		got.append(buf, size_t(n));
	close(p[0]);
	int wstatus;
	ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
	EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
			<< "the child could not enable the sandbox";
	EXPECT_EQ(got, expected);
}

// Why the policies cannot be tested here, or null. Truncation is a right
// of its own from ABI 3 on.
const char *untestable()
{
	if (!VELK_TEST_SANDBOX)
		return "built with VELK_SANDBOX off";
	if (vt::landlock_abi() < 3)
		return "the kernel's Landlock ABI is below 3";
	return nullptr;
}

// A directory that holds the named file and one that holds none.
struct Dirs {
	vt::TempDir tmp;
	std::string named_dir = tmp.file("named");
	std::string other = tmp.file("other");
	std::string src = named_dir + "/src";
	Dirs()
	{
		mkdir(named_dir.c_str(), 0755);
		mkdir(other.c_str(), 0755);
		vt::write_file(src, "source");
		vt::write_file(other + "/file", "not named");
	}
	std::string in(const char *n) const { return named_dir + "/" + n; }
	std::string out(const char *n) const { return other + "/" + n; }
};

TEST(SandboxPolicy, InPlaceAllowsWritingBesideTheNamedFileOnly)
{
	if (const char *why = untestable())
		GTEST_SKIP() << why;
	Dirs d;
	const std::string second = d.tmp.file("second");
	mkdir(second.c_str(), 0755);
	vt::write_file(second + "/src", "another source");
	int tmp = -1;   // the O_TMPFILE of the child
	const std::vector<Step> steps = {
		{"read the named file", [&] { return read_one(d.src); }, "ok"},
		{"open O_TMPFILE", [&] {
			tmp = open(d.named_dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
			return outcome(tmp);
		}, "ok"},
		{"write it", [&] { return outcome(write(tmp, "new", 3)); }, "ok"},
		{"fchown", [&] { return outcome(fchown(tmp, getuid(), getgid())); }, "ok"},
		{"fchmod", [&] { return outcome(fchmod(tmp, 0644)); }, "ok"},
		{"futimens", [&] { return outcome(futimens(tmp, nullptr)); }, "ok"},
		{"fsync", [&] { return outcome(fsync(tmp)); }, "ok"},
		{"linkat through /proc/self/fd", [&] {
			const std::string proc = "/proc/self/fd/" + std::to_string(tmp);
			return outcome(linkat(AT_FDCWD, proc.c_str(), AT_FDCWD,
					d.in("dest").c_str(), AT_SYMLINK_FOLLOW));
		}, "ok"},
		{"create a temporary name", [&] {
			return open_close(d.in("dest.tmp"), O_WRONLY | O_CREAT | O_EXCL);
		}, "ok"},
		{"open with O_TRUNC", [&] { return open_close(d.in("dest.tmp"), O_WRONLY | O_TRUNC); }, "ok"},
		{"truncate", [&] { return outcome(truncate(d.in("dest.tmp").c_str(), 1)); }, "ok"},
		{"rename over an existing file", [&] {
			return outcome(rename(d.in("dest.tmp").c_str(), d.in("dest").c_str()));
		}, "ok"},
		{"create and remove a name", [&] {
			const int err = open_close(d.in("other.tmp"), O_WRONLY | O_CREAT | O_EXCL);
			return err != 0 ? err : outcome(unlink(d.in("other.tmp").c_str()));
		}, "ok"},
		{"remove the source", [&] { return outcome(unlink(d.src.c_str())); }, "ok"},
		{"fsync the directory", [&] {
			const int fd = open(d.named_dir.c_str(), O_RDONLY | O_DIRECTORY);
			const int err = fd == -1 ? errno : outcome(fsync(fd));
			if (fd != -1)
				close(fd);
			return err;
		}, "ok"},

		{"mkdir", [&] { return outcome(mkdir(d.in("dir").c_str(), 0755)); }, "EACCES"},
		{"symlink", [&] { return outcome(symlink("dest", d.in("link").c_str())); }, "EACCES"},
		{"mkfifo", [&] { return outcome(mkfifo(d.in("fifo").c_str(), 0600)); }, "EACCES"},
		// Between two directories that each hold a named file only the
		// right to move files across (REFER) is missing: Landlock says
		// EXDEV, as for another file system. Elsewhere the rights to
		// create and remove are missing too.
		{"rename into the other named file's directory", [&] {
			return outcome(rename(d.in("dest").c_str(), (second + "/dest").c_str()));
		}, "EXDEV"},
		{"link into the other named file's directory", [&] {
			return outcome(link(d.in("dest").c_str(), (second + "/link").c_str()));
		}, "EXDEV"},
		{"rename into another directory", [&] {
			return outcome(rename(d.in("dest").c_str(), d.out("dest").c_str()));
		}, "EACCES"},
		{"rename from another directory", [&] {
			return outcome(rename(d.out("file").c_str(), d.in("file").c_str()));
		}, "EACCES"},
		{"link into another directory", [&] {
			return outcome(link(d.in("dest").c_str(), d.out("link").c_str()));
		}, "EACCES"},
		{"create elsewhere", [&] { return open_close(d.out("new"), O_WRONLY | O_CREAT); }, "EACCES"},
		{"read elsewhere", [&] { return read_one(d.out("file")); }, "EACCES"},
		{"write elsewhere", [&] { return open_close(d.out("file"), O_WRONLY); }, "EACCES"},
		{"remove elsewhere", [&] { return outcome(unlink(d.out("file").c_str())); }, "EACCES"},
		{"O_TMPFILE elsewhere", [&] {
			return open_close(d.other, O_TMPFILE | O_WRONLY);
		}, "EACCES"},
	};
	expect_steps(MORLIB_SANDBOX_IN_PLACE, {d.src, second + "/src"}, false, steps);
	// The temporary name, cut to one byte, replaced the linked file.
	EXPECT_EQ(vt::read_file(d.in("dest")), std::string(1, '\0'));
	EXPECT_FALSE(vt::file_exists(d.src));
}

TEST(SandboxPolicy, ReadOnlyReadsTheNamedFilesOnly)
{
	if (const char *why = untestable())
		GTEST_SKIP() << why;
	Dirs d;
	const std::string named_subdir = d.in("subdir");
	mkdir(named_subdir.c_str(), 0755);
	vt::write_file(named_subdir + "/inner", "in a named directory");
	const std::vector<Step> steps = {
		{"read the named file", [&] { return read_one(d.src); }, "ok"},
		{"open the named directory", [&] {
			return open_close(named_subdir, O_RDONLY | O_DIRECTORY);
		}, "ok"},
		{"read a file in the named directory", [&] {
			return read_one(named_subdir + "/inner");
		}, "EACCES"},
		{"write the named file", [&] { return open_close(d.src, O_WRONLY); }, "EACCES"},
		{"remove the named file", [&] { return outcome(unlink(d.src.c_str())); }, "EACCES"},
		{"create beside it", [&] { return open_close(d.in("new"), O_WRONLY | O_CREAT); }, "EACCES"},
		{"open O_TMPFILE beside it", [&] {
			return open_close(d.named_dir, O_TMPFILE | O_WRONLY);
		}, "EACCES"},
		{"open its directory", [&] {
			return open_close(d.named_dir, O_RDONLY | O_DIRECTORY);
		}, "EACCES"},
		{"read elsewhere", [&] { return read_one(d.out("file")); }, "EACCES"},
	};
	// Neither "-" nor a name that does not exist yet gets a rule.
	expect_steps(MORLIB_SANDBOX_READ_ONLY,
			{d.src, named_subdir, "-", d.in("later")}, false, steps);
}

TEST(SandboxPolicy, NameListsReadAnywhereAndWriteNowhereElse)
{
	if (const char *why = untestable())
		GTEST_SKIP() << why;
	Dirs d;
	const std::vector<Step> read_only = {
		{"read", [&] { return read_one(d.out("file")); }, "ok"},
		{"open a directory", [&] { return open_close(d.other, O_RDONLY | O_DIRECTORY); }, "ok"},
		{"write", [&] { return open_close(d.out("file"), O_WRONLY); }, "EACCES"},
		{"create", [&] { return open_close(d.out("new"), O_WRONLY | O_CREAT); }, "EACCES"},
		{"remove", [&] { return outcome(unlink(d.out("file").c_str())); }, "EACCES"},
	};
	expect_steps(MORLIB_SANDBOX_READ_ONLY, {}, true, read_only);

	const std::vector<Step> in_place = {
		{"create", [&] { return open_close(d.out("new"), O_WRONLY | O_CREAT); }, "ok"},
		{"rename in the directory", [&] {
			return outcome(rename(d.out("new").c_str(), d.out("renamed").c_str()));
		}, "ok"},
		{"remove", [&] { return outcome(unlink(d.out("renamed").c_str())); }, "ok"},
		{"rename into another directory", [&] {
			return outcome(rename(d.out("file").c_str(), d.in("file").c_str()));
		}, "EXDEV"},
		{"mkdir", [&] { return outcome(mkdir(d.out("dir").c_str(), 0755)); }, "EACCES"},
		{"symlink", [&] { return outcome(symlink("file", d.out("link").c_str())); }, "EACCES"},
	};
	expect_steps(MORLIB_SANDBOX_IN_PLACE, {}, true, in_place);
}

} // namespace
