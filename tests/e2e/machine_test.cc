// velk fits itself to what the process may use rather than to the
// machine: the processors of its affinity mask, and the limits of its
// cgroups and of its resource limits for the memory that it takes as the
// machine's (--info-memory, percentages, the quarter that -T0 keeps to).
// The cgroups are made up in a private mount namespace (a tmpfs over
// /sys/fs/cgroup that holds the files the process's own /proc/self/cgroup
// entries point at), so no real cgroup of the machine is touched.

#include "fixtures.h"
#include "harness.h"
#include "morlib.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <lzma.h>

namespace {

std::string str(uint64_t n)
{
	return std::to_string(n);
}

// The full path of a system tool from PATH, "" when there is none.
std::string tool(const std::string &name)
{
	const char *path = getenv("PATH");
	std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
	std::string dir;
	while (std::getline(dirs, dir, ':'))
		if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
			return dir + "/" + name;
	return "";
}

// The processors this process may run on, in order.
std::vector<int> allowed_cpus()
{
	cpu_set_t set;
	std::vector<int> cpus;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		for (int i = 0; i < CPU_SETSIZE; ++i)
			if (CPU_ISSET(i, &set))
				cpus.push_back(i);
	return cpus;
}

// velk with velk_args and a small input, started by a wrapper program.
vt::Result wrapped_velk(const std::string &wrapper, std::vector<std::string> wrapper_args,
		const std::vector<std::string> &velk_args)
{
	vt::Run r;
	r.program = wrapper;
	r.args = std::move(wrapper_args);
	r.args.push_back(vt::bin("velk"));
	r.args.insert(r.args.end(), velk_args.begin(), velk_args.end());
	r.input = "a small input\n";
	return vt::run(r);
}

std::string using_threads(uint32_t n)
{
	return "Using up to " + str(n) + " threads.\n";
}

uint64_t mib_up(uint64_t n)
{
	return (n >> 20) + ((n & ((UINT64_C(1) << 20) - 1)) != 0);
}

// What the threaded encoder needs for a preset.
uint64_t mt_need(uint32_t preset, uint32_t threads)
{
	lzma_mt mt = {};
	mt.threads = threads;
	mt.preset = preset;
	mt.check = LZMA_CHECK_CRC64;
	return lzma_stream_encoder_mt_memusage(&mt);
}

// A memory limit, in whole pages, whose quarter has room for two threads
// of -9 (fewer than the machine's processors would take), and no more than
// half of the physical memory ram.
uint64_t two_threads_of_9(uint64_t ram)
{
	const uint64_t page = 4096;
	return std::min((4 * mt_need(9, 2) + page - 1) / page, ram / 2 / page) * page;
}

// Whether -T0 -9 -vv planned its threads for a machine with ram bytes of
// memory and cores processors: as many as fit in a quarter of the memory,
// and the reduction told.
void expect_t0_plan(const vt::Result &r, uint64_t ram, uint32_t cores)
{
	EXPECT_TRUE(r.exited(0)) << r.err;
	const uint32_t all = std::min(std::max(cores, 1u), 16384u);
	if (all == 1)
		return;
	uint32_t want = all;
	while (want > 1 && mt_need(9, want) > ram / 4)
		--want;
	if (want < all) {
		EXPECT_NE(r.err.find("Reduced the number of threads from " + str(all) + " to "
				+ str(want) + " to use at most a quarter of the memory ("
				+ str(mib_up(ram / 4)) + " MiB)\n"), std::string::npos) << r.err;
	}
	EXPECT_NE(r.err.find(using_threads(want)), std::string::npos) << r.err;
}

// The memory that --robot --memlimit-compress=50% --info-memory shows.
// The first three fields of --robot --info-memory: the memory and the two
// limits (with --memlimit-compress=50%).
std::string robot_memory(uint64_t ram)
{
	return str(ram) + "\t" + str(ram / 2) + "\t0\t";
}

const std::vector<std::string> robot_info = {"--robot", "--memlimit-compress=50%",
	"--info-memory"};

// One line of the process's /proc/self/cgroup: the hierarchy ID, its
// controllers and the cgroup's path.
struct CgroupEntry {
	std::string id, controllers, path;
};

std::vector<CgroupEntry> own_cgroups()
{
	std::ifstream f("/proc/self/cgroup");
	std::vector<CgroupEntry> out;
	std::string line;
	while (std::getline(f, line)) {
		const size_t a = line.find(':'), b = line.find(':', a + 1);
		if (a != std::string::npos && b != std::string::npos)
			out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1),
				line.substr(b + 1)});
	}
	return out;
}

