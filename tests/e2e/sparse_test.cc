// Sparse output when decompressing: whole 8 KiB slices of zeros, at
// slice-aligned offsets of a file's output, become holes in a new file and
// in standard output that is a regular file at its end, never elsewhere.
// Checked on the file system with SEEK_DATA/SEEK_HOLE, together with the
// exact content. Also what other standard outputs get.

#include "fixtures.h"
#include "harness.h"
#include "slow_input.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;
using Ranges = std::vector<std::pair<off_t, off_t>>;

constexpr size_t slice_size = 8192;
constexpr size_t slices_per_buffer = vt::velk_buf_size / slice_size;
static_assert(slices_per_buffer == 8, "mixed_data spans ten buffers of eight slices");

std::string zeros(size_t n) { return std::string(n, '\0'); }
std::string bytes(size_t n) { return std::string(n, 'x'); }

// The data extents of a file as the file system reports them.
Ranges data_extents(const std::string &path)
{
	Ranges out;
	const int fd = open(path.c_str(), O_RDONLY);
	struct stat st;
	if (fd == -1 || fstat(fd, &st) != 0) {
		ADD_FAILURE() << "cannot open " << path;
		return out;
	}
	off_t pos = 0;
	while (pos < st.st_size) {
		const off_t data = lseek(fd, pos, SEEK_DATA);
		if (data == -1)
			break;
		const off_t hole = lseek(fd, data, SEEK_HOLE);
		out.emplace_back(data, hole);
		pos = hole;
	}
	close(fd);
	return out;
}

// The extents that writing exactly the given byte ranges leaves: each
// widened to whole blocks, within the file, touching ones merged.
Ranges expected_extents(const std::string &path, const Ranges &written)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		return {};
	const off_t blk = st.st_blksize;
	Ranges out;
	for (auto [start, end] : written) {
		start = start / blk * blk;
		end = std::min<off_t>((end + blk - 1) / blk * blk, st.st_size);
		if (!out.empty() && out.back().second >= start)
			out.back().second = std::max(out.back().second, end);
		else
			out.emplace_back(start, end);
	}
	return out;
}

// The byte ranges that sparse output writes of data: every slice but the
// whole slices of zeros, and the last byte when the data ends in one.
Ranges written_ranges(const std::string &data, off_t base = 0)
{
	Ranges out;
	bool ends_in_hole = false;
	for (size_t pos = 0; pos < data.size(); pos += slice_size) {
		const size_t n = std::min(slice_size, data.size() - pos);
		ends_in_hole = n == slice_size && data.find_first_not_of('\0', pos) >= pos + n;
		if (ends_in_hole)
			continue;
		const off_t start = base + off_t(pos), end = start + off_t(n);
		if (!out.empty() && out.back().second == start)
			out.back().second = end;
		else
			out.emplace_back(start, end);
	}
	if (ends_in_hole)
		out.emplace_back(base + off_t(data.size()) - 1, base + off_t(data.size()));
	return out;
}

// Slices of several kinds over several coder buffers: data, zeros, and
// zeros with one byte set at the start, in the middle or at the end; runs
// of zeros within a buffer and across buffer boundaries, and whole buffers
// of zeros. The first byte is no properties byte and no container magic.
std::string mixed_data(const std::string &tail)
{
	const std::string pattern = std::string("xx0s0000" "000000x0")   // buffers 0, 1
			+ std::string(2 * slices_per_buffer, '0')          // 2, 3
			+ "000exxxx" "xxxxxxxx"                             // 4, 5
			+ "x0000000" "00000000" "00x0e0s0" "x0m000x0";      // 6 to 9
	std::string data;
	for (size_t i = 0; i < pattern.size(); ++i) {
		std::string piece = pattern[i] == 'x' ? vt::random_data(slice_size, uint32_t(i + 1))
				: zeros(slice_size);
		if (pattern[i] == 's')
			piece.front() = 's';
		if (pattern[i] == 'm')
			piece[slice_size / 2 + 3] = 'm';
		if (pattern[i] == 'e')
			piece.back() = 'e';
		data += piece;
	}
	data[0] = '\xff';
	return data + tail;
}

class Sparse : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Without holes in this file system there is nothing to see.
		const std::string probe = dir_.file("probe");
		const int fd = open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
		const bool ok = fd != -1 && lseek(fd, 1 << 20, SEEK_SET) != -1
				&& write(fd, "x", 1) == 1;
		close(fd);
		if (!ok || data_extents(probe).empty() || data_extents(probe)[0].first == 0)
			GTEST_SKIP() << "the file system here makes no holes";
		unlink(probe.c_str());
	}
	TempDir dir_;
};

struct NamedCase {
	const char *what;
	std::string output;        // what decompression produces
	std::vector<std::string> args;
	Ranges written;            // byte ranges that must be data
};

