// The processors and the memory that the process may use: what the machine
// has, narrowed by the CPU affinity, the cgroups of the process and its
// resource limits.

#include "morlib.h"
#include "view.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <lzma.h>
#include <sched.h>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A limit this large is none: cgroup v1 writes "no limit" as the largest
// page-aligned signed 64-bit number, and no machine has an exbibyte.
constexpr uint64_t absurd = UINT64_C(1) << 60;

// Processors an affinity mask can name, far beyond the kernels' NR_CPUS.
constexpr size_t max_cpus = 8192;

// The start of a small file (a cgroup attribute or /proc/self/cgroup) as a
// string in buf; false when it cannot be read.
bool read_text(const char *path, char *buf, size_t size)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
	if (fd == -1)
		return false;

	size_t len = 0;
	while (len + 1 < size) {
		const ssize_t n = read(fd, buf + len, size - 1 - len);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		len += static_cast<size_t>(n);
	}
	close(fd);
	buf[len] = '\0';
	return len > 0;
}

// An unsigned decimal at *p, which moves past it; false when there is none
// or it overflows.
bool parse_u64(const char **p, uint64_t *value)
{
	const char *s = *p;
	if (*s < '0' || *s > '9')
		return false;
	uint64_t v = 0;
	for (; *s >= '0' && *s <= '9'; ++s) {
		const uint64_t digit = static_cast<uint64_t>(*s - '0');
		if (v > (UINT64_MAX - digit) / 10)
			return false;
		v = v * 10 + digit;
	}
	*p = s;
	*value = v;
	return true;
}

// The number that a file holds alone on its line; false otherwise.
bool read_u64(const char *path, uint64_t *value)
{
	char buf[64];
	const char *p = buf;
	return read_text(path, buf, sizeof buf) && parse_u64(&p, value)
			&& (*p == '\n' || *p == '\0');
}

// Keeps the smaller of *have and value; 0 in *have is none yet.
void take_min(uint64_t *have, uint64_t value)
{
	if (value != 0 && value < absurd && (*have == 0 || value < *have))
		*have = value;
}

// The processors a CPU quota allows: quota / period, rounded up.
uint64_t quota_cpus(uint64_t quota, uint64_t period)
{
	return period == 0 ? 0 : std::max<uint64_t>(1, quota / period + (quota % period != 0));
}

// cgroup v2: cpu.max holds "max PERIOD" or "QUOTA PERIOD", memory.max "max"
// or a number of bytes.
void read_v2(const char *dir, morlib_cgroup_limits *limits)
{
	char path[PATH_MAX + 16];
	char buf[64];
	snprintf(path, sizeof path, "%s/cpu.max", dir);
	if (read_text(path, buf, sizeof buf)) {
		const char *p = buf;
		uint64_t quota, period;
		if (parse_u64(&p, &quota) && *p++ == ' ' && parse_u64(&p, &period))
			take_min(&limits->cpus, quota_cpus(quota, period));
	}

	snprintf(path, sizeof path, "%s/memory.max", dir);
	uint64_t bytes;
	if (read_u64(path, &bytes))
		take_min(&limits->memory, bytes);
}

// cgroup v1: the CPU controller's quota (-1 for none) and period in
// microseconds.
void read_v1_cpu(const char *dir, morlib_cgroup_limits *limits)
{
	char path[PATH_MAX + 24];
	uint64_t quota, period;
	snprintf(path, sizeof path, "%s/cpu.cfs_quota_us", dir);
	if (!read_u64(path, &quota))
		return;
	snprintf(path, sizeof path, "%s/cpu.cfs_period_us", dir);
	if (read_u64(path, &period))
		take_min(&limits->cpus, quota_cpus(quota, period));
}

// cgroup v1: the memory controller's limit.
void read_v1_memory(const char *dir, morlib_cgroup_limits *limits)
{
	char path[PATH_MAX + 24];
	uint64_t bytes;
	snprintf(path, sizeof path, "%s/memory.limit_in_bytes", dir);
	if (read_u64(path, &bytes))
		take_min(&limits->memory, bytes);
}

using reader = void (*)(const char *dir, morlib_cgroup_limits *limits);

// Reads the cgroup at path below the hierarchy mounted at base, and each
// cgroup above it: the tightest limit on the way up holds. Going up also
// finds the limits where the process's own cgroup is mounted as the root
// of the hierarchy, as in a container without a cgroup namespace.
void read_up(const char *base, std::string_view path, reader read,
		morlib_cgroup_limits *limits)
{
	while (true) {
		char dir[PATH_MAX];
		const int n = snprintf(dir, sizeof dir, "%s%.*s", base,
				static_cast<int>(path.size()), path.data());
		if (n > 0 && static_cast<size_t>(n) < sizeof dir)
			read(dir, limits);
		const size_t slash = path.rfind('/');
		if (path.empty() || slash == std::string_view::npos)
			return;
		path = view_head(path, slash);
	}
}