// The directory below /sys/fs/cgroup where velk reads the limits of its
// cgroup: the v2 cgroup (controller "") or the v1 hierarchy of controller;
// "" when the process is in no such hierarchy.
std::string cgroup_dir(const std::string &controller)
{
	for (const CgroupEntry &e : own_cgroups()) {
		if (controller.empty() ? e.id == "0" && e.controllers.empty()
				: ("," + e.controllers + ",").find("," + controller + ",")
					!= std::string::npos)
			return "/sys/fs/cgroup" + (controller.empty() ? "" : "/" + controller)
					+ (e.path == "/" ? "" : e.path);
	}
	return "";
}

// Single quotes for sh.
std::string quoted(const std::string &s)
{
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

// Runs velk with args in a private mount namespace whose /sys/fs/cgroup is
// a fresh tmpfs holding files (absolute paths and their contents).
vt::Result velk_in_cgroups(const std::vector<std::pair<std::string, std::string>> &files,
		const std::vector<std::string> &args, const std::string &input = "")
{
	std::string script = "set -e; mount -t tmpfs velk-test /sys/fs/cgroup";
	for (const auto &[path, text] : files)
		script += "; mkdir -p " + quoted(path.substr(0, path.rfind('/')))
				+ "; printf %s " + quoted(text) + " > " + quoted(path);
	script += "; exec \"$@\"";

	vt::Run r;
	r.program = tool("unshare");
	r.args = {"--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
		vt::bin("velk")};
	r.args.insert(r.args.end(), args.begin(), args.end());
	r.input = input;
	return vt::run(r);
}

// Why the cgroup tests cannot run here, or "".
std::string no_private_cgroups()
{
	if (geteuid() != 0)
		return "mounting over /sys/fs/cgroup needs root";
	if (tool("unshare").empty())
		return "unshare (util-linux) is missing";
	vt::Run r;
	r.program = tool("unshare");
	r.args = {"--mount", "--propagation", "private", "/bin/sh", "-c",
		"mount -t tmpfs velk-test /sys/fs/cgroup"};
	const vt::Result res = vt::run(r);
	if (!res.exited(0))
		return "a private mount namespace was refused: " + res.err;
	return "";
}

} // namespace

// taskset leaves velk two processors (or one): -T0 starts that many
// threads, not one per processor of the machine.
TEST(Machine, AffinityMaskLimitsTheThreads)
{
	const std::string taskset = tool("taskset");
	if (taskset.empty())
		GTEST_SKIP() << "taskset (util-linux) is missing";
	const std::vector<int> cpus = allowed_cpus();
	if (cpus.size() < 3)
		GTEST_SKIP() << "needs three processors to narrow to two, has " << cpus.size();

	const vt::Result two = wrapped_velk(taskset,
			{"-c", str(cpus[0]) + "," + str(cpus[1])}, {"-T0", "-vv", "-c"});
	EXPECT_TRUE(two.exited(0)) << two.err;
	EXPECT_NE(two.err.find(using_threads(2)), std::string::npos) << two.err;

	// One processor: the run stays in one thread, as -T1 does.
	const vt::Result one = wrapped_velk(taskset, {"-c", str(cpus[0])}, {"-T0", "-vv", "-c"});
	EXPECT_TRUE(one.exited(0)) << one.err;
	EXPECT_EQ(one.err.find("thread"), std::string::npos) << one.err;
	EXPECT_EQ(vt::velk_decode(one.out), "a small input\n");
}

// A CPU quota of the process's cgroup, v2 (cpu.max) or v1
// (cpu.cfs_quota_us over cpu.cfs_period_us), rounded up to whole
// processors, sets the thread count of -T0.
TEST(Machine, CgroupCpuQuotaLimitsTheThreads)
{
	if (const std::string why = no_private_cgroups(); !why.empty())
		GTEST_SKIP() << why;
	const size_t cpus = allowed_cpus().size();
	if (cpus < 4)
		GTEST_SKIP() << "needs four processors to narrow to three, has " << cpus;

	const std::string v2 = cgroup_dir(""), v1 = cgroup_dir("cpu");
	const struct {
		std::string dir;
		std::vector<std::pair<std::string, std::string>> files;
		uint32_t threads;
	} cases[] = {
		{v2, {{v2 + "/cpu.max", "250000 100000\n"}}, 3},
		{v2, {{v2 + "/cpu.max", "200000 100000\n"}}, 2},
		{v2, {{v2 + "/cpu.max", "max 100000\n"}}, uint32_t(cpus)},
		{v1, {{v1 + "/cpu.cfs_quota_us", "150000\n"}, {v1 + "/cpu.cfs_period_us", "100000\n"}}, 2},
		{v1, {{v1 + "/cpu.cfs_quota_us", "-1\n"}, {v1 + "/cpu.cfs_period_us", "100000\n"}},
			uint32_t(cpus)},
	};
	int ran = 0;
	for (const auto &c : cases) {
		if (c.dir.empty())
			continue;  // the process is in no such hierarchy
		SCOPED_TRACE(c.files[0].first + " " + c.files[0].second);
		++ran;
		const vt::Result r = velk_in_cgroups(c.files, {"-T0", "-vv", "-c"}, "x");
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_NE(r.err.find(using_threads(std::min(c.threads, 16384u))), std::string::npos)
				<< r.err;
	}
	if (ran == 0)
		GTEST_SKIP() << "the process is in neither a v2 nor a v1 cpu cgroup";
}

