// Threads of the .velk decoder: every core without -T where the blocks are
// large enough to gain from threads, one thread where they are not, fewer
// under --memlimit-mt-decompress, and one thread again where the threads
// cannot get their memory.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "fixtures.h"
#include "harness.h"
#include "probes.h"

extern char **environ;

namespace {

int count_tasks(int pid)
{
	DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
	if (d == nullptr)
		return 0;
	int n = 0;
	while (const dirent *e = readdir(d))
		n += e->d_name[0] != '.';
	closedir(d);
	return n;
}

// Runs velk with standard output into out (or /dev/null) and returns the
// most threads that /proc showed for it, sampled every few milliseconds
// until it exits (0 when it ended before the first look).
int threads_seen(std::vector<std::string> args, const std::string &out = "/dev/null")
{
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	const std::string program = vt::bin("velk");
	args.insert(args.begin(), "velk");
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	pid_t pid;
	EXPECT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
	posix_spawn_file_actions_destroy(&fa);

	int most = 0, status = -1;
	while (waitpid(pid, &status, WNOHANG) == 0) {
		most = std::max(most, count_tasks(pid));
		usleep(2000);
	}
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	return most;
}

class DecoderThreads : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		dir = new vt::TempDir;
		data = new std::string(vt::text_data(16 << 20, 8));
		// Blocks of 1 MiB that record their sizes, as the threaded
		// encoder writes them; blocks of 1 KiB, too small for threads;
		// and the one block without sizes of the single-threaded
		// encoder.
		vt::write_file(dir->file("large.velk"), vt::velk_blocks(*data, 1 << 20));
		vt::write_file(dir->file("small.velk"), vt::velk_blocks(data->substr(0, 6 << 20), 1024,
				LZMA_CHECK_CRC64, true, 0));
		vt::write_file(dir->file("one.velk"), vt::velk_stream(*data, 1));
	}
	static void TearDownTestSuite()
	{
		delete data;
		delete dir;
	}
	static std::string file(const char *name) { return dir->file(name); }

	static vt::TempDir *dir;
	static std::string *data;
};

vt::TempDir *DecoderThreads::dir;
std::string *DecoderThreads::data;

TEST_F(DecoderThreads, EveryCoreByDefaultWhereBlocksAreLarge)
{
	if (vt::cores() < 2)
		GTEST_SKIP() << "one processor";
	const struct {
		std::vector<std::string> args;
		bool threaded;
	} cases[] = {
		{{"-t", file("large.velk")}, true},
		{{"-t", "-T0", file("large.velk")}, true},
		{{"-t", "-T3", file("large.velk")}, true},
		{{"-t", "-T1", file("large.velk")}, false},
		{{"-t", file("small.velk")}, false},
		{{"-t", "-T0", file("small.velk")}, false},
		{{"-t", "-T3", file("small.velk")}, true},
		{{"-t", file("one.velk")}, false},
		{{"-t", "-T3", "--memlimit-mt-decompress=1", file("large.velk")}, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[1] + " " + c.args.back());
		const int seen = threads_seen(c.args);
		ASSERT_GT(seen, 0) << "ended too soon to be seen";
		if (c.threaded) {
			EXPECT_GT(seen, 1);
		} else {
			EXPECT_EQ(seen, 1);
		}
	}

	// Decompressed output is the same whichever decoder runs.
	EXPECT_GT(threads_seen({"-dc", file("large.velk")}, file("out")), 1);
	EXPECT_TRUE(vt::read_file(file("out")) == *data);
}