// controllers (a list separated by commas) names controller.
bool names(std::string_view controllers, std::string_view controller)
{
	while (!controllers.empty()) {
		const size_t comma = std::min(controllers.find(','), controllers.size());
		if (view_head(controllers, comma) == controller)
			return true;
		controllers.remove_prefix(std::min(comma + 1, controllers.size()));
	}
	return false;
}

// A v1 hierarchy of controller, mounted below root under the controller's
// name or under its list of controllers ("cpu,cpuacct").
void read_v1(const char *root, std::string_view controllers,
		std::string_view controller, std::string_view path, reader read,
		morlib_cgroup_limits *limits)
{
	char base[PATH_MAX];
	for (const std::string_view name : {controller, controllers}) {
		const int n = snprintf(base, sizeof base, "%s/%.*s", root,
				static_cast<int>(name.size()), name.data());
		if (n > 0 && static_cast<size_t>(n) < sizeof base
				&& access(base, F_OK) == 0) {
			read_up(base, path, read, limits);
			return;
		}
	}
}

uint32_t affinity_cpus(void)
{
	unsigned long mask[max_cpus / (CHAR_BIT * sizeof(unsigned long))];
	auto *set = reinterpret_cast<cpu_set_t *>(mask);
	if (sched_getaffinity(0, sizeof mask, set) != 0)
		return 0;
	const int n = CPU_COUNT_S(sizeof mask, set);
	return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint64_t rlimit_bytes(int resource)
{
	rlimit rl;
	if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
		return 0;
	return static_cast<uint64_t>(rl.rlim_cur);
}

// Read on the first call, which is made at start-up.
const morlib_cgroup_limits &own_cgroup_limits(void)
{
	static morlib_cgroup_limits limits;
	static bool read = false;
	if (!read) {
		limits = morlib_cgroup_limits_read("/proc/self/cgroup",
				"/sys/fs/cgroup");
		read = true;
	}
	return limits;
}

} // namespace

morlib_cgroup_limits morlib_cgroup_limits_read(const char *cgroup_file,
		const char *root)
{
	morlib_cgroup_limits limits = {0, 0};
	char list[8192];
	if (!read_text(cgroup_file, list, sizeof list))
		return limits;

	// Lines of "ID:CONTROLLERS:PATH"; cgroup v2 has ID 0 and no
	// controllers, and is mounted at root itself.
	std::string_view rest = list;
	while (!rest.empty()) {
		const size_t nl = std::min(rest.find('\n'), rest.size());
		const std::string_view line = view_head(rest, nl);
		rest.remove_prefix(std::min(nl + 1, rest.size()));

		const size_t c1 = line.find(':');
		const size_t c2 = c1 == std::string_view::npos
				? c1 : line.find(':', c1 + 1);
		if (c2 == std::string_view::npos)
			continue;
		const std::string_view id = view_head(line, c1);
		const std::string_view controllers = view_sub(line, c1 + 1, c2 - c1 - 1);
		std::string_view path = view_from(line, c2 + 1);
		if (!path.starts_with('/'))
			continue;
		if (path == "/")
			path = "";

		if (id == "0" && controllers.empty()) {
			read_up(root, path, read_v2, &limits);
		} else {
			if (names(controllers, "cpu"))
				read_v1(root, controllers, "cpu", path, read_v1_cpu, &limits);
			if (names(controllers, "memory"))
				read_v1(root, controllers, "memory", path, read_v1_memory,
						&limits);
		}
	}
	return limits;
}

uint32_t morlib_cpucores(void)
{
	static uint32_t cores = 0;
	static bool counted = false;
	if (!counted) {
		uint64_t n = 0;
		const long online = sysconf(_SC_NPROCESSORS_ONLN);
		if (online > 0)
			take_min(&n, static_cast<uint64_t>(online));
		take_min(&n, affinity_cpus());
		take_min(&n, own_cgroup_limits().cpus);
		cores = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
		counted = true;
	}
	return cores;
}

uint64_t morlib_physmem(void)
{
	static uint64_t bytes = 0;
	static bool counted = false;
	if (!counted) {
		take_min(&bytes, lzma_physmem());
		take_min(&bytes, own_cgroup_limits().memory);
		take_min(&bytes, rlimit_bytes(RLIMIT_AS));
		take_min(&bytes, rlimit_bytes(RLIMIT_DATA));
		counted = true;
	}
	return bytes;
}
