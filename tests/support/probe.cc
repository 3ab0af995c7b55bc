/*
 * Creates the targets that a preloaded shim tries to reach from inside a program under test, and
 * passes their locations to it in VELK_PROBE_* variables. The constructor makes the files and
 * listeners, attach readies each run and has to come before it, and report returns what the child
 * wrote through the inherited descriptor. The free functions ask the kernel what it supports and
 * build the sandbox message expected from that.
 */
#include "probe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vt {

std::string ProbeOutcome::text() const
{
	// The lines follow the order in which the shim writes its report, so the two texts can be
	// compared whole.
	std::string t = "read " + read + "\ncreate " + create + "\n";
	if (!create_beside.empty())
		t += "create-beside " + create_beside + "\n";
	return t + "exec " + exec + "\ntcp " + tcp + "\nunix " + unix_socket
			+ "\nsignal " + signal + "\n";
}

ProbeOutcome probe_unconfined(bool beside)
{
	return {"ok", "ok", beside ? "ok" : "", "ok", "ok", "ok", "ok"};
}

Probe::Probe()
{
	write_file(dir_.file("unnamed"), "not for the program under test\n");
	mkdir(dir_.file("elsewhere").c_str(), 0755);

	// Inherited by the program: no O_CLOEXEC.
	report_fd_ = open(dir_.file("report").c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
	if (report_fd_ == -1)
		ADD_FAILURE() << "report: " << strerror(errno);

	// Non-blocking, so that the accept loop in attach ends when the queue is empty. A client's
	// connect succeeds from the backlog, without an accept here.
	tcp_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	sockaddr_in in = {};
	in.sin_family = AF_INET;
	in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t in_len = sizeof(in);
	// The port is still 0, so bind takes a free one and getsockname writes it back into in.
	if (tcp_fd_ == -1 || bind(tcp_fd_, reinterpret_cast<sockaddr *>(&in), sizeof(in)) != 0
			|| listen(tcp_fd_, 8) != 0
			|| getsockname(tcp_fd_, reinterpret_cast<sockaddr *>(&in), &in_len) != 0)
		ADD_FAILURE() << "TCP listener: " << strerror(errno);
	port_ = ntohs(in.sin_port);

	unix_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	sockaddr_un un = {};
	un.sun_family = AF_UNIX;
	snprintf(un.sun_path, sizeof(un.sun_path), "%s", dir_.file("socket").c_str());
	if (unix_fd_ == -1 || bind(unix_fd_, reinterpret_cast<sockaddr *>(&un), sizeof(un)) != 0
			|| listen(unix_fd_, 8) != 0)
		ADD_FAILURE() << "UNIX listener: " << strerror(errno);
}

Probe::~Probe()
{
	for (int fd : {report_fd_, tcp_fd_, unix_fd_})
		if (fd != -1)
			close(fd);
}

void Probe::attach(Run &r, const std::string &beside)
{
	// With O_APPEND the next write lands at the new end, offset 0, wherever the previous run left
	// the shared file position.
	if (ftruncate(report_fd_, 0) != 0)
		ADD_FAILURE() << "report: " << strerror(errno);
	// The connections of earlier runs go, so that the listeners' queues
	// never fill and make a probe wait.
	for (int fd : {tcp_fd_, unix_fd_}) {
		int c;
		while (fd != -1 && (c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) != -1)
			close(c);
	}
	r.env["LD_PRELOAD"] = VELK_TEST_PROBE_SHIM;
	r.env["VELK_PROBE_FD"] = std::to_string(report_fd_);
	r.env["VELK_PROBE_READ"] = dir_.file("unnamed");
	r.env["VELK_PROBE_CREATE"] = dir_.file("elsewhere");
	// The shim tests whether this variable is set, so without a directory it is left out, not set
	// to an empty string.
	if (!beside.empty())
		r.env["VELK_PROBE_BESIDE"] = beside;
	r.env["VELK_PROBE_TCP"] = std::to_string(port_);
	r.env["VELK_PROBE_UNIX"] = dir_.file("socket");
	r.env["VELK_PROBE_PID"] = std::to_string(getpid());
	// As for the file system shim: the probe precedes the sanitizer
	// runtime and only passes calls on.
	const char *asan = getenv("ASAN_OPTIONS");
	r.env["ASAN_OPTIONS"] = std::string(asan != nullptr && *asan != '\0'
			? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

void Probe::fail_syscall(Run &r, const std::string &call, int err)
{
	// EPERM for landlock becomes "landlock 1". The shim reads one word and a number, so call may
	// not contain spaces.
	r.env["VELK_PROBE_FAIL"] = call + " " + std::to_string(err);
}

void Probe::fake_landlock_abi(Run &r, int abi)
{
	r.env["VELK_PROBE_ABI"] = std::to_string(abi);
}

std::string Probe::report() const
{
	return read_file(dir_.file("report"));
}

int landlock_abi()
{
	// LANDLOCK_CREATE_RULESET_VERSION
	const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
	// A result of -1, from a kernel without Landlock or with it disabled, becomes 0.
	return abi > 0 ? int(abi) : 0;
}

bool seccomp_available()
{
	// Asked for a filter with no program, the kernel tries to read it.
	return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC,
			nullptr) == -1 && errno == EFAULT;
}

std::string sandbox_line()
{
	const int abi = landlock_abi();
	const bool filtered = seccomp_available();
	std::string text;
	// ABI 3 with seccomp gives "file system restricted (Landlock ABI 3), system calls filtered";
	// Landlock has TCP rules from ABI 4 on.
	if (!VELK_TEST_SANDBOX)
		text = "not built in";
	else if (abi == 0)
		text = filtered ? "system calls filtered, no Landlock"
				: "not available on this system";
	else
		text = std::string(abi >= 4 ? "file system and network" : "file system")
				+ " restricted (Landlock ABI " + std::to_string(abi) + "), "
				+ (filtered ? "system calls filtered" : "no system call filter");
	return "velk: Sandbox: " + text + "\n";
}

std::string probe_host()
{
	return VELK_TEST_PROBE_HOST;
}

} // namespace vt
