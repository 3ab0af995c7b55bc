// What the process may use: the cgroup limits read from a made-up cgroup
// list and hierarchy, the processor count against the affinity mask and the
// memory against the physical memory.

#include "harness.h"
#include "morlib.h"

#include <filesystem>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

namespace {

// One made-up machine and the limits expected from it. An expected 0 means that no limit was
// found, so the processor cases can leave memory at its default.
struct CgroupCase {
	const char *what;
	std::string list;                                        // /proc/self/cgroup
	std::vector<std::pair<std::string, std::string>> files;  // below the root
	uint64_t cpus;
	uint64_t memory = 0;
};

morlib_cgroup_limits read_case(const CgroupCase &c);

// Paths in a case are relative to root. The parent directories are made first because a case names
// only files, often several levels down.
void write_tree(const std::string &root, const CgroupCase &c)
{
	for (const auto &[path, text] : c.files) {
		const std::string file = root + "/" + path;
		std::filesystem::create_directories(std::filesystem::path(file).parent_path());
		vt::write_file(file, text);
	}
}

// Builds the case in a fresh temporary directory, so no file of one case is seen by the next. The
// list lies beside root rather than in it, and root exists even for a case without files. The
// limits are read while dir is still in scope and handed back by value.
morlib_cgroup_limits read_case(const CgroupCase &c)
{
	vt::TempDir dir;
	const std::string root = dir.file("root");
	std::filesystem::create_directories(root);
	write_tree(root, c);
	vt::write_file(dir.file("cgroup"), c.list);
	return morlib_cgroup_limits_read(dir.file("cgroup").c_str(), root.c_str());
}

} // namespace

