// Runs the built programs as child processes and captures what they do.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt {

using Env = std::map<std::string, std::string>;

// Full path of a program (or alias link) in the build's bin directory, or
// in the directory that the environment variable VELK_TEST_PROGRAMS names.
std::string bin(const std::string &name);

struct Run {
	std::string program;                 // full path, usually bin("velk")
	std::vector<std::string> args;       // without argv[0]
	std::optional<std::string> argv0;    // default: program
	std::string input;                   // bytes on standard input (a pipe)
	std::optional<std::string> stdin_file;  // open this file as stdin instead
	std::optional<std::string> stdout_file; // write stdout to this file
	bool stdout_append = false;          // ... opened with O_APPEND
	Env env;                             // set (added to a clean base)
	std::vector<std::string> unset_env;
	std::string cwd;                     // default: the test's own
	std::vector<int> close_fds;          // of 0, 1, 2: closed in the child
	bool pty_stdin = false;              // attach to a pseudo-terminal
	bool pty_stdout = false;
	bool pty_stderr = false;
	int signal = 0;                      // sent after signal_after_ms
	int signal_after_ms = 0;
	std::function<void(int pid)> probe;  // called once after probe_after_ms,
	int probe_after_ms = 0;              // before a signal due then
	std::vector<int> ignore_signals;     // SIG_IGN in the child before exec
	long file_size_limit = -1;           // RLIMIT_FSIZE in bytes, -1 none
	int run_as_uid = -1;                 // setgid/setuid in the child, -1 none
	int run_as_gid = -1;
	int timeout_ms = 60000;              // SIGKILL after this
};

struct Result {
	std::string out;      // standard output (empty when pty or file)
	std::string err;      // standard error (empty when pty)
	std::string pty;      // everything written to the pseudo-terminal
	int status = -1;      // exit status, -1 when killed by a signal
	int signal = 0;       // terminating signal, 0 when it exited
	bool timed_out = false;

	bool exited(int code) const { return signal == 0 && status == code; }
};

// The child's environment starts from a clean base: PATH, HOME, LC_ALL=C,
// and no VELK_DEFAULTS or VELK_OPT, so tests do not depend on the caller.
Result run(const Run &r);

// Numbers and character widths of the run (LC_NUMERIC, LC_CTYPE) in locale,
// with LC_ALL unset. The messages stay untranslated, so that the run does
// not depend on a catalog installed on the machine; tests of translations
// use the staged install's own catalog instead.
void format_locale(Run &r, const std::string &locale);

// A run of velk named "velk" in argv[0], so that messages start "velk: ".
Run velk_run(std::vector<std::string> args, const std::string &cwd = "");

// Runs velk as velk_run makes it, with bytes on standard input and
// variables added to the environment.
Result velk(const std::vector<std::string> &args, const std::string &input = "",
		const Env &env = {});

// Preloads the file system shim of tests/support/fs_shim.cc into the run:
// its calls are logged to log, fail and change set VELK_SHIM_FAIL and
// VELK_SHIM_CHANGE when not empty. Works in the sanitizer build too.
void preload_fs_shim(Run &r, const std::string &log, const std::string &fail = "",
		const std::string &change = "");

// The lines of the shim's log that name a path under dir, in order, with
// dir replaced by "D" ("fsync D/a.velk", "close D").
std::vector<std::string> shim_calls(const std::string &log, const std::string &dir);

// A fresh temporary directory, removed with its contents at destruction:
// below base, or below $TMPDIR (else /tmp) when base is empty.
class TempDir {
public:
	explicit TempDir(const std::string &base = "");
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const { return path_; }
	std::string file(const std::string &name) const { return path_ + "/" + name; }
private:
	std::string path_;
};

// A copy of a program of the build (bin(name)), for runs as another user:
// the build tree may lie below a directory that only its owner can enter.
// The copy is alone in a fresh directory of mode 0755 under /tmp, and goes
// with the object.
class ProgramCopy {
public:
	explicit ProgramCopy(const std::string &name);
	const std::string &path() const { return path_; }
private:
	TempDir dir_;
	std::string path_;
};

// Why program cannot run as uid and gid in the directory dir: this process
// cannot take on another user unless it is root, and the user may be unable
// to reach the program or the directory. Empty when nothing stands in the
// way.
std::string cannot_run_as(int uid, int gid, const std::string &program,
		const std::string &dir);

std::string read_file(const std::string &path);

// A regular expression (for death tests) that matches exactly text.
std::string exactly(const std::string &text);
void write_file(const std::string &path, const std::string &data);
bool file_exists(const std::string &path);  // lstat succeeds

} // namespace vt
