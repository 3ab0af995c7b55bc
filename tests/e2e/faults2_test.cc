// Faults of the transfer loops and of the coding pass at its edges: writes
// that move nothing, transfers that trickle while a signal waits, streams
// without blocks, indexes that claim more than their file holds, the
// progress line of an interrupted threaded run and on a narrow terminal,
// and block sizes beyond the input.

#include "fixtures.h"
#include "harness.h"
#include "probe.h"
#include "slow_input.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <lzma.h>
#include <optional>
#include <regex>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;

// A write that returns 0 (as some FUSE file systems and devices do) is an
// error like a failed one, where retrying it would spin for ever: the
// destination goes, the source stays.
TEST(Transfer, WriteOfNothingIsAnError)
{
	const std::string text = vt::text_data(100000);
	struct Case {
		std::vector<std::string> args;
		std::string src;
		bool to_file;             // standard output to D/out
		std::string suffix;       // of the file whose writes return 0
		std::string err;
	};
	const Case cases[] = {
		{{}, "a", false, "/(unnamed)",
			"velk: a.velk: Write error: Input/output error\n"},
		{{"-d"}, "a.velk", false, "/(unnamed)",
			"velk: a: Write error: Input/output error\n"},
		{{"-c"}, "a", true, "/out",
			"velk: (stdout): Write error: Input/output error\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.src + (c.to_file ? " -c" : ""));
		TempDir dir, logs;
		const std::string src_data = c.src.ends_with(".velk") ? vt::velk_stream(text) : text;
		vt::write_file(dir.file(c.src), src_data);
		vt::Run r = vt::velk_run(c.args, dir.path());
		r.args.push_back(c.src);
		if (c.to_file)
			r.stdout_file = dir.file("out");
		vt::preload_fs_shim(r, logs.file("log"));
		r.env["VELK_SHIM_WRITE0"] = c.suffix;
		r.timeout_ms = 10000;
		const vt::Result res = vt::run(r);
		EXPECT_FALSE(res.timed_out);
		EXPECT_TRUE(res.exited(1)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, c.err);
		EXPECT_EQ(vt::read_file(dir.file(c.src)), src_data);
		EXPECT_FALSE(vt::file_exists(dir.file(c.src.ends_with(".velk") ? "a" : "a.velk")));
	}
}

// Reads and writes that move a byte at a time never fail and are never
// interrupted in a way that shows: a termination signal must still end
// the run at once, not after the buffer is full.
TEST(Transfer, SignalEndsATricklingTransfer)
{
	const std::string data = vt::random_data(300000);
	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::string trickle;      // suffix of the file that trickles
	};
	const Case cases[] = {
		{"reading", {"-c", "-0", "a"}, "/a"},
		{"writing", {"-c", "-0", "a"}, "/out"},
		{"writing in place", {"-0", "a"}, "/(unnamed)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir, logs;
		vt::write_file(dir.file("a"), data);
		vt::Run r = vt::velk_run(c.args, dir.path());
		r.stdout_file = dir.file("out");
		vt::preload_fs_shim(r, logs.file("log"));
		r.env["VELK_SHIM_TRICKLE"] = c.trickle;
		r.signal = SIGTERM;
		r.signal_after_ms = 300;
		r.timeout_ms = 10000;
		const vt::Result res = vt::run(r);
		EXPECT_FALSE(res.timed_out);
		EXPECT_EQ(res.signal, SIGTERM) << res.status << " " << res.err;
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(vt::read_file(dir.file("a")), data);
		EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	}
}

// A stream without blocks decodes to nothing. With --single-stream its end
// is met while the headers are probed, before the coding loop, in one
// thread and in the threaded decoder alike.
TEST(EmptyStream, DecodesToNothingInEveryMode)
{
	const std::string empty = vt::velk_stream("");
	struct Case {
		std::vector<std::string> args;
		std::string follows;      // after the stream in the file
		bool src_kept;            // in place
	};
	const Case cases[] = {
		{{"--single-stream"}, "", false},
		{{"--single-stream"}, "junk", true},
		{{}, vt::padding(4), false},
	};
	for (const Case &c : cases) {
		for (const char *mode : {"-t", "-dc", "-d"}) {
			for (const char *threads : {"-T1", "-T2"}) {
				std::string what = std::string(mode) + " " + threads;
				for (const std::string &a : c.args)
					what += " " + a;
				SCOPED_TRACE(what + (c.follows.empty() ? "" : " +" + std::to_string(c.follows.size())));
				TempDir dir;
				vt::write_file(dir.file("e.velk"), empty + c.follows);
				std::vector<std::string> args = {mode, threads};
				args.insert(args.end(), c.args.begin(), c.args.end());
				args.push_back("e.velk");
				const vt::Result res = vt::run(vt::velk_run(args, dir.path()));
				EXPECT_TRUE(res.exited(0)) << res.status << " " << res.err;
				EXPECT_EQ(res.err, "");
				EXPECT_EQ(res.out, "");
				if (std::string(mode) == "-d") {
					EXPECT_EQ(vt::read_file(dir.file("e")), "");
					EXPECT_EQ(vt::file_exists(dir.file("e.velk")), c.src_kept);
				}
			}
		}
	}
}

// A file of 36 bytes: twelve bytes of head, an index of twelve bytes
// whose record count is count (followed by one record that liblzma
// accepts), and a valid footer for it.
std::string claiming_index(const std::string &head, lzma_vli count, lzma_check check)
{
	uint8_t index[12] = {0};
	size_t pos = 1;
	EXPECT_EQ(lzma_vli_encode(count, nullptr, index, &pos, sizeof(index)), LZMA_OK);
	index[pos++] = 0x05;
	index[pos++] = 0x00;
	lzma_stream_flags flags = {};
	flags.backward_size = sizeof(index);
	flags.check = check;
	uint8_t footer[LZMA_STREAM_HEADER_SIZE];
	EXPECT_EQ(lzma_stream_footer_encode(&flags, footer), LZMA_OK);
	return head + std::string(reinterpret_cast<char *>(index), sizeof(index))
			+ std::string(reinterpret_cast<char *>(footer), sizeof(footer));
}

std::string stream_header(lzma_check check)
{
	lzma_stream_flags flags = {};
	flags.check = check;
	uint8_t header[LZMA_STREAM_HEADER_SIZE];
	EXPECT_EQ(lzma_stream_header_encode(&flags, header), LZMA_OK);
	return std::string(reinterpret_cast<char *>(header), sizeof(header));
}

// An index can list no more blocks than the bytes before it can hold. Two
// files without the magic bytes whose indexes claim petabytes' worth of
// records made listing ask liblzma for that memory ("Cannot allocate
// memory"; with a limit, "... MiB of memory is required"): listing now
// reports them as damaged, with the message that testing them gives, also
// under a limit, and nothing is asked of the memory.
TEST(ListBounds, IndexClaimingMoreThanTheFile)
{
	struct Case {
		const char *what;
		std::string data;
		std::string message;
	};
	const Case cases[] = {
		{"zeros, then the index", claiming_index(std::string(12, '\0'),
				UINT64_C(12895200562500), LZMA_CHECK_CRC32),
			"File format not recognized"},
		{"other bytes, then the index", claiming_index("not a header",
				UINT64_C(216345540657152), LZMA_CHECK_CRC64),
			"File format not recognized"},
		{"a stream header, then the index", claiming_index(
				stream_header(LZMA_CHECK_CRC32), UINT64_C(1) << 44,
				LZMA_CHECK_CRC32),
			"Compressed data is corrupt"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(c.data.size(), 36u);
		TempDir dir;
		vt::write_file(dir.file("f.velk"), c.data);
		const std::string want = "velk: f.velk: " + c.message + "\n";
		for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
				{"-t"}, {"-l"}, {"-l", "-M", "100MiB"}, {"-lvv", "--robot"}}) {
			SCOPED_TRACE(args.back());
			std::vector<std::string> a = args;
			a.push_back("f.velk");
			const vt::Result res = vt::run(vt::velk_run(a, dir.path()));
			EXPECT_TRUE(res.exited(1));
			EXPECT_EQ(res.err, (args[0] == "-lvv" ? vt::sandbox_line() : "") + want);
		}
	}
}