// A memory limit of the process's cgroup, v2 (memory.max) or v1
// (memory.limit_in_bytes), is the memory velk takes as the machine's: the
// first line of --info-memory, the base of percentages and the quarter
// that -T0 plans within. No limit ("max", or what v1 reads back for none)
// leaves the physical memory.
TEST(Machine, CgroupMemoryLimitIsTheMachinesMemory)
{
	if (const std::string why = no_private_cgroups(); !why.empty())
		GTEST_SKIP() << why;
	// The made-up cgroups replace the real ones; the resource limits stay.
	uint64_t ram = lzma_physmem();
	for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
		rlimit rl;
		if (getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
			ram = std::min<uint64_t>(ram, rl.rlim_cur);
	}
	const uint64_t limit = two_threads_of_9(ram);

	const std::string v2 = cgroup_dir(""), v1 = cgroup_dir("memory");
	const struct {
		std::string dir;
		std::pair<std::string, std::string> file;
		uint64_t memory;
	} cases[] = {
		{v2, {v2 + "/memory.max", str(limit) + "\n"}, limit},
		{v2, {v2 + "/memory.max", "max\n"}, ram},
		{v1, {v1 + "/memory.limit_in_bytes", str(limit) + "\n"}, limit},
		{v1, {v1 + "/memory.limit_in_bytes", "9223372036854771712\n"}, ram},
	};
	int ran = 0;
	for (const auto &c : cases) {
		if (c.dir.empty())
			continue;  // the process is in no such hierarchy
		SCOPED_TRACE(c.file.first + " " + c.file.second);
		++ran;
		const vt::Result info = velk_in_cgroups({c.file}, robot_info);
		EXPECT_TRUE(info.exited(0)) << info.err;
		EXPECT_EQ(info.out.rfind(robot_memory(c.memory), 0), 0u) << info.out;

		const vt::Result human = velk_in_cgroups({c.file}, {"--info-memory"});
		EXPECT_EQ(human.out.substr(0, human.out.find('\n')),
				"Total amount of physical memory (RAM):  " + str(mib_up(c.memory))
				+ " MiB (" + str(c.memory) + " B)");

		// No CPU quota in the made-up cgroups: the affinity mask counts.
		expect_t0_plan(velk_in_cgroups({c.file}, {"-T0", "-9", "-vv", "-c"}, "x"), c.memory,
				uint32_t(allowed_cpus().size()));
	}
	if (ran == 0)
		GTEST_SKIP() << "the process is in neither a v2 nor a v1 memory cgroup";
}

// RLIMIT_AS (ulimit -v) and RLIMIT_DATA, set in the process by prlimit,
// narrow the machine's memory the same way; the lower of them counts.
TEST(Machine, ResourceLimitsNarrowTheMachinesMemory)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
	const std::string prlimit = tool("prlimit");
	if (prlimit.empty())
		GTEST_SKIP() << "prlimit (util-linux) is missing";
	const uint64_t ram = morlib_physmem();
	const uint64_t limit = two_threads_of_9(ram);
	const uint64_t lower = limit / 2;
	const struct {
		std::vector<std::string> limits;
		uint64_t memory;
	} cases[] = {
		{{"--as=" + str(limit)}, limit},
		{{"--data=" + str(limit)}, limit},
		{{"--as=" + str(limit), "--data=" + str(lower)}, lower},
		{{"--as=" + str(lower), "--data=" + str(limit)}, lower},
		// Beyond the memory there is: no limit.
		{{"--as=" + str(2 * ram)}, ram},
		{{"--as=unlimited"}, ram},
	};
	rlimit hard;
	const bool can_raise = getrlimit(RLIMIT_AS, &hard) == 0 && hard.rlim_max == RLIM_INFINITY;
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.limits));
		if (c.memory == ram && !can_raise)
			continue;  // the suite runs under a limit of its own
		const vt::Result info = wrapped_velk(prlimit, c.limits, robot_info);
		EXPECT_TRUE(info.exited(0)) << info.err;
		EXPECT_EQ(info.out.rfind(robot_memory(c.memory), 0), 0u) << info.out;
	}

	expect_t0_plan(wrapped_velk(prlimit, {"--as=" + str(limit)}, {"-T0", "-9", "-vv", "-c"}),
			limit, morlib_cpucores());
}
