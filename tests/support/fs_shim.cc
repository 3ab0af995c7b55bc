// A library preloaded into a program under test (LD_PRELOAD) that watches
// and disturbs a few file system calls, so that tests can see their order
// and their failures without a special file system. Driven by three
// environment variables:
//
//   VELK_SHIM_LOG=FILE        opened at start-up; append "start PID" once,
//                             then "CALL PATH" for
//                             every fsync, close (but of a descriptor
//                             opened with O_PATH, which reads and writes
//                             nothing), unlink, unlinkat, link,
//                             linkat, rename (also renameat, renameat2) and
//                             open with O_TMPFILE ("tmpfile DIR"); PATH is
//                             the file of the descriptor, or the full name
//                             removed or made (the new name of a link or
//                             rename); a file made with O_TMPFILE is
//                             "DIR/(unnamed)", also once it has a name
//   VELK_SHIM_FAIL=CALL SUFFIX ERRNO
//                             that call fails with ERRNO (a number) when its
//                             PATH ends in SUFFIX (any PATH for "*"); close
//                             still closes
//   VELK_SHIM_CHANGE=WHEN HOW FILE
//                             once, change FILE (opened at start-up, when
//                             it exists then): WHEN is "eof" (a read of
//                             FILE returns 0), "fsync" (the first fsync of
//                             anything) or "dirsync" (the first fsync of a
//                             directory); HOW is "grow" (append a line),
//                             "shrink" (cut the last byte), "touch"
//                             (modification time one second later),
//                             "remove" (unlink it) or "replace" (another
//                             file renamed over it)
//   VELK_SHIM_SIGNAL=SIGNO    at the first fsync, the process sends itself
//                             that signal (blocked, it stays pending)
//   VELK_SHIM_WRITE0=SUFFIX   a write to a file whose PATH ends in SUFFIX
//                             writes nothing and returns 0
//   VELK_SHIM_TRICKLE=SUFFIX  a read or write of a file whose PATH ends in
//                             SUFFIX moves at most one byte, after a pause
//                             of 2 ms

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename F>
F real(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using close_fn = int (*)(int);
using fsync_fn = int (*)(int);
using read_fn = ssize_t (*)(int, void *, size_t);
using write_fn = ssize_t (*)(int, const void *, size_t);
using unlink_fn = int (*)(const char *);
using unlinkat_fn = int (*)(int, const char *, int);
using open_fn = int (*)(const char *, int, ...);
using link_fn = int (*)(const char *, const char *);
using linkat_fn = int (*)(int, const char *, int, const char *, int);
using rename_fn = int (*)(const char *, const char *);
using renameat_fn = int (*)(int, const char *, int, const char *);
using renameat2_fn = int (*)(int, const char *, int, const char *, unsigned int);

int real_close(int fd)
{
	static const close_fn f = real<close_fn>("close");
	return f(fd);
}

ssize_t real_write(int fd, const void *buf, size_t count)
{
	static const write_fn f = real<write_fn>("write");
	return f(fd, buf, count);
}

// A file made with O_TMPFILE shows as "DIR/#INODE (deleted)", also after
// it was linked under a name: it is logged as "DIR/(unnamed)".
std::string fd_path(int fd)
{
	char link[64];
	char target[4096];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	const ssize_t n = readlink(link, target, sizeof(target));
	if (n <= 0)
		return "fd " + std::to_string(fd);
	std::string path(target, size_t(n));
	const size_t hash = path.rfind("/#");
	const std::string deleted = " (deleted)";
	if (hash != std::string::npos && path.ends_with(deleted)
			&& path.find_first_not_of("0123456789", hash + 2)
				== path.size() - deleted.size())
		path = path.substr(0, hash) + "/(unnamed)";
	return path;
}

// True when the variable names a suffix of path.
bool path_matches(const char *variable, const std::string &path)
{
	const char *suffix = getenv(variable);
	if (suffix == nullptr || *suffix == '\0')
		return false;
	const size_t len = strlen(suffix);
	return path.size() >= len && path.compare(path.size() - len, len, suffix) == 0;
}

// The log, opened before the program starts, so that a program that has
// confined itself since can still write to it; -1 without one.
int log_fd = -1;

void log_call(const char *call, const std::string &path)
{
	if (log_fd == -1)
		return;
	const int saved = errno;
	const std::string line = std::string(call) + " " + path + "\n";
	(void)!real_write(log_fd, line.data(), line.size());
	errno = saved;
}

// The errno that call is to fail with for path, 0 for none.
int failure_for(const char *call, const std::string &path)
{
	const char *request = getenv("VELK_SHIM_FAIL");
	char want_call[32], suffix[4096];
	int err;
	if (request == nullptr || sscanf(request, "%31s %4095s %d", want_call, suffix, &err) != 3
			|| strcmp(want_call, call) != 0)
		return 0;
	if (strcmp(suffix, "*") == 0)
		return err;
	const size_t len = strlen(suffix);
	return path.size() >= len && path.compare(path.size() - len, len, suffix) == 0
			? err : 0;
}

// The file of VELK_SHIM_CHANGE, opened for writing before the program
// starts (a program that has confined itself since may not open it), or
// -1 when it did not exist then.
int change_fd = -1;

void change_file(const char *how, const char *file)
{
	const int fd = change_fd != -1 ? change_fd
			: open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
	struct stat st;
	if (fd == -1 || fstat(fd, &st) != 0) {
		if (fd != -1 && fd != change_fd)
			real_close(fd);
		return;
	}
	if (strcmp(how, "grow") == 0) {
		(void)!real_write(fd, "appended\n", 9);
	} else if (strcmp(how, "remove") == 0) {
		static const unlink_fn f = real<unlink_fn>("unlink");
		f(file);
	} else if (strcmp(how, "replace") == 0) {
		static const rename_fn f = real<rename_fn>("rename");
		const std::string other = std::string(file) + ".other";
		const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd != -1) {
			(void)!real_write(fd, "other\n", 6);
			real_close(fd);
			f(other.c_str(), file);
		}
	} else if (strcmp(how, "shrink") == 0 && st.st_size > 0) {
		(void)!ftruncate(fd, st.st_size - 1);
	} else if (strcmp(how, "touch") == 0) {
		struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
		times[1].tv_sec += 1;
		futimens(fd, times);
	}
	if (fd != change_fd)
		real_close(fd);
}