// The figures of a progress line: percentage and the two sizes in bytes,
// as far as their units tell.
struct Figures {
	double percent, compressed, uncompressed;
};

std::optional<Figures> figures_of(const std::string &line)
{
	static const std::regex re(R"(^\s*([\d.]+) %\s+([\d.]+) (B|KiB|MiB|GiB) / ([\d.]+) (B|KiB|MiB|GiB) )");
	std::smatch m;
	if (!std::regex_search(line, m, re))
		return std::nullopt;
	const auto bytes = [](const std::string &n, const std::string &unit) {
		const double scale = unit == "B" ? 1 : unit == "KiB" ? 1024
				: unit == "MiB" ? 1 << 20 : 1 << 30;
		return std::stod(n) * scale;
	};
	return Figures{std::stod(m[1]), bytes(m[2], m[3]), bytes(m[4], m[5])};
}

// Interrupted while threads compress, the final line shows what they had
// done, as the running lines did, not the few bytes that had left the
// encoder: no figure is smaller than on the line before it.
TEST(Progress, InterruptedThreadedRunKeepsItsFigures)
{
	TempDir dir;
	vt::write_file(dir.file("big"), vt::text_data(24 << 20, 5));
	vt::Run r = vt::velk_run({"-v", "-6", "-T2", "--block-size=8MiB", "-k", "big"}, dir.path());
	r.pty_stderr = true;
	r.signal = SIGINT;
	r.signal_after_ms = 2600;
	const vt::Result res = vt::run(r);
	ASSERT_EQ(res.signal, SIGINT) << res.pty;

	// The last running line (between carriage returns) and the final one
	// (ended by a newline).
	std::string running, final;
	for (size_t pos = res.pty.find('\r'); pos != std::string::npos;
			pos = res.pty.find('\r', pos + 1)) {
		const size_t end = res.pty.find_first_of("\r\n", pos + 1);
		if (end == std::string::npos || end == pos + 1)
			continue;
		const std::string line = res.pty.substr(pos + 1, end - pos - 1);
		if (res.pty[end] == '\n' || res.pty.compare(end, 2, "\r\n") == 0)
			final = line;
		else
			running = line;
	}
	const auto before = figures_of(running), after = figures_of(final);
	ASSERT_TRUE(before && after) << res.pty;
	// The final line rounds to a tenth of its own, finer unit.
	EXPECT_GE(after->percent, before->percent) << running << "\n" << final;
	EXPECT_GE(after->compressed, before->compressed - 0.05 * (1 << 20)) << running << "\n" << final;
	EXPECT_GE(after->uncompressed, before->uncompressed - 0.05 * (1 << 20)) << running << "\n" << final;
	// Far more than the stream header, all that had left the encoder.
	EXPECT_GT(after->compressed, 10000) << final;
}