// The soft limit takes threads away; the decompression limit still stops.
TEST_F(DecoderThreads, SoftLimitAndHardLimit)
{
	if (vt::cores() < 4)
		GTEST_SKIP() << "fewer than four processors";
	const int all = threads_seen({"-t", "-T4", file("large.velk")});
	const int fewer = threads_seen({"-t", "-T4", "--memlimit-mt-decompress=8MiB",
			file("large.velk")});
	EXPECT_EQ(all, 5);
	EXPECT_GT(fewer, 1);
	EXPECT_LT(fewer, all);

	// -M sets the soft limit too; --memlimit-decompress after it does not.
	EXPECT_EQ(threads_seen({"-t", "-T4", "-M", "1", "--memlimit-decompress=0",
			file("large.velk")}), 1);
	EXPECT_EQ(threads_seen({"-t", "-T4", "--memlimit-decompress=8MiB",
			"--memlimit-mt-decompress=1GiB", file("large.velk")}) > 1, true);

	for (const char *threads : {"-T4", "-T1"}) {
		SCOPED_TRACE(threads);
		const vt::Result r = vt::run(vt::velk_run({"-t", threads,
				"--memlimit-mt-decompress=1GiB", "--memlimit-decompress=1MiB",
				file("large.velk")}));
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(r.err.rfind("velk: " + file("large.velk") + ": Memory usage limit reached\n"
				"velk: 2 MiB of memory is required. The limit is 1 MiB.\n", 0), 0u) << r.err;
	}
}

TEST(DecoderThreadsInfo, InfoMemoryShowsTheSoftLimit)
{
	const uint64_t ram = lzma_physmem();
	const struct {
		std::vector<std::string> args;
		uint64_t soft;
	} cases[] = {
		{{}, ram / 4},
		{{"--memlimit-mt-decompress=1GiB"}, UINT64_C(1) << 30},
		{{"--memlimit-mt-decompress=50%"}, ram / 2},
		{{"--memlimit-mt-decompress=1GiB", "--memlimit-mt-decompress=0"}, ram / 4},
		{{"-M", "3MiB"}, 3 << 20},
		{{"-M", "3MiB", "--memlimit-decompress=1GiB"}, 3 << 20},
		{{"--memlimit-mt-decompress=5", "-M", "0"}, ram / 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.empty() ? "default" : c.args.back());
		std::vector<std::string> args = c.args;
		args.push_back("--robot");
		args.push_back("--info-memory");
		const vt::Result r = vt::run(vt::velk_run(args));
		EXPECT_TRUE(r.exited(0));
		// The first three fields as before, then the soft limit and the
		// processor threads.
		const size_t third = r.out.find('\t', r.out.find('\t', r.out.find('\t') + 1) + 1);
		ASSERT_NE(third, std::string::npos) << r.out;
		EXPECT_EQ(r.out.substr(third), "\t" + std::to_string(c.soft) + "\t"
				+ std::to_string(vt::cores()) + "\n");

		args.erase(args.end() - 2);
		const vt::Result human = vt::run(vt::velk_run(args));
		const std::string soft = c.soft == 1 ? "1 MiB (1 B)" : std::to_string(
				(c.soft + (1 << 20) - 1) >> 20) + " MiB (" + std::to_string(c.soft) + " B)";
		EXPECT_NE(human.out.find("\nMemory usage limit for threaded decompression: "
				+ soft + "\nNumber of processor threads:            "
				+ std::to_string(vt::cores()) + "\n"), std::string::npos) << human.out;
	}

	const vt::Result bad = vt::run(vt::velk_run({"--memlimit-mt-decompress=101%"}));
	EXPECT_TRUE(bad.exited(1));
	EXPECT_EQ(bad.err, "velk: Value of the option `memlimit-mt-decompress%' must be in the "
			"range [1, 100]\n");
}

// Under an address-space limit that one thread fits and several do not,
// the threads fail before any output; the file is decoded from its start
// once more in one thread.
TEST_F(DecoderThreads, OneThreadWhereThreadsGetNoMemory)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
	const std::string velk = vt::bin("velk");
	for (const char *mode : {"-t", "-dc"}) {
		SCOPED_TRACE(mode);
		vt::Run r;
		r.program = "/bin/sh";
		r.args = {"-c", "ulimit -v 20480 && exec \"$0\" \"$@\"", velk, mode, "-T4",
			file("large.velk")};
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.err, "");
		EXPECT_TRUE(res.out == (mode[1] == 't' ? "" : *data)) << res.out.size();
	}
}

} // namespace
