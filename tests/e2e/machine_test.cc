// velk fits -T0 to what the process may use rather than to the machine:
// the processors of its affinity mask and the limits of its cgroups. The
// cgroups are made up in a private mount namespace (a tmpfs over
// /sys/fs/cgroup that holds the files the process's own /proc/self/cgroup
// entries point at), so no real cgroup of the machine is touched.

#include "fixtures.h"
#include "harness.h"

#include <fstream>
#include <sched.h>
#include <sstream>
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

// velk -T0 -vv compressing a small input under a wrapper program.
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