// A block size beyond the input: liblzma's threaded encoder allocates
// buffers of the block size, and the largest cannot be had. A regular file
// gets blocks of at most its own size, which is the same one block either
// way; input of unknown size with a block larger than the memory fails
// before anything is written, as a limit would refuse it, and the need is
// told as a real figure, not liblzma's saturated one.
TEST(BlockSize, LargerThanTheInput)
{
	TempDir dir;
	const std::string data = vt::text_data(50000);
	vt::write_file(dir.file("small"), data);
	vt::write_file(dir.file("empty"), "");
	for (const char *threads : {"-T1", "-T4"}) {
		for (const char *name : {"small", "empty"}) {
			SCOPED_TRACE(std::string(threads) + " " + name);
			const std::string own = std::to_string(std::max<size_t>(
					vt::read_file(dir.file(name)).size(), 1));
			const vt::Result max = vt::run(vt::velk_run(
					{"-c", threads, "--block-size=max", name}, dir.path()));
			const vt::Result sized = vt::run(vt::velk_run(
					{"-c", threads, "--block-size=" + own, name}, dir.path()));
			EXPECT_TRUE(max.exited(0)) << max.err;
			EXPECT_EQ(max.err, "");
			EXPECT_TRUE(max.out == sized.out);
			EXPECT_TRUE(vt::velk_decode(max.out) == vt::read_file(dir.file(name)));
		}
	}

	const std::string saturated = std::to_string(UINT64_MAX / (1 << 20) + 1);
	vt::Run r = vt::velk_run({"--block-size=max", "-c"});
	r.input = data;
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(1));
	EXPECT_EQ(res.out, "");
	std::smatch m;
	ASSERT_TRUE(std::regex_match(res.err, m, std::regex("velk: \\(stdin\\): Memory usage limit "
			"reached\nvelk: (\\d+) MiB of memory is required\\. The limit is (\\d+) MiB\\.\n")))
			<< res.err;
	// A block of 2^50 bytes in and about two out.
	EXPECT_GE(std::stoull(m[1]), UINT64_C(3) << 30);
	EXPECT_NE(m[1], saturated);
	EXPECT_EQ(m[2], std::to_string((lzma_physmem() + (1 << 20) - 1) >> 20));

	const vt::Result vv = vt::run(vt::velk_run({"-vv", "-c", "--block-size=max", "small"},
			dir.path()));
	EXPECT_TRUE(vv.exited(0)) << vv.err;
	EXPECT_NE(vv.err.find(" MiB of memory is required."), std::string::npos) << vv.err;
	EXPECT_EQ(vv.err.find(saturated), std::string::npos) << vv.err;
}

