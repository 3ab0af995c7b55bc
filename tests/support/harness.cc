/*
 * Runs a program as a child process under chosen conditions and collects its output, exit status
 * or signal, next to helpers for temporary directories and files. The centre is run(): it prepares
 * pipes, environment and arguments, forks, lets the child arrange its descriptors, limits and
 * identity before execve, then feeds and drains the child in one polling loop. velk_run builds a
 * Run that callers may adjust, for instance with format_locale or preload_fs_shim, before passing
 * it to run(). After a run with the shim, shim_calls reads back the log it wrote.
 */
#include "harness.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vt {

std::string bin(const std::string &name)
{
	// Set to run the tests on another build's programs (install/stage's).
	const char *dir = getenv("VELK_TEST_PROGRAMS");
	return std::string(dir != nullptr && *dir != '\0' ? dir : VELK_TEST_BIN_DIR)
			+ "/" + name;
}

namespace {

int64_t now_ms()
{
	// The monotonic clock is unaffected by changes of the system time, so delays and timeouts
	// hold.
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::vector<std::string> child_environment(const Run &r)
{
	// Built from nothing, so other variables of the test process don't leak in. Later steps win:
	// r.env overrides what is inherited and LC_ALL=C, and unset_env removes even what r.env has
	// set.
	Env env;
	for (const char *name : {"PATH", "HOME", "TMPDIR"})
		if (const char *v = getenv(name))
			env[name] = v;
	// Sanitizer settings reach the programs under test.
	for (char **e = environ; *e != nullptr; ++e) {
		const std::string kv = *e;
		for (const char *prefix : {"ASAN_", "UBSAN_", "LSAN_"})
			if (kv.rfind(prefix, 0) == 0) {
				// The first '=' ends the name; the value may hold more of them, as in
				// ASAN_OPTIONS=a=1:b=2.
				const size_t eq = kv.find('=');
				env[kv.substr(0, eq)] = kv.substr(eq + 1);
			}
	}
	env["LC_ALL"] = "C";
	for (const auto &[k, v] : r.env)
		env[k] = v;
	for (const auto &k : r.unset_env)
		env.erase(k);
	std::vector<std::string> out;
	for (const auto &[k, v] : env)
		out.push_back(k + "=" + v);
	return out;
}

[[noreturn]] void child_fail(const char *what)
{
	// Taken before the writes, which may change errno.
	const char *msg = strerror(errno);
	(void)!write(2, what, strlen(what));
	(void)!write(2, ": ", 2);
	(void)!write(2, msg, strlen(msg));
	(void)!write(2, "\n", 1);
	// _exit skips the exit handlers and stdio buffers inherited from the test process, which exit
	// would run and flush a second time.
	_exit(127);
}

void set_nonblock(int fd)
{
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Appends what fd has; false at its end (or EIO from a closed pty).
bool drain(int fd, std::string &into)
{
	char buf[65536];
	for (;;) {
		const ssize_t n = read(fd, buf, sizeof(buf));
		if (n > 0) {
			into.append(buf, size_t(n));
			continue;
		}
		if (n == -1 && errno == EINTR)
			continue;
		// Nothing more for now, but the descriptor is still open.
		if (n == -1 && errno == EAGAIN)
			return true;
		return false;
	}
}

} // namespace

Result run(const Run &r)
{
	// A program that stops reading its input then makes write fail with EPIPE instead of killing
	// the tests. The setting lasts for the whole test process.
	signal(SIGPIPE, SIG_IGN);

	// One terminal serves all the streams that ask for it, so their output arrives mixed in
	// res.pty.
	const bool use_pty = r.pty_stdin || r.pty_stdout || r.pty_stderr;
	int pty_master = -1, pty_slave = -1;
	if (use_pty) {
		struct winsize ws = {};
		ws.ws_row = 24;
		ws.ws_col = 80;
		if (openpty(&pty_master, &pty_slave, nullptr, nullptr, &ws) != 0) {
			ADD_FAILURE() << "openpty: " << strerror(errno);
			return {};
		}
	}

	int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
	const bool feed_stdin = !r.pty_stdin && !r.stdin_file;
	// O_CLOEXEC closes the original ends at execve, while the dup2 copies stay open. Otherwise the
	// program would hold the write end of its own stdin and never see its end.
	if (feed_stdin && pipe2(in_pipe, O_CLOEXEC) != 0)
		ADD_FAILURE() << "pipe";
	if (!r.pty_stdout && !r.stdout_file && pipe2(out_pipe, O_CLOEXEC) != 0)
		ADD_FAILURE() << "pipe";
	if (!r.pty_stderr && pipe2(err_pipe, O_CLOEXEC) != 0)
		ADD_FAILURE() << "pipe";

	const std::vector<std::string> env = child_environment(r);
	// envp, like argv below, points into strings owned elsewhere, which must stay unchanged until
	// execve.
	std::vector<char *> envp;
	for (const auto &e : env)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);

	std::vector<char *> argv;
	const std::string argv0 = r.argv0.value_or(r.program);
	argv.push_back(const_cast<char *>(argv0.c_str()));
	for (const auto &a : r.args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);

	const pid_t pid = fork();
	if (pid == 0) {
		// Default dispositions and an empty mask, as a shell would give.
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		// Ignored signals stay ignored across execve, so the SIGPIPE setting from above would
		// otherwise reach the program.
		for (int s = 1; s < NSIG; ++s)
			signal(s, SIG_DFL);
		for (int s : r.ignore_signals)
			signal(s, SIG_IGN);
		if (use_pty)
			setsid();

		// The files for stdin and stdout are opened before chdir, so relative names refer to the
		// tests' directory and not to r.cwd.
		if (r.stdin_file) {
			const int fd = open(r.stdin_file->c_str(), O_RDONLY);
			if (fd == -1 || dup2(fd, 0) == -1)
				child_fail("stdin_file");
			close(fd);
		} else if (r.pty_stdin) {
			dup2(pty_slave, 0);
		} else {
			dup2(in_pipe[0], 0);
		}

		if (r.stdout_file) {
			const int flags = O_WRONLY | O_CREAT
					| (r.stdout_append ? O_APPEND : O_TRUNC);
			const int fd = open(r.stdout_file->c_str(), flags, 0644);
			if (fd == -1 || dup2(fd, 1) == -1)
				child_fail("stdout_file");
			close(fd);
		} else if (r.pty_stdout) {
			dup2(pty_slave, 1);
		} else {
			dup2(out_pipe[1], 1);
		}

		if (r.pty_stderr)
			dup2(pty_slave, 2);
		else
			dup2(err_pipe[1], 2);

		// A slave numbered 0 to 2 is in use as a standard stream and must stay open.
		if (pty_slave > 2)
			close(pty_slave);
		if (pty_master != -1)
			close(pty_master);

		// A write past the limit raises SIGXFSZ, which kills the program; if ignore_signals lists
		// it, the write fails with EFBIG instead.
		if (r.file_size_limit >= 0) {
			struct rlimit rl;
			rl.rlim_cur = rl.rlim_max = rlim_t(r.file_size_limit);
			setrlimit(RLIMIT_FSIZE, &rl);
		}
		// Drop privileges last: the descriptors above were opened by us.
		if (r.run_as_gid >= 0 && (setgroups(0, nullptr) != 0
				|| setgid(gid_t(r.run_as_gid)) != 0))
			child_fail("setgid");
		// Must follow the group changes, for which the process has no right once it has given up
		// root.
		if (r.run_as_uid >= 0 && setuid(uid_t(r.run_as_uid)) != 0)
			child_fail("setuid");
		// Done as the new user, who therefore needs access to the directory. A relative r.program
		// is looked up from here.
		if (!r.cwd.empty() && chdir(r.cwd.c_str()) != 0)
			child_fail("chdir");
		// Comes after all other set-up because it may close 0 to 2; if 2 is closed, a failing
		// execve leaves status 127 but no message.
		for (int fd : r.close_fds)
			close(fd);

		execve(r.program.c_str(), argv.data(), envp.data());
		child_fail(r.program.c_str());
	}

	Result res;
	if (pid == -1) {
		ADD_FAILURE() << "fork: " << strerror(errno);
		return res;
	}

	// The parent's copies of the child's ends have to go: while one is open, drain never sees the
	// end of the output.
	if (pty_slave != -1)
		close(pty_slave);
	for (int *p : {in_pipe, out_pipe, err_pipe})
		if (p[0] != -1) {
			// Keep only the parent's ends.
			close(p == in_pipe ? p[0] : p[1]);
		}

	int in_fd = feed_stdin ? in_pipe[1] : -1;
	int out_fd = out_pipe[0], err_fd = err_pipe[0], pty_fd = pty_master;
	for (int fd : {in_fd, out_fd, err_fd, pty_fd})
		if (fd != -1)
			set_nonblock(fd);

	size_t in_pos = 0;
	// Closing at once gives the program an immediate end of file.
	if (in_fd != -1 && r.input.empty()) {
		close(in_fd);
		in_fd = -1;
	}

	const int64_t start = now_ms();
	bool signal_sent = r.signal == 0;
	bool probed = !r.probe;
	bool exited = false;
	int wstatus = 0;

	// Input and output are handled in the same loop, since a program blocked on a full output pipe
	// would stop reading its input and both sides would wait for ever.
	while (true) {
		if (!exited) {
			const pid_t w = waitpid(pid, &wstatus, WNOHANG);
			if (w == pid)
				exited = true;
		}
		if (exited && out_fd == -1 && err_fd == -1 && pty_fd == -1)
			break;

		const int64_t elapsed = now_ms() - start;
		if (!probed && !exited && elapsed >= r.probe_after_ms) {
			r.probe(pid);
			probed = true;
		}
		if (!signal_sent && elapsed >= r.signal_after_ms) {
			kill(pid, r.signal);
			signal_sent = true;
		}
		// The loop goes on after the kill, so the output so far is still collected and the result
		// carries both timed_out and SIGKILL.
		if (!exited && elapsed >= r.timeout_ms && !res.timed_out) {
			res.timed_out = true;
			kill(pid, SIGKILL);
		}

		std::vector<pollfd> fds;
		for (int fd : {out_fd, err_fd, pty_fd})
			if (fd != -1)
				fds.push_back({fd, POLLIN, 0});
		if (in_fd != -1)
			fds.push_back({in_fd, POLLOUT, 0});
		// The child's exit and the timers don't wake poll, hence the wait of at most 10 ms. Its
		// results aren't looked at: the descriptors are non-blocking, so each is simply tried.
		poll(fds.data(), fds.size(), exited ? 0 : 10);

		if (in_fd != -1) {
			const ssize_t n = write(in_fd, r.input.data() + in_pos,
					r.input.size() - in_pos);
			if (n > 0)
				in_pos += size_t(n);
			// An error such as EPIPE means the program no longer reads; the rest of the input is
			// dropped without failing the test.
			if ((n == -1 && errno != EAGAIN && errno != EINTR)
					|| in_pos == r.input.size()) {
				close(in_fd);
				in_fd = -1;
			}
		}
		if (out_fd != -1 && !drain(out_fd, res.out)) {
			close(out_fd);
			out_fd = -1;
		}
		if (err_fd != -1 && !drain(err_fd, res.err)) {
			close(err_fd);
			err_fd = -1;
		}
		// Reading the master fails with EIO whenever no slave is open, which is final only once
		// the child has gone.
		if (pty_fd != -1 && !drain(pty_fd, res.pty) && exited) {
			close(pty_fd);
			pty_fd = -1;
		}
		// Grandchildren could keep the pipes open; stop once the child
		// has gone and nothing more arrives.
		if (exited) {
			for (int *fd : {&out_fd, &err_fd, &pty_fd})
				if (*fd != -1) {
					std::string &into = fd == &out_fd ? res.out
						: fd == &err_fd ? res.err : res.pty;
					// Picks up what was written between the last drain and the exit. Closing all
					// three then lets the next pass leave the loop.
					drain(*fd, into);
					close(*fd);
					*fd = -1;
				}
		}
	}
	if (in_fd != -1)
		close(in_fd);

	// A normal exit sets status and a fatal signal sets signal; the other field keeps its initial
	// value.
	if (WIFEXITED(wstatus)) {
		res.status = WEXITSTATUS(wstatus);
	} else if (WIFSIGNALED(wstatus)) {
		res.signal = WTERMSIG(wstatus);
	}
	return res;
}

void format_locale(Run &r, const std::string &locale)
{
	// LC_ALL would override both categories, so the C locale that child_environment sets has to be
	// removed as well.
	r.env["LC_NUMERIC"] = locale;
	r.env["LC_CTYPE"] = locale;
	r.unset_env.push_back("LC_ALL");
}

Run velk_run(std::vector<std::string> args, const std::string &cwd)
{
	Run r;
	r.program = bin("velk");
	r.argv0 = "velk";
	r.args = std::move(args);
	r.cwd = cwd;
	return r;
}

Result velk(const std::vector<std::string> &args, const std::string &input, const Env &env)
{
	Run r = velk_run(args);
	r.input = input;
	r.env = env;
	return run(r);
}

void preload_fs_shim(Run &r, const std::string &log, const std::string &fail,
		const std::string &change)
{
	r.env["LD_PRELOAD"] = VELK_TEST_FS_SHIM;
	r.env["VELK_SHIM_LOG"] = log;
	if (!fail.empty())
		r.env["VELK_SHIM_FAIL"] = fail;
	if (!change.empty())
		r.env["VELK_SHIM_CHANGE"] = change;
	// AddressSanitizer refuses to run when another library precedes its
	// runtime; the shim only passes calls on, so that order is harmless.
	const char *asan = getenv("ASAN_OPTIONS");
	// r.env replaces the inherited value, so that is repeated here with the option added: "a=1"
	// becomes "a=1:verify_asan_link_order=0".
	r.env["ASAN_OPTIONS"] = std::string(asan != nullptr && *asan != '\0'
			? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

std::vector<std::string> shim_calls(const std::string &log, const std::string &dir)
{
	std::vector<std::string> calls;
	// A missing log means no calls, whereas read_file would fail the test.
	if (!file_exists(log))
		return calls;
	const std::string text = read_file(log);
	for (size_t pos = 0, end; pos < text.size(); pos = end + 1) {
		end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(pos, end - pos);
		// Keeps calls on dir or below it and writes dir as D: for /tmp/t, "close /tmp/t/a" becomes
		// "close D/a". The "start PID" line has no such path and drops out.
		const size_t at = line.find(' ' + dir);
		if (at == std::string::npos)
			continue;
		const size_t after = at + 1 + dir.size();
		// Rejects a sibling that merely begins with the same name, such as /tmp/t2 for /tmp/t.
		if (after < line.size() && line[after] != '/')
			continue;
		calls.push_back(line.substr(0, at + 1) + "D" + line.substr(after));
	}
	return calls;
}

TempDir::TempDir(const std::string &base)
{
	// base goes before TMPDIR, and /tmp is the last resort.
	const char *tmpdir = getenv("TMPDIR");
	std::string tmpl = (!base.empty() ? base : tmpdir != nullptr ? tmpdir : "/tmp")
			+ std::string("/velk-test-XXXXXX");
	if (mkdtemp(tmpl.data()) == nullptr)
		ADD_FAILURE() << "mkdtemp: " << strerror(errno);
	path_ = tmpl;
}

TempDir::~TempDir()
{
	// First make every directory readable and writable again, before its
	// contents are visited, so that they can go. Only directories: a
	// symbolic link is never followed, since it may lead out of the
	// directory (to the build's programs, for instance).
	nftw(path_.c_str(), [](const char *p, const struct stat *, int type, FTW *) {
		if (type == FTW_D || type == FTW_DNR)
			chmod(p, 0700);
		return 0;
	}, 16, FTW_PHYS);
	// FTW_DEPTH visits the contents before their directory, which must be empty to be removed. A
	// non-zero result from remove ends the walk.
	nftw(path_.c_str(), [](const char *p, const struct stat *, int, FTW *) {
		return remove(p);
	}, 16, FTW_DEPTH | FTW_PHYS);
}

ProgramCopy::ProgramCopy(const std::string &name)
	: dir_("/tmp"), path_(dir_.file(name))
{
	// mkdtemp gives access to the owner alone; another user needs to pass through the directory to
	// run the copy.
	chmod(dir_.path().c_str(), 0755);
	write_file(path_, read_file(bin(name)));
	// write_file creates files with mode 0644 at most, so the execute bits are added here.
	if (chmod(path_.c_str(), 0755) != 0)
		ADD_FAILURE() << "chmod " << path_ << ": " << strerror(errno);
}

namespace {

// The errno of access(path, mode) in a child that has taken on uid and gid,
// 0 when it succeeds.
int access_error_as(int uid, int gid, const std::string &path, int mode)
{
	// Giving up root can't be undone, so a child does it and passes the errno back as its exit
	// status.
	const pid_t pid = fork();
	if (pid == 0) {
		if (setgroups(0, nullptr) != 0 || setgid(gid_t(gid)) != 0
				|| setuid(uid_t(uid)) != 0)
			_exit(errno);
		_exit(access(path.c_str(), mode) == 0 ? 0 : errno);
	}
	int status = 0;
	// ECHILD stands for a check that gave no answer, so the caller treats it as no access.
	if (pid == -1 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return ECHILD;
	return WEXITSTATUS(status);
}

} // namespace

std::string cannot_run_as(int uid, int gid, const std::string &program,
		const std::string &dir)
{
	if (geteuid() != 0)
		return "only root can run a program as another user";
	// X_OK means execute for the program and search for the directory. The first obstacle is
	// returned as text; an empty string means there is none.
	for (const std::string &path : {program, dir})
		if (const int e = access_error_as(uid, gid, path, X_OK))
			return "user " + std::to_string(uid) + " cannot reach " + path + ": "
					+ strerror(e);
	return "";
}

std::string read_file(const std::string &path)
{
	std::string data;
	const int fd = open(path.c_str(), O_RDONLY);
	if (fd == -1) {
		ADD_FAILURE() << "cannot read " << path << ": " << strerror(errno);
		return data;
	}
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		data.append(buf, size_t(n));
	close(fd);
	return data;
}

void write_file(const std::string &path, const std::string &data)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd == -1) {
		ADD_FAILURE() << "cannot write " << path << ": " << strerror(errno);
		return;
	}
	size_t pos = 0;
	while (pos < data.size()) {
		// A write may take only part of the data, so pos moves by what was accepted.
		const ssize_t n = write(fd, data.data() + pos, data.size() - pos);
		if (n <= 0)
			break;
		pos += size_t(n);
	}
	close(fd);
}

bool file_exists(const std::string &path)
{
	struct stat st;
	// lstat doesn't follow links, so a dangling symbolic link counts as existing.
	return lstat(path.c_str(), &st) == 0;
}

// A regular expression that matches exactly the given text.
std::string exactly(const std::string &text)
{
	// The anchors rule out a match inside longer text, and the loop escapes special characters:
	// "a.b" becomes "^a\.b$".
	std::string re = "^";
	for (char c : text) {
		if (strchr("\\^$.|?*+()[]{}", c) != nullptr)
			re += '\\';
		re += c;
	}
	return re + "$";
}

} // namespace vt
