// --range=START[,LENGTH]: the output is that slice of what -dc writes,
// whether the file is read at random through its index (a regular .velk
// file of many blocks and streams, in one thread or several, or of one
// block) or decoded from the start (a pipe, .lzma, --single-stream, data
// copied with -f); what -vv says of it; faults inside and outside the
// range; the option's errors.

#include "fixtures.h"
#include "harness.h"
#include "probe.h"
#include "probes.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <lzma.h>

namespace {

// Stream A: five blocks of 40000 bytes; stream B, with another check: four
// blocks of 25000. Padding after each. The output is 300000 bytes in nine
// blocks, block k of A at 40000 k, block k of B at 200000 + 25000 k.
constexpr size_t size_a = 200000, size_b = 100000, total = size_a + size_b;

const std::string &data()
{
	static const std::string d = vt::text_data(size_a) + vt::binary_data(size_b, 7);
	return d;
}

std::string stream_a() { return vt::velk_blocks(data().substr(0, size_a), 40000); }
std::string stream_b()
{
	return vt::velk_blocks(data().substr(size_a), 25000, LZMA_CHECK_CRC32);
}
std::string two_streams() { return stream_a() + vt::padding(4) + stream_b() + vt::padding(8); }

// Where block n (from 0, in file order) of a container file lies, and the
// size of the block up to its check's end.
struct BlockSpan {
	uint64_t offset, unpadded;
};

std::vector<BlockSpan> block_spans(const std::string &file)
{
	std::vector<BlockSpan> spans;
	vt::for_each_block_header(file, [&](const lzma_index_iter &iter, const lzma_block &) {
		spans.push_back({iter.block.compressed_file_offset, iter.block.unpadded_size});
	});
	return spans;
}

// The start of the index of the stream that ends at end (its footer's
// last byte + 1).
size_t index_start(const std::string &file, size_t end)
{
	lzma_stream_flags footer;
	EXPECT_EQ(lzma_stream_footer_decode(&footer,
			reinterpret_cast<const uint8_t *>(file.data()) + end - 12), LZMA_OK);
	return end - 12 - footer.backward_size;
}

vt::Result velk(const std::vector<std::string> &args)
{
	return vt::run(vt::velk_run(args));
}

std::string flipped(std::string s, size_t at)
{
	s[at] = char(s[at] ^ 0x5a);
	return s;
}

constexpr uint64_t to_end = UINT64_MAX;

struct RangeCase {
	std::string arg;          // the value of --range
	uint64_t start, length;   // what it means
	unsigned blocks;          // of the two-stream file that cover it
};

const std::vector<RangeCase> &range_cases()
{
	static const std::vector<RangeCase> cases = {
		{"10,100", 10, 100, 1},                        // inside one block
		{"39990,20", 39990, 20, 2},                    // across a block boundary
		{"40000,40000", 40000, 40000, 1},              // exactly one block
		{"199995,10", 199995, 10, 2},                  // across the streams
		{"0,1", 0, 1, 1},                              // the first byte
		{"299999,1", 299999, 1, 1},                    // the last byte
		{"299999", 299999, to_end, 1},
		{"1000,0", 1000, 0, 0},                        // nothing
		{"300010,5", 300010, 5, 0},                    // past the end
		{"299990,100", 299990, 100, 1},                // partly past it
		{"123456", 123456, to_end, 6},                 // to the end
		{"0", 0, to_end, 9},                           // everything
		{"1KiB,1KiB", 1024, 1024, 1},                  // with suffixes
		{"200000,max", 200000, to_end, 4},
	};
	return cases;
}

std::string slice(const std::string &s, uint64_t start, uint64_t length)
{
	return start >= s.size() ? "" : s.substr(start, length);
}

// How a source is read: through its index, with one block or many, or
// from the start.
enum Reading { INDEX, ONE_BLOCK, FROM_START };

struct Source {
	const char *what;
	std::string file;                     // its bytes
	std::vector<std::string> options;
	bool piped;                           // through a pipe on standard input
	Reading reading;
};

// The output and what -vv says for every range, for every kind of input.
TEST(Range, SliceOfTheWholeOutput)
{
	const std::vector<Source> sources = {
		{"many blocks, two streams", two_streams(), {}, false, INDEX},
		{"the same in three threads", two_streams(), {"-T3"}, false, INDEX},
		{"the same through a pipe", two_streams(), {}, true, FROM_START},
		{".lzma", vt::lzma_alone(data(), 1), {}, false, FROM_START},
		{"--single-stream", vt::velk_mt(data(), 1, 30000), {"--single-stream"}, false,
			FROM_START},
		{"one block", vt::velk_stream(data(), 1), {}, false, ONE_BLOCK},
		{"no known format, copied with -f", data(), {"-f"}, false, FROM_START},
		{"copied with -f through a pipe", data(), {"-f"}, true, FROM_START},
	};

	vt::TempDir dir;
	const std::string path = dir.file("f");
	for (const Source &src : sources) {
		SCOPED_TRACE(src.what);
		vt::write_file(path, src.file);
		std::vector<std::string> whole_args = {"-dc", path};
		whole_args.insert(whole_args.end(), src.options.begin(), src.options.end());
		const vt::Result whole = velk(whole_args);
		ASSERT_TRUE(whole.exited(0)) << whole.err;
		ASSERT_TRUE(whole.out == data());

		for (const RangeCase &c : range_cases()) {
			SCOPED_TRACE(c.arg);
			std::vector<std::string> args = {"-dc", "-vv", "--range=" + c.arg};
			args.insert(args.end(), src.options.begin(), src.options.end());
			vt::Run r = vt::velk_run(args, dir.path());
			if (src.piped)
				r.input = src.file;
			else
				r.args.push_back("f");
			const vt::Result res = vt::run(r);

			EXPECT_TRUE(res.exited(0)) << res.err;
			EXPECT_TRUE(res.out == slice(data(), c.start, c.length))
					<< res.out.size() << " bytes";

			const std::string name = src.piped ? "(stdin)" : "f";
			const bool any = c.length != 0 && c.start < total;
			const std::string line = vt::sandbox_line() + "velk: " + name
					+ (src.reading == FROM_START
					? ": Decoding from the start for the range\n"
					: ": Reading " + std::to_string(src.reading == INDEX
						? c.blocks : unsigned(any)) + " blocks of "
						+ (src.reading == INDEX ? "9" : "1")
						+ " for the range\n");
			EXPECT_EQ(res.err.substr(0, line.size()), line) << res.err;
		}
	}
}

// Decoding from the start stops reading once the range is out: a pipe that
// never ends does not keep velk waiting.
TEST(Range, PipeLeftOpenAfterTheRange)
{
	vt::TempDir dir;
	const std::string fifo = dir.file("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_NE(fd, -1);
	const std::string file = vt::lzma_alone(data(), 1);
	const size_t part = std::min<size_t>(file.size() - 1, 32768);
	ASSERT_EQ(write(fd, file.data(), part), ssize_t(part));

	vt::Run r = vt::velk_run({"-dc", "--range=100,1000"});
	r.stdin_file = fifo;
	r.timeout_ms = 20000;
	const vt::Result res = vt::run(r);
	close(fd);
	EXPECT_FALSE(res.timed_out);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(res.out, data().substr(100, 1000));
}

// Faults: in a block that the range covers, the message and status of -dc;
// in a block outside it, nothing; in an index or footer, an error with the
// message of --list and no output, since nothing tells where the range
// lies.
TEST(Range, DamagedFiles)
{
	const std::string file = two_streams();
	const std::vector<BlockSpan> spans = block_spans(file);
	ASSERT_EQ(spans.size(), 9u);
	const size_t end_b = stream_a().size() + 4 + stream_b().size();

	// A byte in the middle of block 2, and block 2's check (its last byte).
	const std::string bad_data = flipped(file, spans[2].offset + spans[2].unpadded / 2);
	const std::string bad_check = flipped(file, spans[2].offset + spans[2].unpadded - 1);

	// Blocks of several coder buffers: the range is out long before the
	// decoder reaches the check.
	const std::string large = vt::velk_blocks(data(), 150000);
	const std::vector<BlockSpan> large_spans = block_spans(large);
	ASSERT_EQ(large_spans.size(), 2u);
	const std::string large_bad_check = flipped(large, large_spans[0].unpadded - 1
			+ large_spans[0].offset);

	enum Expect { AS_DC, AS_LIST, FINE };
	const struct {
		const char *what;
		std::string file, range;
		Expect expect;
	} cases[] = {
		{"corrupt covered block", bad_data, "85000,100", AS_DC},
		{"corrupt covered block, threads", bad_data, "70000,20000", AS_DC},
		{"check of the last covered block, range ending before it", bad_check,
			"80010,10", AS_DC},
		{"check of a large block, range ending early in it", large_bad_check, "10,10",
			AS_DC},
		{"check of a large block, range ending early in it, threads", large_bad_check,
			"10,10", AS_DC},
		{"corrupt block before the range", bad_data, "120000,1000", FINE},
		{"corrupt block after the range", bad_data, "5,70000", FINE},
		{"damaged index of the last stream", flipped(file, index_start(file, end_b) + 2),
			"5,5", AS_LIST},
		{"damaged index of the first stream",
			flipped(file, index_start(file, stream_a().size()) + 2), "250000,5", AS_LIST},
		{"damaged footer", flipped(file, end_b - 1), "5,5", AS_LIST},
		{"cut short", file.substr(0, file.size() - 9), "5,5", AS_LIST},
		{"junk after the last stream", file + "junk", "5,5", AS_LIST},
	};

	vt::TempDir dir;
	const std::string path = dir.file("f");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		vt::write_file(path, c.file);
		std::vector<std::string> args = {"-dc", "--range=" + c.range, path};
		if (std::string(c.what).ends_with("threads"))
			args.push_back("-T2");
		const vt::Result res = velk(args);

		const size_t comma = c.range.find(',');
		const std::string want = slice(data(), std::stoull(c.range.substr(0, comma)),
				std::stoull(c.range.substr(comma + 1)));
		switch (c.expect) {
		case FINE:
			EXPECT_TRUE(res.exited(0)) << res.err;
			EXPECT_EQ(res.err, "");
			EXPECT_TRUE(res.out == want);
			break;
		case AS_DC: {
			const vt::Result dc = velk({"-dc", path});
			ASSERT_TRUE(dc.exited(1));
			EXPECT_TRUE(res.exited(1));
			EXPECT_EQ(res.err, dc.err);
			EXPECT_EQ(res.err, "velk: " + path + ": Compressed data is corrupt\n");
			// What came out before the fault is the range's.
			EXPECT_TRUE(want.starts_with(res.out));
			break;
		}
		case AS_LIST: {
			const vt::Result list = velk({"-l", path});
			ASSERT_TRUE(list.exited(1));
			EXPECT_TRUE(res.exited(1));
			EXPECT_EQ(res.err, list.err);
			EXPECT_EQ(res.out, "");
			break;
		}
		}
	}
}

// The range's output goes through the usual sparse output: standard output
// that is a regular file gets holes for its whole slices of zeros, counted
// from the start of the range.
TEST(Range, SparseStandardOutput)
{
	const std::string zeros_data = vt::text_data(5000) + std::string(1 << 20, '\0') + "x";
	vt::TempDir dir;
	const std::string out = dir.file("out");

	const std::string probe = dir.file("probe");
	const int fd = open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
	const bool holes = fd != -1 && lseek(fd, 1 << 20, SEEK_SET) != -1
			&& write(fd, "x", 1) == 1;
	close(fd);
	struct stat st;
	if (!holes || stat(probe.c_str(), &st) != 0 || st.st_blocks * 512 >= (1 << 20))
		GTEST_SKIP() << "the file system here makes no holes";

	for (const std::string &file : {vt::velk_blocks(zeros_data, 300000),
			vt::lzma_alone(zeros_data, 1)}) {
		vt::write_file(dir.file("f"), file);
		vt::Run r = vt::velk_run({"-dc", "--range=4990", dir.file("f")});
		r.stdout_file = out;
		const vt::Result res = vt::run(r);
		ASSERT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(vt::read_file(out) == zeros_data.substr(4990));
		ASSERT_EQ(stat(out.c_str(), &st), 0);
		EXPECT_LT(st.st_blocks * 512, 64 << 10);
	}
}

// Only decompression to standard output takes a range; its numbers get
// the usual number messages. All before any file is read.
TEST(Range, OptionErrors)
{
	const std::vector<std::string> refused
			= {"--range works only when decompressing to standard output"};
	const struct {
		std::vector<std::string> args;
		std::string argv0;
		std::vector<std::string> err;   // lines after the program name
	} cases[] = {
		{{"-d", "--range=1"}, "velk", refused},
		{{"-z", "-c", "--range=1"}, "velk", refused},
		{{"-t", "--range=1"}, "velk", refused},
		{{"-tc", "--range=1"}, "velk", refused},
		{{"-l", "--range=1"}, "velk", refused},
		{{"--range=1"}, "unvelk", refused},
		{{"--range=1", "-k"}, "unlzma", refused},
		{{"-dc", "--range=x"}, "velk", {"x: Value is not a non-negative decimal integer"}},
		{{"-dc", "--range=5,-1"}, "velk",
			{"-1: Value is not a non-negative decimal integer"}},
		{{"-dc", "--range=5,1Q"}, "velk", {"Q: Invalid multiplier suffix",
			"Valid suffixes are `KiB' (2^10), `MiB' (2^20), and `GiB' (2^30)."}},
		{{"-dc", "--range=18446744073709551616"}, "velk",
			{"Value of the option `range' must be in the range [0, 18446744073709551615]"}},
	};

	vt::TempDir dir;
	vt::write_file(dir.file("f.velk"), two_streams());
	for (const auto &c : cases) {
		std::vector<std::string> args = c.args;
		args.push_back(dir.file("f.velk"));
		vt::Run r = vt::velk_run(args);
		r.argv0 = c.argv0;
		const vt::Result res = vt::run(r);
		std::string err;
		for (const std::string &line : c.err)
			err += c.argv0 + ": " + line + "\n";
		EXPECT_TRUE(res.exited(1)) << c.args[0];
		EXPECT_EQ(res.err, err);
		EXPECT_EQ(res.out, "");
		EXPECT_EQ(vt::read_file(dir.file("f.velk")), two_streams());
	}

	// The decompressing alias names take it: velkcat writes to standard
	// output.
	vt::Run r = vt::velk_run({"--range=3,4", dir.file("f.velk")});
	r.argv0 = "velkcat";
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(res.out, data().substr(3, 4));
}

} // namespace