TEST_F(Sparse, NewFile)
{
	const std::vector<NamedCase> cases = {
		{"zero slice, then 100 bytes", zeros(slice_size) + bytes(100), {},
			{{8192, 8292}}},
		// The run at the end is one seek and a write of its last byte.
		{"ends in three zero slices", bytes(slice_size) + zeros(3 * slice_size), {},
			{{0, 8192}, {32767, 32768}}},
		{"only zero slices", zeros(3 * slice_size), {},
			{{24575, 24576}}},
		// A part of a slice is written even when it is all zeros.
		{"zero slice, then 100 zeros", zeros(slice_size + 100), {},
			{{8192, 8292}}},
		// One byte at the very end keeps a slice from being a hole.
		{"zeros but the last byte", zeros(slice_size - 1) + "x" + zeros(slice_size), {},
			{{0, 8192}, {16383, 16384}}},
		{"data, zeros, data", bytes(slice_size) + zeros(slice_size) + bytes(slice_size), {},
			{{0, 8192}, {16384, 24576}}},
		{"--no-sparse", zeros(slice_size) + bytes(100), {"--no-sparse"},
			{{0, 8292}}},
	};
	for (const NamedCase &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string src = dir_.file("a.velk"), dest = dir_.file("a");
		unlink(dest.c_str());
		vt::write_file(src, vt::velk_stream(c.output));
		vt::Run r;
		r.program = vt::bin("velk");
		r.args = c.args;
		r.args.insert(r.args.end(), {"-d", src});
		const vt::Result res = vt::run(r);
		ASSERT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(vt::read_file(dest) == c.output);
		EXPECT_EQ(data_extents(dest), expected_extents(dest, c.written));
	}
}

// Output of several coder buffers makes exactly the holes that slices of
// output written one by one would: runs of zero slices within and across
// buffers, a final part of a slice that is written even when zero, and a
// file ending in zeros.
TEST_F(Sparse, SlicesOverSeveralBuffers)
{
	for (const std::string &tail : {std::string("tail"), zeros(1000),
			zeros(20 * slice_size), zeros(20 * slice_size + 5)}) {
		SCOPED_TRACE(tail.size());
		const std::string data = mixed_data(tail);
		const std::string src = dir_.file("a.velk"), dest = dir_.file("a");
		unlink(dest.c_str());
		vt::write_file(src, vt::velk_stream(data, 1));
		const vt::Result res = vt::velk({"-d", src});
		ASSERT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(vt::read_file(dest) == data);
		EXPECT_EQ(data_extents(dest), expected_extents(dest, written_ranges(data)));
	}
}

// Copying data of no known format (-dcf) from a pipe that delivers pieces
// of odd sizes to a regular file: the slices are those of the output, as
// if it had come in whole slices.
TEST_F(Sparse, PassThroughFromPipe)
{
	const std::string data = mixed_data(zeros(3 * slice_size + 77));
	std::vector<std::string> pieces;
	for (size_t pos = 0, n = 5000; pos < data.size(); pos += n, n = n * 3 % 70001 + 1)
		pieces.push_back(data.substr(pos, n));
	vt::SlowInput input(dir_.file("fifo"), pieces, 5);

	vt::Run r = vt::velk_run({"-dcf"});
	r.stdin_file = input.path();
	r.stdout_file = dir_.file("out");
	const vt::Result res = vt::run(r);
	ASSERT_TRUE(res.exited(0)) << res.err;
	const std::string out = dir_.file("out");
	EXPECT_TRUE(vt::read_file(out) == data);
	EXPECT_EQ(data_extents(out), expected_extents(out, written_ranges(data)));
}