// Makes the change of VELK_SHIM_CHANGE if `when` is its moment, once;
// path is the file concerned (of the read), or empty.
void maybe_change(const char *when, const std::string &path)
{
	static bool done = false;
	const char *request = getenv("VELK_SHIM_CHANGE");
	char want_when[16], how[16], file[4096];
	if (done || request == nullptr
			|| sscanf(request, "%15s %15s %4095s", want_when, how, file) != 3
			|| strcmp(want_when, when) != 0
			|| (!path.empty() && path != file))
		return;
	done = true;
	const int saved = errno;
	change_file(how, file);
	errno = saved;
}

// A relative name is logged and matched as the full name it stands for.
std::string full_name(const char *name)
{
	char cwd[4096];
	if (name[0] == '/' || getcwd(cwd, sizeof(cwd)) == nullptr)
		return name;
	return std::string(cwd) + "/" + name;
}

// The name of a link or rename made at dirfd/name.
std::string at_name(int dirfd, const char *name)
{
	return dirfd == AT_FDCWD || name[0] == '/'
			? full_name(name) : fd_path(dirfd) + "/" + name;
}

// Logs call for path and returns the errno it is to fail with, 0 for none.
int observe(const char *call, const std::string &path)
{
	log_call(call, path);
	return failure_for(call, path);
}

// The pause and the one byte of VELK_SHIM_TRICKLE.
size_t trickle(int fd, size_t count)
{
	if (count == 0 || getenv("VELK_SHIM_TRICKLE") == nullptr
			|| !path_matches("VELK_SHIM_TRICKLE", fd_path(fd)))
		return count;
	usleep(2000);
	return 1;
}

// A descriptor of the shim's own, clear of 0 to 2, which the program may
// find closed and fill itself.
int keep_clear(int fd)
{
	if (fd == -1 || fd > 2)
		return fd;
	const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
	real_close(fd);
	return moved;
}

// Opens the log and the file to change, and tells the test that the shim
// is in the process.
__attribute__((constructor)) void announce()
{
	if (const char *log = getenv("VELK_SHIM_LOG"))
		log_fd = keep_clear(open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
	char when[16], how[16], file[4096];
	if (const char *request = getenv("VELK_SHIM_CHANGE");
			request != nullptr
			&& sscanf(request, "%15s %15s %4095s", when, how, file) == 3)
		change_fd = keep_clear(open(file, O_WRONLY | O_APPEND | O_CLOEXEC));
	log_call("start", std::to_string(getpid()));
}

} // namespace

