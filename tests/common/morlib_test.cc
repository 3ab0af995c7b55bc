// Process helpers: descriptors 0-2, the exit checks of the standard streams,
// the processor count. Each exit runs in a child (death tests).

#include "morlib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Codes that tell which check failed in the child; 0 when all held.
int check_filled(int fd)
{
	const int flags = fcntl(fd, F_GETFL);
	if (flags == -1)
		return 10 + fd;

	struct stat st, null_st;
	if (fstat(fd, &st) != 0 || stat("/dev/null", &null_st) != 0
			|| st.st_rdev != null_st.st_rdev)
		return 20 + fd;

	// Standard input is writable only, output and error readable only,
	// so that using them fails instead of silently succeeding.
	char c = 'x';
	if (fd == 0) {
		if ((flags & O_ACCMODE) != O_WRONLY || read(fd, &c, 1) != -1 || errno != EBADF)
			return 30 + fd;
	} else {
		if ((flags & O_ACCMODE) != O_RDONLY || write(fd, &c, 1) != -1 || errno != EBADF)
			return 30 + fd;
	}
	return 0;
}

int fill_and_check(const std::vector<int> &closed)
{
	for (int fd : closed)
		close(fd);
	morlib_open_stdxxx(STATUS_ERROR);
	for (int fd : closed)
		if (const int code = check_filled(fd))
			return code;
	for (int fd = 0; fd <= 2; ++fd)
		if (fcntl(fd, F_GETFD) == -1)
			return 40 + fd;
	// A file opened afterwards never takes a standard descriptor.
	const int next = open("/dev/null", O_RDONLY);
	return next > 2 ? 0 : 50;
}

TEST(MorlibOpenStdxxxDeathTest, FillsClosedDescriptors)
{
	const std::vector<std::vector<int>> sets = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
	for (const auto &closed : sets) {
		SCOPED_TRACE(testing::PrintToString(closed));
		EXPECT_EXIT(_exit(fill_and_check(closed)), testing::ExitedWithCode(0), "");
	}
}

int keeps_open_descriptor(void)
{
	struct stat before, after;
	fstat(1, &before);
	morlib_open_stdxxx(STATUS_ERROR);
	fstat(1, &after);
	return before.st_ino == after.st_ino && before.st_dev == after.st_dev ? 0 : 1;
}

TEST(MorlibOpenStdxxxDeathTest, LeavesOpenDescriptorsAlone)
{
	EXPECT_EXIT(_exit(keeps_open_descriptor()), testing::ExitedWithCode(0), "");
}

rlimit saved_nofile;

// Runs at exit before the test program's own clean-up, which may need
// descriptors (sanitizer runtimes do).
void restore_nofile(void)
{
	setrlimit(RLIMIT_NOFILE, &saved_nofile);
}

void fill_without_descriptors(void)
{
	close(0);
	getrlimit(RLIMIT_NOFILE, &saved_nofile);
	atexit(restore_nofile);
	rlimit none = saved_nofile;
	none.rlim_cur = 0;
	setrlimit(RLIMIT_NOFILE, &none);
	morlib_open_stdxxx(7);
}

TEST(MorlibOpenStdxxxDeathTest, ExitsWithGivenStatusWhenItCannotFill)
{
	EXPECT_EXIT({ fill_without_descriptors(); _exit(0); },
			testing::ExitedWithCode(7), "^$");
}

enum class Out { fine, full, error_flag, stderr_broken };

// Prepares the child's standard streams, then exits through morlib_exit.
[[noreturn]] void exit_with(Out out, int status, int err_status, bool show)
{
	morlib_progname = "mortest";
	switch (out) {
	case Out::fine:
		freopen("/dev/null", "w", stdout);
		fputs("data", stdout);
		break;
	case Out::full:
		// Buffered: the failure shows only when the stream is closed.
		freopen("/dev/full", "w", stdout);
		fputs("data", stdout);
		break;
	case Out::error_flag:
		// A failed write sets the error indicator; closing still works.
		freopen("/dev/null", "r", stdout);
		fputc('x', stdout);
		break;
	case Out::stderr_broken:
		freopen("/dev/null", "w", stdout);
		freopen("/dev/full", "w", stderr);
		fputs("x", stderr);
		break;
	}
	morlib_exit(status, err_status, show);
}

TEST(MorlibExitDeathTest, StatusAndMessage)
{
	const char *full = "^mortest: Writing to standard output failed: "
			"No space left on device\n$";
	struct Case {
		const char *what;
		Out out;
		int status, err_status;
		bool show;
		int code;
		const char *err;
	};
	const Case cases[] = {
		{"ok", Out::fine, STATUS_OK, STATUS_ERROR, true, 0, "^$"},
		{"warning", Out::fine, STATUS_WARNING, STATUS_ERROR, true, 2, "^$"},
		{"full", Out::full, STATUS_OK, STATUS_ERROR, true, 1, full},
		{"full, warning", Out::full, STATUS_WARNING, STATUS_ERROR, true, 1, full},
		{"full, silent", Out::full, STATUS_OK, STATUS_ERROR, false, 1, "^$"},
		{"full, other err_status", Out::full, STATUS_OK, 5, true, 5, full},
		// Already failing: the streams are not checked, nothing is added.
		{"full, error exit", Out::full, STATUS_ERROR, STATUS_ERROR, true, 1, "^$"},
		{"error indicator", Out::error_flag, STATUS_OK, STATUS_ERROR, true, 1,
			"^mortest: Writing to standard output failed: Unknown error\n$"},
		{"standard error fails", Out::stderr_broken, STATUS_OK, STATUS_ERROR, true, 1, ""},
		{"standard error fails, warning", Out::stderr_broken, STATUS_WARNING,
			STATUS_ERROR, true, 1, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EXIT(exit_with(c.out, c.status, c.err_status, c.show),
				testing::ExitedWithCode(c.code), c.err);
	}
}

TEST(MorlibProgname, PointsIntoArgv)
{
	char name[] = "/some/path/velk";
	char *argv[] = {name, nullptr};
	morlib_progname_init(argv);
	EXPECT_EQ(morlib_progname, name);
}

TEST(MorlibCpucores, CountsProcessors)
{
	EXPECT_GT(morlib_cpucores(), 0u);
}

} // namespace