// The expected count is quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2,
// while 20000 / 100000 is 0.2 and still gives 1. With several quotas the smallest counts, whether
// they come from a parent cgroup or from the other cgroup version. Missing, malformed or unlimited
// values must give 0 rather than a guess.
TEST(MorlibCgroup, CpuQuota)
{
	const CgroupCase cases[] = {
		{"v2 quota, rounded up", "0::/a/b\n", {{"a/b/cpu.max", "150000 100000\n"}}, 2},
		{"v2 whole processors", "0::/a\n", {{"a/cpu.max", "400000 100000\n"}}, 4},
		{"v2 less than one processor", "0::/a\n", {{"a/cpu.max", "20000 100000\n"}}, 1},
		{"v2 no quota", "0::/a\n", {{"a/cpu.max", "max 100000\n"}}, 0},
		{"v2 tighter above", "0::/a/b\n",
			{{"a/b/cpu.max", "800000 100000\n"}, {"a/cpu.max", "300000 100000\n"}}, 3},
		// The process's own cgroup mounted as the root of the hierarchy.
		{"v2 at the root", "0::/x/y\n", {{"cpu.max", "250000 100000\n"}}, 3},
		{"v2 the root cgroup", "0::/\n", {{"cpu.max", "100000 50000\n"}}, 2},
		{"v1 controller list", "4:cpu,cpuacct:/p\n",
			{{"cpu,cpuacct/p/cpu.cfs_quota_us", "300000\n"},
			 {"cpu,cpuacct/p/cpu.cfs_period_us", "100000\n"}}, 3},
		{"v1 controller's own name", "4:cpuacct,cpu:/p\n",
			{{"cpu/p/cpu.cfs_quota_us", "50000\n"}, {"cpu/p/cpu.cfs_period_us", "10000\n"}}, 5},
		{"v1 no quota", "4:cpu:/\n",
			{{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 0},
		{"v1 cpuacct alone is no cpu controller", "4:cpuacct:/\n",
			{{"cpuacct/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/cpu.cfs_period_us", "100000\n"}}, 0},
		{"v1 and v2: the smaller", "4:cpu:/p\n0::/q\n",
			{{"cpu/p/cpu.cfs_quota_us", "200000\n"}, {"cpu/p/cpu.cfs_period_us", "100000\n"},
			 {"q/cpu.max", "700000 100000\n"}}, 2},
		{"no files", "0::/a\n4:cpu:/a\n", {}, 0},
		{"empty list", "", {{"cpu.max", "100000 100000\n"}}, 0},
		{"period missing", "0::/a\n", {{"a/cpu.max", "150000\n"}}, 0},
		{"period 0", "0::/a\n", {{"a/cpu.max", "150000 0\n"}}, 0},
		{"not a number", "0::/a\n", {{"a/cpu.max", "lots 100000\n"}}, 0},
		{"v1 junk after the number", "4:cpu:/\n",
			{{"cpu/cpu.cfs_quota_us", "100000x\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 0},
		{"v1 too large", "4:cpu:/\n",
			{{"cpu/cpu.cfs_quota_us", "99999999999999999999\n"},
			 {"cpu/cpu.cfs_period_us", "100000\n"}}, 0},
		{"path not absolute", "0::a\n", {{"a/cpu.max", "100000 100000\n"}}, 0},
	};
	for (const CgroupCase &c : cases) {
		// Names the case in a failure message; the EXPECT checks let the loop go on to the
		// remaining cases.
		SCOPED_TRACE(c.what);
		const morlib_cgroup_limits l = read_case(c);
		EXPECT_EQ(l.cpus, c.cpus);
		// No case here has a memory file, so a processor quota must not show up as a memory limit.
		EXPECT_EQ(l.memory, 0u);
	}
	// Neither the list nor the hierarchy can be opened here, which must read as no limits.
	const morlib_cgroup_limits none = morlib_cgroup_limits_read("/nonexistent", "/nonexistent");
	EXPECT_EQ(none.cpus, 0u);
	EXPECT_EQ(none.memory, 0u);
}

// Limits are in bytes and follow the same rule of the smallest: 4 GiB below a parent with 1 GiB
// gives 1 GiB, and 3 GiB in v1 against 2 GiB in v2 gives 2 GiB. The huge v1 value, 2^63 - 4096,
// must come out as 0, not as a real limit.
TEST(MorlibCgroup, MemoryLimit)
{
	const uint64_t gib = UINT64_C(1) << 30;
	const CgroupCase cases[] = {
		{"v2 limit", "0::/a/b\n", {{"a/b/memory.max", "1073741824\n"}}, 0, gib},
		{"v2 no limit", "0::/a\n", {{"a/memory.max", "max\n"}}, 0, 0},
		{"v2 tighter above", "0::/a/b\n",
			{{"a/b/memory.max", "4294967296\n"}, {"a/memory.max", "1073741824\n"}}, 0, gib},
		{"v2 at the root", "0::/x\n", {{"memory.max", "1073741824\n"}}, 0, gib},
		{"v1 limit", "7:memory:/p/q\n", {{"memory/p/q/memory.limit_in_bytes", "1073741824\n"}},
			0, gib},
		// What cgroup v1 reads back when no limit was set.
		{"v1 no limit", "7:memory:/p\n",
			{{"memory/p/memory.limit_in_bytes", "9223372036854771712\n"}}, 0, 0},
		{"v1 and v2: the smaller", "7:memory:/p\n0::/q\n",
			{{"memory/p/memory.limit_in_bytes", "3221225472\n"},
			 {"q/memory.max", "2147483648\n"}}, 0, 2 * gib},
		{"memory.max is no v1 file", "7:memory:/\n", {{"memory/memory.max", "1073741824\n"}},
			0, 0},
		{"not a number", "0::/\n", {{"memory.max", "1G\n"}}, 0, 0},
		{"both limits", "0::/a\n",
			{{"a/memory.max", "1073741824\n"}, {"a/cpu.max", "200000 100000\n"}}, 2, gib},
	};
	for (const CgroupCase &c : cases) {
		SCOPED_TRACE(c.what);
		const morlib_cgroup_limits l = read_case(c);
		EXPECT_EQ(l.memory, c.memory);
		// Is 0 except in the last case, which shows that one call delivers both limits: 200000 /
		// 100000 gives 2 processors beside 1 GiB.
		EXPECT_EQ(l.cpus, c.cpus);
	}
}

// Known, and never more than the physical memory.
TEST(MorlibPhysmem, NoMoreThanThePhysicalMemory)
{
	const uint64_t n = morlib_physmem();
	EXPECT_GT(n, 0u);
	// liblzma serves as the independent measure. It returns 0 when it cannot tell the amount, so
	// together with the check above this passes only where liblzma knows it.
	EXPECT_LE(n, lzma_physmem());
}

// The count never exceeds the processors that the process may run on.
TEST(MorlibCpucores, CountsTheProcessorsOfTheAffinityMask)
{
	cpu_set_t set;
	// Fatal to the test, because set would otherwise be counted uninitialised below. Pid 0 stands
	// for the calling thread.
	ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
	const uint32_t n = morlib_cpucores();
	EXPECT_GT(n, 0u);
	// Both bounds are needed: a process pinned to two of eight online processors must get at most
	// 2, which the online count alone would not catch.
	EXPECT_LE(n, static_cast<uint32_t>(CPU_COUNT(&set)));
	EXPECT_LE(n, static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}