extern "C" {

int fsync(int fd)
{
	static const fsync_fn f = real<fsync_fn>("fsync");
	const std::string path = fd_path(fd);
	log_call("fsync", path);
	maybe_change("fsync", "");
	struct stat st;
	if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
		maybe_change("dirsync", "");
	static bool signalled = false;
	if (const char *sig = getenv("VELK_SHIM_SIGNAL"); sig != nullptr && !signalled) {
		signalled = true;
		kill(getpid(), atoi(sig));
	}
	if (const int err = failure_for("fsync", path)) {
		errno = err;
		return -1;
	}
	return f(fd);
}

int close(int fd)
{
	// The sandbox looks up the named files and their directories so.
	const int flags = fcntl(fd, F_GETFL);
	if (flags != -1 && (flags & O_PATH) != 0)
		return real_close(fd);
	const std::string path = fd_path(fd);
	log_call("close", path);
	const int ret = real_close(fd);
	if (const int err = failure_for("close", path)) {
		errno = err;
		return -1;
	}
	return ret;
}

ssize_t read(int fd, void *buf, size_t count)
{
	static const read_fn f = real<read_fn>("read");
	count = trickle(fd, count);
	const ssize_t n = f(fd, buf, count);
	if (n == 0 && count > 0 && getenv("VELK_SHIM_CHANGE") != nullptr)
		maybe_change("eof", fd_path(fd));
	return n;
}

int unlink(const char *name)
{
	static const unlink_fn f = real<unlink_fn>("unlink");
	const std::string path = full_name(name);
	log_call("unlink", path);
	if (const int err = failure_for("unlink", path)) {
		errno = err;
		return -1;
	}
	return f(name);
}

int unlinkat(int dirfd, const char *name, int flags)
{
	static const unlinkat_fn f = real<unlinkat_fn>("unlinkat");
	const std::string path = dirfd == AT_FDCWD || name[0] == '/'
			? full_name(name) : fd_path(dirfd) + "/" + name;
	log_call("unlinkat", path);
	if (const int err = failure_for("unlinkat", path)) {
		errno = err;
		return -1;
	}
	return f(dirfd, name, flags);
}

ssize_t write(int fd, const void *buf, size_t count)
{
	if (getenv("VELK_SHIM_WRITE0") != nullptr
			&& path_matches("VELK_SHIM_WRITE0", fd_path(fd)))
		return 0;
	return real_write(fd, buf, trickle(fd, count));
}

// Only the opens that make an unnamed file are watched. With 64-bit file
// offsets this definition is the library's open64, which the programs call.
int open(const char *name, int flags, ...)
{
	static const open_fn f = real<open_fn>("open64");
	mode_t mode = 0;
	if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
		va_list ap;
		va_start(ap, flags);
		mode = va_arg(ap, mode_t);
		va_end(ap);
	}
	if ((flags & O_TMPFILE) == O_TMPFILE) {
		char dir[4096];
		const std::string path = realpath(name, dir) != nullptr ? dir : full_name(name);
		if (const int err = observe("tmpfile", path)) {
			errno = err;
			return -1;
		}
	}
	return f(name, flags, mode);
}

int link(const char *from, const char *to)
{
	static const link_fn f = real<link_fn>("link");
	if (const int err = observe("link", full_name(to))) {
		errno = err;
		return -1;
	}
	return f(from, to);
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags)
{
	static const linkat_fn f = real<linkat_fn>("linkat");
	if (const int err = observe("linkat", at_name(tofd, to))) {
		errno = err;
		return -1;
	}
	return f(fromfd, from, tofd, to, flags);
}

int rename(const char *from, const char *to)
{
	static const rename_fn f = real<rename_fn>("rename");
	if (const int err = observe("rename", full_name(to))) {
		errno = err;
		return -1;
	}
	return f(from, to);
}

int renameat(int fromfd, const char *from, int tofd, const char *to)
{
	static const renameat_fn f = real<renameat_fn>("renameat");
	if (const int err = observe("rename", at_name(tofd, to))) {
		errno = err;
		return -1;
	}
	return f(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags)
{
	static const renameat2_fn f = real<renameat2_fn>("renameat2");
	if (const int err = observe("rename", at_name(tofd, to))) {
		errno = err;
		return -1;
	}
	return f(fromfd, from, tofd, to, flags);
}

} // extern "C"
