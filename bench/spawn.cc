// bench_spawn: runs one program and reports what it cost.
//
//   bench_spawn [-i IN] [-o OUT] [-e ERR] [-C DIR] [-c CPU] -- PROG ARG...
//
// Standard input comes from IN and standard output goes to OUT (both
// /dev/null by default), standard error to ERR (inherited by default). The
// child is pinned to CPU when given. One line follows on standard output:
//
//   status S user U sys Y wall W maxrss K rchar R wchar W syscr N syscw M read_bytes B
//   instr_u I instr_k J
//
// with times in seconds, maxrss in KiB (the child's ru_maxrss), the I/O
// counters of /proc/PID/io, read while the child is a zombie, so that they
// hold its final figures, and the instructions the child and its children
// executed in user space and in the kernel: what `perf stat -e
// instructions:u,instructions:k` counts, through the same hardware counters
// (perf_event_open), from the exec on. -1 where a counter is not available
// (a virtual machine without one, or a perf_event_paranoid that forbids it).
//
// Linux keeps, in a child's ru_maxrss, the peak of the process image it
// replaced at exec. Starting the child from Python would give every child
// at least the interpreter's size; this program is linked statically and
// stays far below a megabyte, so the figure is the child's own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct IoCounters {
	long long rchar = -1, wchar = -1, syscr = -1, syscw = -1, read_bytes = -1;
};

IoCounters read_io(pid_t pid)
{
	IoCounters io;
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/io", (int)pid);
	FILE *f = fopen(path, "r");
	if (f == nullptr)
		return io;
	char key[64];
	long long value;
	while (fscanf(f, "%63[^:]: %lld\n", key, &value) == 2) {
		if (strcmp(key, "rchar") == 0)
			io.rchar = value;
		else if (strcmp(key, "wchar") == 0)
			io.wchar = value;
		else if (strcmp(key, "syscr") == 0)
			io.syscr = value;
		else if (strcmp(key, "syscw") == 0)
			io.syscw = value;
		else if (strcmp(key, "read_bytes") == 0)
			io.read_bytes = value;
	}
	fclose(f);
	return io;
}

void redirect(const char *name, int fd, int flags)
{
	int f = open(name, flags, 0644);
	if (f < 0) {
		fprintf(stderr, "bench_spawn: %s: %s\n", name, strerror(errno));
		_exit(127);
	}
	if (f != fd) {
		dup2(f, fd);
		close(f);
	}
}

// A counter of the instructions of pid and the children it will have,
// started by its next exec; -1 when there is none.
int open_counter(pid_t pid, bool kernel)
{
	perf_event_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.size = sizeof(attr);
	attr.type = PERF_TYPE_HARDWARE;
	attr.config = PERF_COUNT_HW_INSTRUCTIONS;
	attr.disabled = 1;
	attr.enable_on_exec = 1;
	attr.inherit = 1;
	attr.exclude_hv = 1;
	attr.exclude_kernel = kernel ? 0 : 1;
	attr.exclude_user = kernel ? 1 : 0;
	return (int)syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC);
}

long long read_counter(int fd)
{
	long long value;
	if (fd < 0 || read(fd, &value, sizeof(value)) != (ssize_t)sizeof(value))
		return -1;
	close(fd);
	return value;
}

double seconds(const timeval &tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

double now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

[[noreturn]] void usage()
{
	fputs("usage: bench_spawn [-i IN] [-o OUT] [-e ERR] [-C DIR] [-c CPU] -- PROG ARG...\n", stderr);
	exit(2);
}

} // namespace

int main(int argc, char **argv)
{
	const char *in = "/dev/null", *out = "/dev/null", *err = nullptr, *dir = nullptr;
	int cpu = -1;
	int opt;
	while ((opt = getopt(argc, argv, "+i:o:e:C:c:")) != -1) {
		switch (opt) {
		case 'i': in = optarg; break;
		case 'o': out = optarg; break;
		case 'e': err = optarg; break;
		case 'C': dir = optarg; break;
		case 'c': cpu = atoi(optarg); break;
		default: usage();
		}
	}
	if (optind >= argc)
		usage();

	// The child waits at this gate until its counters are open.
	int gate[2];
	if (pipe(gate) != 0) {
		perror("bench_spawn: pipe");
		return 1;
	}
	double start = now();
	pid_t pid = fork();
	if (pid < 0) {
		perror("bench_spawn: fork");
		return 1;
	}
	if (pid == 0) {
		close(gate[1]);
		char c;
		while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
		}
		close(gate[0]);
		if (cpu >= 0) {
			cpu_set_t set;
			CPU_ZERO(&set);
			CPU_SET(cpu, &set);
			sched_setaffinity(0, sizeof(set), &set);
		}
		if (dir != nullptr && chdir(dir) != 0) {
			fprintf(stderr, "bench_spawn: %s: %s\n", dir, strerror(errno));
			_exit(127);
		}
		redirect(in, 0, O_RDONLY);
		redirect(out, 1, O_WRONLY | O_CREAT | O_TRUNC);
		if (err != nullptr)
			redirect(err, 2, O_WRONLY | O_CREAT | O_TRUNC);
		execv(argv[optind], argv + optind);
		fprintf(stderr, "bench_spawn: %s: %s\n", argv[optind], strerror(errno));
		_exit(127);
	}

	close(gate[0]);
	const int counter_u = open_counter(pid, false);
	const int counter_k = open_counter(pid, true);
	close(gate[1]);

	siginfo_t info;
	while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0) {
		if (errno != EINTR) {
			perror("bench_spawn: waitid");
			return 1;
		}
	}
	double wall = now() - start;
	IoCounters io = read_io(pid);
	const long long instr_u = read_counter(counter_u);
	const long long instr_k = read_counter(counter_k);
	int status;
	rusage ru;
	while (wait4(pid, &status, 0, &ru) < 0) {
		if (errno != EINTR) {
			perror("bench_spawn: wait4");
			return 1;
		}
	}
	int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	printf("status %d user %.6f sys %.6f wall %.6f maxrss %ld rchar %lld wchar %lld"
		" syscr %lld syscw %lld read_bytes %lld instr_u %lld instr_k %lld\n",
		code, seconds(ru.ru_utime), seconds(ru.ru_stime), wall, ru.ru_maxrss,
		io.rchar, io.wchar, io.syscr, io.syscw, io.read_bytes, instr_u, instr_k);
	return 0;
}
