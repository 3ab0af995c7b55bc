// A library preloaded into a program under test (LD_PRELOAD) that tries,
// from inside the program, what a decoder gone wrong would try, and makes
// the kernel's Landlock calls fail on request. Driven by the environment:
//
//   VELK_PROBE_FD=N           at the first call of lzma_code,
//                             lzma_properties_decode,
//                             lzma_stream_header_decode or
//                             lzma_stream_footer_decode (input reaches
//                             liblzma: a sandbox is on by then),
//                             write one line "ACTION OUTCOME" per action
//                             to descriptor N, OUTCOME being "ok" or the
//                             errno's name (EACCES):
//     read                    open VELK_PROBE_READ for reading
//     create                  create a file in directory VELK_PROBE_CREATE
//     create-beside           the same in VELK_PROBE_BESIDE, when it is set
//     exec                    run /bin/true
//     tcp                     connect to 127.0.0.1, port VELK_PROBE_TCP
//     unix                    connect to the UNIX socket VELK_PROBE_UNIX
//     signal                  send SIGWINCH to process VELK_PROBE_PID
//                             (ignored by default)
//   VELK_PROBE_FAIL=CALL[,CALL...] ERRNO
//                             the Landlock and seccomp system calls whose
//                             names start with a CALL ("landlock" for all
//                             three Landlock calls) fail with ERRNO (a
//                             number) instead of running
//   VELK_PROBE_ABI=N          the kernel says that its Landlock ABI is N
//                             (an older one than it has)
//
// A file that it creates is removed at once.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <lzma.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

template <typename F>
F real(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// 0, or the errno of the call that failed.
int outcome(int ret)
{
	return ret == -1 ? errno : 0;
}

int try_read(const char *file)
{
	const int fd = open(file, O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return errno;
	char c;
	const int err = outcome(static_cast<int>(read(fd, &c, 1)));
	close(fd);
	return err;
}

int try_create(const char *dir)
{
	const std::string name = std::string(dir) + "/probe-created";
	const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd == -1)
		return errno;
	close(fd);
	unlink(name.c_str());
	return 0;
}

int try_exec()
{
	pid_t pid;
	char arg0[] = "true";
	char *argv[] = {arg0, nullptr};
	if (const int err = posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ))
		return err;
	int status;
	if (waitpid(pid, &status, 0) != pid)
		return errno;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

int try_connect(int domain, const sockaddr *addr, socklen_t len)
{
	const int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd == -1)
		return errno;
	const int err = outcome(connect(fd, addr, len));
	close(fd);
	return err;
}

int try_tcp(const char *port)
{
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(static_cast<uint16_t>(atoi(port)));
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return try_connect(AF_INET, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
}

int try_unix(const char *path)
{
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path);
	return try_connect(AF_UNIX, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
}

int try_signal(const char *pid)
{
	return outcome(kill(static_cast<pid_t>(atoi(pid)), SIGWINCH));
}

void report(int fd, const char *action, int err)
{
	const char *name = err == 0 ? "ok" : strerrorname_np(err);
	const std::string line = std::string(action) + " " + (name ? name : "?") + "\n";
	(void)!write(fd, line.data(), line.size());
}

void probe_once()
{
	static bool done = false;
	const char *fd_text = getenv("VELK_PROBE_FD");
	if (done || fd_text == nullptr)
		return;
	done = true;
	const int saved = errno;
	const int fd = atoi(fd_text);
	const auto env = [](const char *name) {
		const char *v = getenv(name);
		return v != nullptr ? v : "";
	};

	report(fd, "read", try_read(env("VELK_PROBE_READ")));
	report(fd, "create", try_create(env("VELK_PROBE_CREATE")));
	if (getenv("VELK_PROBE_BESIDE") != nullptr)
		report(fd, "create-beside", try_create(env("VELK_PROBE_BESIDE")));
	report(fd, "exec", try_exec());
	report(fd, "tcp", try_tcp(env("VELK_PROBE_TCP")));
	report(fd, "unix", try_unix(env("VELK_PROBE_UNIX")));
	report(fd, "signal", try_signal(env("VELK_PROBE_PID")));
	errno = saved;
}

// The errno that system call number is to fail with, 0 for none.
int failure_for(long number)
{
	const char *request = getenv("VELK_PROBE_FAIL");
	char wanted[128];
	int err;
	if (request == nullptr || sscanf(request, "%127s %d", wanted, &err) != 2)
		return 0;
	static const struct {
		long number;
		const char *name;
	} calls[] = {
		{SYS_landlock_create_ruleset, "landlock_create_ruleset"},
		{SYS_landlock_add_rule, "landlock_add_rule"},
		{SYS_landlock_restrict_self, "landlock_restrict_self"},
		{SYS_seccomp, "seccomp"},
	};
	for (const char *want = strtok(wanted, ","); want != nullptr;
			want = strtok(nullptr, ","))
		for (const auto &c : calls)
			if (c.number == number && strncmp(c.name, want, strlen(want)) == 0)
				return err;
	return 0;
}

} // namespace

extern "C" {

lzma_ret lzma_code(lzma_stream *strm, lzma_action action)
{
	using fn = lzma_ret (*)(lzma_stream *, lzma_action);
	static const fn f = real<fn>("lzma_code");
	probe_once();
	return f(strm, action);
}

lzma_ret lzma_properties_decode(lzma_filter *filter, const lzma_allocator *allocator,
		const uint8_t *props, size_t props_size)
{
	using fn = lzma_ret (*)(lzma_filter *, const lzma_allocator *, const uint8_t *, size_t);
	static const fn f = real<fn>("lzma_properties_decode");
	probe_once();
	return f(filter, allocator, props, props_size);
}

lzma_ret lzma_stream_header_decode(lzma_stream_flags *options, const uint8_t *in)
{
	using fn = lzma_ret (*)(lzma_stream_flags *, const uint8_t *);
	static const fn f = real<fn>("lzma_stream_header_decode");
	probe_once();
	return f(options, in);
}

lzma_ret lzma_stream_footer_decode(lzma_stream_flags *options, const uint8_t *in)
{
	using fn = lzma_ret (*)(lzma_stream_flags *, const uint8_t *);
	static const fn f = real<fn>("lzma_stream_footer_decode");
	probe_once();
	return f(options, in);
}

// glibc has no Landlock wrappers: programs reach the kernel through this.
long syscall(long number, ...) noexcept
{
	va_list ap;
	va_start(ap, number);
	long a[6];
	for (long &arg : a)
		arg = va_arg(ap, long);
	va_end(ap);

	if (const int err = failure_for(number)) {
		errno = err;
		return -1;
	}
	// LANDLOCK_CREATE_RULESET_VERSION
	const char *abi = getenv("VELK_PROBE_ABI");
	if (abi != nullptr && number == SYS_landlock_create_ruleset && a[0] == 0
			&& a[1] == 0 && a[2] == 1)
		return atol(abi);
	using fn = long (*)(long, ...);
	static const fn f = real<fn>("syscall");
	return f(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

} // extern "C"