// Runs velk with standard output on fd, which the test has positioned and
// whose flags it reads afterwards: the descriptor is shared, so a flag
// that velk leaves changed is seen here.
int run_with_stdout(const std::vector<std::string> &args, int fd, std::string *err,
		bool ignore_sigpipe = false)
{
	char err_path[] = "/tmp/velk-sparse-err-XXXXXX";
	const int err_fd = mkstemp(err_path);
	const pid_t pid = fork();
	if (pid == 0) {
		signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
		dup2(fd, 1);
		dup2(err_fd, 2);
		std::vector<char *> argv = {const_cast<char *>("velk")};
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		char lc[] = "LC_ALL=C";
		char *envp[] = {lc, nullptr};
		execve(vt::bin("velk").c_str(), argv.data(), envp);
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	close(err_fd);
	*err = vt::read_file(err_path);
	unlink(err_path);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

struct StdoutCase {
	const char *what;
	std::string before;        // content of the file before the run
	int open_flags;            // besides O_WRONLY
	off_t position;            // -1 for its end
	std::vector<std::string> args;  // the input files follow
	int inputs;                // how many copies of the input
	std::string after;         // the whole file afterwards
	Ranges written;
};

// Standard output takes holes only as a regular file at its end; an append
// flag is taken off for the file and then put back.
TEST_F(Sparse, StandardOutputRegularFile)
{
	// Output: a zero slice, then 100 bytes.
	const std::string out = zeros(slice_size) + bytes(100);
	const std::string prefix(slice_size, 'p');
	const std::string long_file(20000, 'q');
	const std::vector<StdoutCase> cases = {
		{"new file", "", O_TRUNC, 0, {"-dc"}, 1, out, {{8192, 8292}}},
		{"append", prefix, O_APPEND, 0, {"-dc"}, 1, prefix + out,
			{{0, 8192}, {16384, 16484}}},
		{"append, two files", prefix, O_APPEND, 0, {"-dc"}, 2, prefix + out + out,
			{{0, 8192}, {16384, 16484}, {24676, 24776}}},
		{"append, --no-sparse", prefix, O_APPEND, 0, {"-dc", "--no-sparse"}, 1,
			prefix + out, {{0, 16484}}},
		{"at its end", prefix, 0, -1, {"-dc"}, 1, prefix + out,
			{{0, 8192}, {16384, 16484}}},
		// Holes here would leave the old bytes under them.
		{"before its end", long_file, 0, 100, {"-dc"}, 1,
			long_file.substr(0, 100) + out + long_file.substr(100 + out.size()),
			{{0, 20000}}},
		{"test mode writes nothing", prefix, O_APPEND, 0, {"-t"}, 1, prefix,
			{{0, 8192}}},
	};
	vt::write_file(dir_.file("a.velk"), vt::velk_stream(out));
	for (const StdoutCase &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string path = dir_.file("out");
		vt::write_file(path, c.before);
		const int fd = open(path.c_str(), O_WRONLY | c.open_flags);
		ASSERT_NE(fd, -1);
		ASSERT_NE(c.position < 0 ? lseek(fd, 0, SEEK_END) : lseek(fd, c.position, SEEK_SET), -1);

		std::vector<std::string> args = c.args;
		for (int i = 0; i < c.inputs; ++i)
			args.push_back(dir_.file("a.velk"));
		std::string err;
		EXPECT_EQ(run_with_stdout(args, fd, &err), 0) << err;
		EXPECT_EQ(err, "");
		EXPECT_EQ(fcntl(fd, F_GETFL) & O_APPEND, c.open_flags & O_APPEND);
		close(fd);

		// Compared whole; the texts are too long to print.
		EXPECT_TRUE(vt::read_file(path) == c.after);
		EXPECT_EQ(data_extents(path), expected_extents(path, c.written));
		EXPECT_EQ(vt::read_file(dir_.file("a.velk")), vt::velk_stream(out));
	}
}

// Appended to a regular file that does not end on a slice boundary, the
// slices are still those of the output.
TEST_F(Sparse, StandardOutputAppendedSeveralBuffers)
{
	const std::string data = mixed_data(zeros(2 * slice_size));
	const std::string prefix(1000, 'p');
	vt::write_file(dir_.file("a.velk"), vt::velk_stream(data, 1));
	const std::string path = dir_.file("out");
	vt::write_file(path, prefix);
	const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
	ASSERT_NE(fd, -1);
	std::string err;
	EXPECT_EQ(run_with_stdout({"-dc", dir_.file("a.velk")}, fd, &err), 0) << err;
	close(fd);
	EXPECT_TRUE(vt::read_file(path) == prefix + data);
	Ranges written = written_ranges(data, off_t(prefix.size()));
	written.insert(written.begin(), {0, off_t(prefix.size())});
	EXPECT_EQ(data_extents(path), expected_extents(path, written));
}

// A pipe cannot seek: every byte is written.
TEST(SparsePipe, EveryByteArrives)
{
	TempDir dir;
	for (const std::string &out : {zeros(slice_size) + bytes(100),
			bytes(slice_size) + zeros(3 * slice_size)}) {
		vt::write_file(dir.file("a.velk"), vt::velk_stream(out));
		const vt::Result res = vt::velk({"-dc", dir.file("a.velk")});
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == out);
	}
}

// A reader that has gone normally ends velk by SIGPIPE without a word.
// With SIGPIPE left ignored by the parent, the lost output must still be
// reported, and the run must not count as a success.
TEST(StandardOutput, BrokenPipe)
{
	TempDir dir;
	vt::write_file(dir.file("a"), "data");
	for (const bool ignored : {false, true}) {
		SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		close(p[0]);
		std::string err;
		const int status = run_with_stdout({"-c", dir.file("a")}, p[1], &err, ignored);
		close(p[1]);
		EXPECT_EQ(status, ignored ? 1 : -SIGPIPE);
		EXPECT_EQ(err, ignored ? "velk: (stdout): Write error: Broken pipe\n" : "");
		EXPECT_EQ(vt::read_file(dir.file("a")), "data");
	}
}

} // namespace