// On a terminal narrower than the progress line, the fields on the right
// are left out until it fits, so that it never wraps (and a new line would
// appear at every redraw); on 79 columns and more it is unchanged. The
// terminal is narrowed once the run has started, as by a resize.
TEST(Progress, NarrowTerminalLeavesOutFieldsFromTheRight)
{
	struct Case {
		unsigned short columns;
		size_t width;             // of every line: the fields that fit
	};
	// Percentage 7, sizes 36, speed 12, elapsed 11, remaining 13.
	const Case cases[] = {{80, 79}, {79, 79}, {78, 66}, {50, 43}, {20, 7}, {6, 0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.columns);
		TempDir dir;
		const std::string first = vt::text_data(300000, 1), second = vt::text_data(300000, 2);
		vt::SlowInput input(dir.file("fifo"), {first, second}, 1500);
		vt::Run r = vt::velk_run({"-v", "-c"}, dir.path());
		r.stdin_file = input.path();
		r.stdout_file = dir.file("out");
		r.pty_stderr = true;
		r.probe_after_ms = 300;
		r.probe = [&c](int pid) {
			const int fd = open(("/proc/" + std::to_string(pid) + "/fd/2").c_str(),
					O_RDWR | O_NOCTTY);
			struct winsize ws = {};
			ws.ws_row = 24;
			ws.ws_col = c.columns;
			EXPECT_EQ(ioctl(fd, TIOCSWINSZ, &ws), 0);
			close(fd);
		};
		const vt::Result res = vt::run(r);
		ASSERT_TRUE(res.exited(0)) << res.pty;
		EXPECT_TRUE(vt::velk_decode(vt::read_file(dir.file("out"))) == first + second);

		// Every line between carriage returns (the pty ends the final
		// one with "\r\n"): at least one running line and the final
		// one, unless not even the percentage fits.
		size_t lines = 0;
		bool final_seen = false;
		const std::string &pty = res.pty;
		for (size_t pos = pty.find('\r'); pos != std::string::npos;
				pos = pty.find('\r', pos + 1)) {
			const size_t end = pty.find('\r', pos + 1);
			if (end == std::string::npos || end == pos + 1 || pty[pos + 1] == '\n')
				continue;
			const std::string line = pty.substr(pos + 1, end - pos - 1);
			EXPECT_EQ(line.size(), c.width) << "[" << line << "]";
			final_seen |= line.starts_with("  100 %");
			++lines;
		}
		if (c.width == 0) {
			EXPECT_EQ(lines, 0u) << pty;
		} else {
			EXPECT_GE(lines, 2u) << pty;
			EXPECT_TRUE(final_seen) << pty;
		}
	}
}

} // namespace
