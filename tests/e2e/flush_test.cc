// --flush-timeout: input that pauses is flushed, so that the output so far
// decodes to every byte of input so far.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "fixtures.h"
#include "harness.h"

// Runs velk as a child whose standard input the test itself holds open, so that pauses in the
// input are real, and decodes with liblzma whatever has reached the output file by then. Writer
// starts the child and owns the write end of its pipe; the first test sends a line, waits, decodes
// the unfinished output, and calls finish only after the last line. The other tests need no pauses
// and compare whole runs made through vt::run.
extern char **environ;

namespace {

// What a decoder makes of the start of a stream, without its end.
std::string decode_so_far(const std::string &data, bool raw)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	// Raw data has no headers to name its filters, so this chain has to match the --lzma2=preset=1
	// of the raw case below. The stream decoder reads its chain from the data and ignores this
	// one.
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, 1);
	const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	EXPECT_EQ(raw ? lzma_raw_decoder(&strm, chain)
			: lzma_stream_decoder(&strm, UINT64_MAX, 0), LZMA_OK);
	std::string out;
	uint8_t buf[4096];
	strm.next_in = reinterpret_cast<const uint8_t *>(data.data());
	strm.avail_in = data.size();
	lzma_ret ret;
	// LZMA_RUN, since the end of data need not be the end of the stream. A full buffer means that
	// the decoder may hold more output, so the loop goes on even with no input left: 5000 decoded
	// bytes take a call that yields 4096 and another for the other 904.
	do {
		strm.next_out = buf;
		strm.avail_out = sizeof(buf);
		ret = lzma_code(&strm, LZMA_RUN);
		out.append(reinterpret_cast<char *>(buf), sizeof(buf) - strm.avail_out);
	} while (ret == LZMA_OK && (strm.avail_in != 0 || strm.avail_out == 0));
	EXPECT_TRUE(ret == LZMA_OK || ret == LZMA_STREAM_END) << ret;
	lzma_end(&strm);
	return out;
}

// velk with standard input from a pipe that the test writes, standard
// output into a file.
struct Writer {
	pid_t pid = -1;
	int fd = -1;

	Writer(std::vector<std::string> args, const std::string &out)
	{
		int p[2];
		EXPECT_EQ(pipe(p), 0);
		posix_spawn_file_actions_t fa;
		posix_spawn_file_actions_init(&fa);
		posix_spawn_file_actions_adddup2(&fa, p[0], 0);
		// Were the child to keep its own copy of the write end, it would never see the end of its
		// input.
		posix_spawn_file_actions_addclose(&fa, p[1]);
		posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const std::string program = vt::bin("velk");
		args.insert(args.begin(), "velk");
		std::vector<char *> argv;
		// The pointers lead into the strings of args, so args must not change from here until the
		// spawn.
		for (std::string &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		EXPECT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
		posix_spawn_file_actions_destroy(&fa);
		close(p[0]);
		fd = p[1];
	}

	void send(const std::string &s)
	{
		EXPECT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size()));
	}

	// Closing comes first: velk ends only at the end of its input, and waiting with the pipe open
	// would hang. Gives -1 for a child ended by a signal. To be called once, as it gives up both
	// fd and pid.
	int finish()
	{
		close(fd);
		int status = -1;
		waitpid(pid, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
};

TEST(FlushTimeout, OutputSoFarDecodesToTheInputSoFar)
{
	vt::TempDir dir;
	const struct {
		std::vector<std::string> args;
		bool raw;
	} cases[] = {
		{{}, false},
		{{"-T2"}, false},
		{{"-T1", "--block-size=1MiB"}, false},
		{{"--block-list=100,0"}, false},
		{{"--x86", "--lzma2=preset=1"}, false},
		{{"--format=raw", "--lzma2=preset=1"}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.empty() ? "one thread" : c.args.back());
		std::vector<std::string> args = {"--flush-timeout=50", "-1"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		const std::string out = dir.file("out");
		Writer w(args, out);
		std::string sent;
		for (int i = 0; i < 4; ++i) {
			const std::string line = "line " + std::to_string(i) + " "
					+ vt::text_data(size_t(100 + 3000 * i), uint32_t(i + 1)) + "\n";
			w.send(line);
			sent += line;
			// Eight times the 50 ms timeout, which leaves velk time to notice the pause, compress
			// and write.
			std::this_thread::sleep_for(std::chrono::milliseconds(400));
			EXPECT_TRUE(decode_so_far(vt::read_file(out), c.raw) == sent) << i;
		}
		EXPECT_EQ(w.finish(), 0);
		EXPECT_TRUE(decode_so_far(vt::read_file(out), c.raw) == sent);
		// decode_so_far also accepts a stream without its end, so the finished file is decoded
		// once more; raw output is not in the .velk format.
		if (!c.raw) {
			EXPECT_TRUE(vt::velk_decode(vt::read_file(out)) == sent);
		}
	}
}

// Without pauses, and from a regular file, nothing is flushed: the bytes
// are those of a run without the option.
TEST(FlushTimeout, NoPauseNoFlush)
{
	vt::TempDir dir;
	const std::string data = vt::text_data(300000, 3);
	vt::write_file(dir.file("a"), data);
	for (const char *threads : {"-T1", "-T2"}) {
		SCOPED_TRACE(threads);
		vt::Run r = vt::velk_run({"--flush-timeout=1", threads, "-c", dir.file("a")});
		const vt::Result with = vt::run(r);
		// The same -T as above, so that --flush-timeout is the only difference between the two
		// runs.
		const vt::Result without = vt::run(vt::velk_run({threads, "-c", dir.file("a")}));
		EXPECT_TRUE(with.exited(0)) << with.err;
		EXPECT_TRUE(with.out == without.out);
	}
}

TEST(FlushTimeout, IgnoredWhereNothingCanFlush)
{
	const std::string data = vt::text_data(20000, 5);
	const std::string ignored = "velk: --flush-timeout is ignored unless compressing to "
			"the .velk format or to the raw format without BCJ filters\n";
	// With -Q the warning is still printed and only the status drops from 2 to 0. Decompression
	// gives no warning at all.
	const struct {
		std::vector<std::string> args;
		int status;
		std::string err;
		std::string out;
	} cases[] = {
		{{"--format=lzma"}, 2, ignored, vt::lzma_alone(data, 6)},
		{{"--format=lzma", "-Q"}, 0, ignored, vt::lzma_alone(data, 6)},
		{{"--format=raw", "--x86", "--lzma2"}, 2, ignored, ""},
		{{"-d"}, 0, "", data},
		{{"--flush-timeout=x"}, 1, "velk: x: Value is not a non-negative decimal integer\n", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		vt::Run r = vt::velk_run({"--flush-timeout=10"});
		r.args.insert(r.args.end(), c.args.begin(), c.args.end());
		r.input = c.args[0] == "-d" ? vt::velk_stream(data) : data;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, c.err);
		// An empty out in a case means that the output is not compared, not that it must be empty.
		if (!c.out.empty()) {
			EXPECT_TRUE(res.out == c.out);
		}
	}
}

} // namespace
