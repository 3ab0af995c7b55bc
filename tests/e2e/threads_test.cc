// Threaded compression and decompression (-T, --block-size): the threaded
// encoder's output depends only on the settings and the block size, the
// thread count fits the memory limit, and a run under threads ends, on a
// signal or a fault, as a run in one thread does.

#include "fixtures.h"
#include "harness.h"
#include "morlib.h"
#include "probes.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>
#include <lzma.h>

namespace {

using vt::cores;
using vt::Env;
using vt::mib_up;
using vt::velk;

std::string str(uint64_t n)
{
	return std::to_string(n);
}

// What the threaded encoder needs for a preset (block_size 0: liblzma's).
uint64_t mt_need(uint32_t preset, uint32_t threads, uint64_t block_size = 0)
{
	lzma_mt mt = {};
	mt.threads = threads;
	mt.block_size = block_size;
	mt.preset = preset;
	mt.check = LZMA_CHECK_CRC64;
	return lzma_stream_encoder_mt_memusage(&mt);
}

uint64_t st_need(uint32_t preset)
{
	return lzma_easy_encoder_memusage(preset);
}

// The need line under a limit of at least 1 MiB.
std::string need_line(uint64_t need, uint64_t limit)
{
	return vt::need_line(need, str(mib_up(limit)) + " MiB");
}

std::string reduced(uint32_t from, uint32_t to, uint64_t limit)
{
	return "velk: Reduced the number of threads from " + str(from) + " to " + str(to)
			+ " to not exceed the memory usage limit of " + str(mib_up(limit)) + " MiB\n";
}

std::string reduced_to_quarter(uint32_t from, uint32_t to, uint64_t quarter)
{
	return "velk: Reduced the number of threads from " + str(from) + " to " + str(to)
			+ " to use at most a quarter of the memory (" + str(mib_up(quarter)) + " MiB)\n";
}

std::string using_threads(uint32_t n)
{
	return "velk: Using up to " + str(n) + " threads.\n";
}

const std::string p1_chain = "velk: Filter chain: "
		"--lzma2=dict=1MiB,lc=3,lp=0,pb=2,mode=fast,nice=128,mf=hc4,depth=8\n";

std::string decoder_line(uint32_t dict_mib)
{
	lzma_options_lzma o;
	lzma_lzma_preset(&o, 6);
	o.dict_size = dict_mib << 20;
	const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
	return "velk: Decompression will need " + str(mib_up(lzma_raw_decoder_memusage(chain)))
			+ " MiB of memory.\n";
}

// The sizes that each block header records, read back with liblzma, with
// those of the index; LZMA_VLI_UNKNOWN where a header records none.
struct BlockSizes {
	lzma_vli header_compressed, header_uncompressed;
	lzma_vli index_compressed, index_uncompressed;
};

std::vector<BlockSizes> block_sizes(const std::string &file)
{
	std::vector<BlockSizes> blocks;
	vt::for_each_block_header(file, [&](const lzma_index_iter &iter, const lzma_block &block) {
		blocks.push_back({block.compressed_size, block.uncompressed_size,
				iter.block.unpadded_size - block.header_size
					- lzma_check_size(block.check),
				iter.block.uncompressed_size});
	});
	return blocks;
}

void expect_sizes_in_every_header(const std::string &file, size_t count)
{
	const std::vector<BlockSizes> blocks = block_sizes(file);
	EXPECT_EQ(blocks.size(), count);
	for (size_t i = 0; i < blocks.size(); ++i) {
		SCOPED_TRACE("block " + str(i + 1));
		EXPECT_EQ(blocks[i].header_compressed, blocks[i].index_compressed);
		EXPECT_EQ(blocks[i].header_uncompressed, blocks[i].index_uncompressed);
	}
}

// With a thread count other than one, or a block size, the output is what
// liblzma's threaded encoder writes for those settings, whatever the
// number of threads; and it decodes under every thread count.
TEST(Threads, CompressedBytesDependOnlyOnTheBlockSize)
{
	const std::string data = vt::text_data((3 << 20) + (1 << 19) + 123, 5);
	// Preset 1: liblzma's own block size is 3 MiB, so two blocks.
	const std::string by_default = vt::velk_mt(data, 1);
	const std::string by_1mib = vt::velk_mt(data, 1, 1 << 20);
	expect_sizes_in_every_header(by_default, 2);
	expect_sizes_in_every_header(by_1mib, 4);
	// -T0 on a machine of one core is one thread: the plain encoder.
	const std::string by_all_cores = cores() > 1 ? by_default : vt::velk_stream(data, 1);

	const struct {
		std::vector<std::string> args;
		Env env;
		const std::string *want;
	} cases[] = {
		{{"-T2"}, {}, &by_default},
		{{"-T4"}, {}, &by_default},
		{{"--threads=16"}, {}, &by_default},
		{{"-T0"}, {}, &by_all_cores},
		{{}, {{"VELK_OPT", "-T3"}}, &by_default},
		{{"-T1"}, {{"VELK_DEFAULTS", "-T3"}}, nullptr},
		{{"--block-size=1MiB"}, {}, &by_1mib},
		{{"--block-size=1048576", "-T1"}, {}, &by_1mib},
		{{"--block-size=1MiB", "-T2"}, {}, &by_1mib},
		{{"--block-size=1MiB", "-T4"}, {}, &by_1mib},
		{{"--block-size=1MiB", "-T0"}, {}, &by_1mib},
		{{"--block-size=1MiB"}, {{"VELK_DEFAULTS", "-T4"}}, &by_1mib},
	};
	const std::string single = vt::velk_stream(data, 1);
	for (const auto &c : cases) {
		std::vector<std::string> args = {"-1"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		SCOPED_TRACE(c.args.empty() ? c.env.begin()->second : c.args.back());
		const vt::Result r = velk(args, data, c.env);
		ASSERT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(r.out == (c.want != nullptr ? *c.want : single)) << r.out.size();
	}

	for (const char *t : {"", "-T1", "-T2", "-T4", "-T0"}) {
		SCOPED_TRACE(t);
		const std::vector<std::string> threads = *t ? std::vector<std::string>{t}
				: std::vector<std::string>{};
		for (const std::string *file : {&by_1mib, &single}) {
			std::vector<std::string> d = threads;
			d.push_back("-d");
			const vt::Result r = velk(d, *file);
			EXPECT_TRUE(r.exited(0)) << r.err;
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(r.out == data);
			std::vector<std::string> tst = threads;
			tst.push_back("-t");
			const vt::Result tr = velk(tst, *file);
			EXPECT_TRUE(tr.exited(0)) << tr.err;
			EXPECT_EQ(tr.out, "");
		}
	}
}

// Without -T, with -T1, and for the formats without blocks, the output is
// what it always was.
TEST(Threads, OneThreadAndBlocklessFormatsKeepTheirBytes)
{
	const std::string data = vt::text_data(200000, 6);
	lzma_options_lzma lz;
	ASSERT_FALSE(lzma_lzma_preset(&lz, 1));
	const lzma_filter raw_chain[] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
	const std::string stream = vt::velk_stream(data, 6);
	const std::string alone = vt::lzma_alone(data, 6);
	const std::string raw = vt::raw_encode(data, raw_chain);
	const struct {
		std::vector<std::string> args;
		Env env;
		const std::string *want;
	} cases[] = {
		{{}, {}, &stream},
		{{"-T1"}, {}, &stream},
		{{"-T4", "-T1"}, {}, &stream},
		{{"-T1"}, {{"VELK_OPT", "-T4"}}, &stream},
		{{"--format=lzma", "-T4"}, {}, &alone},
		{{"--format=lzma", "-T0", "--block-size=64KiB"}, {}, &alone},
		{{"--format=raw", "--lzma2=preset=1", "-T4", "--block-size=64KiB"}, {}, &raw},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.empty() ? "no option" : c.args.back());
		const vt::Result r = velk(c.args, data, c.env);
		ASSERT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(r.out == *c.want);
	}

	for (const std::vector<std::string> &args : {
			std::vector<std::string>{"-d", "-T4", "--block-size=1"},
			std::vector<std::string>{"-d", "-T4", "--format=lzma"},
			std::vector<std::string>{"-d", "-T4", "--format=raw", "--lzma2=preset=1"}}) {
		SCOPED_TRACE(args.back());
		const std::string &in = args.back() == "--block-size=1" ? stream
				: args.back() == "--format=lzma" ? alone : raw;
		const vt::Result r = velk(args, in);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_TRUE(r.out == data);
	}
}

TEST(Threads, BadBlockSizesStopBeforeAnyFile)
{
	// The largest block size that the threaded encoder accepts.
	const uint64_t max = (UINT64_C(1) << 50) - 1;
	for (uint64_t size : {max, max + 1}) {
		lzma_mt mt = {};
		mt.threads = 1;
		mt.preset = 6;
		mt.check = LZMA_CHECK_CRC64;
		mt.block_size = size;
		lzma_stream s = LZMA_STREAM_INIT;
		EXPECT_EQ(lzma_stream_encoder_mt(&s, &mt), size == max ? LZMA_OK : LZMA_OPTIONS_ERROR);
		lzma_end(&s);
	}

	vt::TempDir dir;
	vt::write_file(dir.file("a"), "data");
	const std::string range = "velk: Value of the option `block-size' must be in the range [1, "
			+ str(max) + "]\n";
	const struct {
		const char *value;
		std::string err;
	} cases[] = {
		{"0", range},
		{"1125899906842624", range},
		{"1048576GiB", range},
		{"-1", "velk: -1: Value is not a non-negative decimal integer\n"},
		{"1MB2", "velk: MB2: Invalid multiplier suffix\n"
			"velk: Valid suffixes are `KiB' (2^10), `MiB' (2^20), and `GiB' (2^30).\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		const vt::Result r = velk({"--block-size=" + std::string(c.value), dir.file("a")});
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(vt::read_file(dir.file("a")), "data");
		EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	}
}

// Under a compression limit the thread count drops one by one until the
// threaded encoder fits; when not even one thread fits, the single-threaded
// encoder and its dictionary adjustment take over.
TEST(Threads, ThreadCountFitsTheCompressionLimit)
{
	const std::string data = vt::text_data(60000, 7);
	const uint64_t fits_two = mt_need(1, 2) + (mt_need(1, 3) - mt_need(1, 2)) / 2;
	const uint64_t fits_none = (st_need(1) + mt_need(1, 1)) / 2;
	ASSERT_LT(st_need(1), fits_none);
	ASSERT_LT(fits_none, mt_need(1, 1));
	const uint64_t fits_none_1mib = (st_need(1) + mt_need(1, 1, 1 << 20)) / 2;
	ASSERT_LT(st_need(1), fits_none_1mib);
	const uint64_t low = UINT64_C(100) << 20;   // below preset 9 in one thread
	ASSERT_LT(low, st_need(9));

	// Preset 9's dictionary as the adjustment leaves it under that limit.
	lzma_options_lzma nine;
	ASSERT_FALSE(lzma_lzma_preset(&nine, 9));
	const lzma_filter chain9[] = {{LZMA_FILTER_LZMA2, &nine}, {LZMA_VLI_UNKNOWN, nullptr}};
	nine.dict_size = 64u << 20;
	while (lzma_raw_encoder_memusage(chain9) > low)
		nine.dict_size -= 1u << 20;
	const uint32_t dict9 = nine.dict_size >> 20;
	const std::string adjusted = "velk: Adjusted LZMA2 dictionary size from 64 MiB to "
			+ str(dict9) + " MiB to not exceed the memory usage limit of 100 MiB\n";

	const std::string threaded = vt::velk_mt(data, 1);
	const std::string single = vt::velk_stream(data, 1);
	const std::string single9 = vt::velk_stream_filters(data, chain9);
	const std::string limit2 = "--memlimit-compress=" + str(fits_two);
	const std::string limit0 = "--memlimit-compress=" + str(fits_none);
	const uint32_t all = cores();
	struct Case {
		const char *name;
		std::vector<std::string> args;
		int status;
		std::string err;
		const std::string *out;
	};
	const Case cases[] = {
		{"explicit count reduced", {"-1", "-T4", limit2}, 0, reduced(4, 2, fits_two), &threaded},
		{"fits as asked", {"-1", "-T2", limit2}, 0, "", &threaded},
		{"-vv", {"-1", "-T4", limit2, "-vv"}, 0, p1_chain + need_line(mt_need(1, 4), fits_two)
			+ reduced(4, 2, fits_two) + decoder_line(1) + using_threads(2), &threaded},
		{"-T0 quietly", {"-1", "-T0", limit2}, 0, "", all > 1 ? &threaded : &single},
		{"one thread does not fit", {"-1", "-T4", limit0}, 0, reduced(4, 1, fits_none), &single},
		{"nor with -T0", {"-1", "-T0", limit0}, 0, "", &single},
		{"a block size alone", {"-1", "--block-size=1MiB",
			"--memlimit-compress=" + str(fits_none_1mib)}, 0, "", &single},
		{"then the dictionary", {"-9", "-T4", "--memlimit-compress=100MiB"}, 0,
			reduced(4, 1, low) + adjusted, &single9},
		{"--no-adjust", {"-9", "-T4", "--memlimit-compress=100MiB", "--no-adjust"}, 1,
			reduced(4, 1, low) + "velk: Memory usage limit is too low for the given "
			"filter setup.\n" + need_line(st_need(9), low), nullptr},
		{"no limit", {"-1", "-T3", "-vv"}, 0, p1_chain
			+ vt::need_line(mt_need(1, 3), "") + decoder_line(1) + using_threads(3), &threaded},
		{"block size alone, -vv", {"-1", "--block-size=1MiB", "-vv"}, 0, p1_chain
			+ vt::need_line(mt_need(1, 1, 1 << 20), "") + decoder_line(1) + using_threads(1), nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const vt::Result r = velk(c.args, data);
		EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.err;
		// -vv ends with the summary line of standard input.
		EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
		if (c.args.back() != "-vv") {
			EXPECT_EQ(r.err, c.err);
		}
		if (c.out != nullptr) {
			EXPECT_TRUE(r.out == *c.out) << r.out.size();
		}
		if (c.status != 0) {
			EXPECT_EQ(r.out, "");
		}
	}

	// -T0 with -vv tells of its reduction too.
	if (all > 2) {
		const vt::Result r = velk({"-1", "-T0", limit2, "-vv"}, data);
		EXPECT_NE(r.err.find(reduced(std::min(all, 16384u), 2, fits_two)), std::string::npos)
				<< r.err;
	}
}

// -T0 without a limit keeps the threaded encoder within a quarter of the
// memory the process may have, and -vv says so (the limiter stays
// disabled).
TEST(Threads, AllCoresStayWithinAQuarterOfTheMemory)
{
	const uint64_t quarter = morlib_physmem() / 4;
	const uint32_t all = std::min(cores(), 16384u);
	uint32_t want = all;
	while (want > 1 && mt_need(9, want) > quarter)
		--want;
	const vt::Result r = velk({"-9", "-T0", "-vv"}, "x");
	ASSERT_TRUE(r.exited(0)) << r.err;
	if (all == 1) {
		EXPECT_EQ(r.err.find("thread"), std::string::npos) << r.err;
		return;
	}
	const std::string tail = (want < all ? reduced_to_quarter(all, want, quarter) : "")
			+ decoder_line(64) + using_threads(want);
	EXPECT_NE(r.err.find(need_line(mt_need(9, all), UINT64_MAX).substr(0, 10)), std::string::npos);
	EXPECT_NE(r.err.find(tail), std::string::npos) << r.err;
}

// The worker threads' signal masks, from /proc: for each thread other than
// the main one, whether it blocks every signal that velk catches.
struct Workers {
	int seen = 0;
	int blocking_all = 0;
};

Workers inspect_workers(int pid)
{
	const uint64_t caught = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1))
			| (1ull << (SIGHUP - 1)) | (1ull << (SIGPIPE - 1)) | (1ull << (SIGXCPU - 1))
			| (1ull << (SIGXFSZ - 1)) | (1ull << (SIGALRM - 1)) | (1ull << (SIGUSR1 - 1));
	Workers w;
	const std::string tasks = "/proc/" + str(pid) + "/task";
	DIR *d = opendir(tasks.c_str());
	if (d == nullptr)
		return w;
	while (const dirent *e = readdir(d)) {
		if (e->d_name[0] == '.' || std::string(e->d_name) == str(pid))
			continue;
		std::ifstream status(tasks + "/" + e->d_name + "/status");
		std::string line;
		while (std::getline(status, line))
			if (line.rfind("SigBlk:", 0) == 0) {
				++w.seen;
				const uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
				w.blocking_all += (mask & caught) == caught;
			}
	}
	closedir(d);
	return w;
}

TEST(Threads, SignalDuringThreadedCompression)
{
	vt::TempDir dir;
	// Incompressible data at -6 keeps four threads busy for seconds.
	const std::string data = vt::random_data(12 << 20);
	vt::write_file(dir.file("big"), data);
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		Workers workers;
		vt::Run r = vt::velk_run({"-6", "-T4", "--block-size=1MiB", dir.file("big")});
		r.probe = [&workers](int pid) { workers = inspect_workers(pid); };
		r.probe_after_ms = 400;
		r.signal = sig;
		r.signal_after_ms = 500;
		r.timeout_ms = 20000;
		const vt::Result res = vt::run(r);
		EXPECT_FALSE(res.timed_out);
		EXPECT_EQ(res.signal, sig);
		EXPECT_EQ(res.err, "");
		EXPECT_FALSE(vt::file_exists(dir.file("big.velk")));
		EXPECT_EQ(vt::read_file(dir.file("big")), data);
		// Only the main thread takes the signals.
		EXPECT_GE(workers.seen, 2);
		EXPECT_EQ(workers.blocking_all, workers.seen);
	}
}

// A full device and a file size limit in the middle of threaded work.
TEST(Threads, FaultsDuringThreadedWork)
{
	vt::TempDir dir;
	const std::string data = vt::random_data(600000, 3);
	const std::string file = vt::velk_mt(data, 0, 128 << 10);
	vt::write_file(dir.file("a"), data);
	vt::write_file(dir.file("a.velk"), file);

	for (const char *mode : {"-c", "-dc"}) {
		SCOPED_TRACE(mode);
		vt::Run r = vt::velk_run({"-T4", "--block-size=128KiB", "-0", mode,
				dir.file(mode[1] == 'd' ? "a.velk" : "a")});
		r.stdout_file = "/dev/full";
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "velk: (stdout): Write error: No space left on device\n");
	}

	// The destination grows past the limit.
	ASSERT_EQ(unlink(dir.file("a").c_str()), 0);
	vt::Run r = vt::velk_run({"-T4", "-d", "-k", dir.file("a.velk")});
	r.file_size_limit = 65536;
	r.cwd = dir.path();
	const vt::Result res = vt::run(r);
	EXPECT_EQ(res.signal, SIGXFSZ);
	EXPECT_FALSE(vt::file_exists(dir.file("a")));
	EXPECT_EQ(vt::read_file(dir.file("a.velk")), file);
}

// Sizes as a final progress line shows them (bytes below 10000, else KiB).
std::string final_sizes(uint64_t compressed, uint64_t uncompressed)
{
	const auto size = [](uint64_t v) {
		char buf[64];
		if (v < 10000)
			snprintf(buf, sizeof(buf), "%llu B", static_cast<unsigned long long>(v));
		else
			snprintf(buf, sizeof(buf), "%.1f KiB", double(v) / 1024);
		return std::string(buf);
	};
	char ratio[32];
	snprintf(ratio, sizeof(ratio), " = %.3f", double(compressed) / double(uncompressed));
	return size(compressed) + " / " + size(uncompressed) + ratio;
}

// The running line shows what the threads have done, as liblzma tells it;
// the final lines the exact totals.
TEST(Threads, ProgressUnderThreads)
{
	vt::TempDir dir;
	// One block of 4 MB at -6: seconds of work for one thread, and
	// nothing leaves the encoder until the block is done.
	const std::string big = vt::text_data(4000000, 1);
	vt::write_file(dir.file("big"), big);
	vt::Run r = vt::velk_run({"-v", "-6", "-T2", "-k", "big"}, dir.path());
	r.pty_stderr = true;
	const vt::Result res = vt::run(r);
	ASSERT_TRUE(res.exited(0)) << res.pty;
	const std::string out = vt::read_file(dir.file("big.velk"));
	EXPECT_TRUE(vt::velk_decode(out) == big);

	// Running lines: 79 columns between two carriage returns, no newline.
	std::vector<std::string> running;
	const std::string &pty = res.pty;
	for (size_t pos = pty.find('\r'); pos != std::string::npos && pos + 81 < pty.size();
			pos = pty.find('\r', pos + 1)) {
		if (pty[pos + 80] == '\r' && pty[pos + 81] != '\n'
				&& pty.find_first_of("\r\n", pos + 1) == pos + 80) {
			running.push_back(pty.substr(pos + 1, 79));
			pos += 79;
		}
	}
	// The encoder's own output is only the stream header until the end,
	// yet the lines show compressed data, and the percentage moves.
	ASSERT_FALSE(running.empty()) << res.pty;
	bool compressed_shown = false;
	double first_percent = -1, last_percent = 0;
	for (const std::string &line : running) {
		SCOPED_TRACE(line);
		compressed_shown |= line.find(" 0.0 MiB / ") == std::string::npos;
		const double percent = std::stod(line.substr(0, 7));
		EXPECT_GE(percent, last_percent);
		last_percent = percent;
		if (first_percent < 0)
			first_percent = percent;
	}
	EXPECT_TRUE(compressed_shown) << res.pty;
	if (running.size() > 1) {
		EXPECT_GT(last_percent, first_percent);
	}
	EXPECT_NE(res.pty.find(" 100 % " + std::string(35 - final_sizes(out.size(), big.size()).size(), ' ')
			+ final_sizes(out.size(), big.size()) + "   "), std::string::npos) << res.pty;

	// Without a terminal, one summary line for each direction.
	const std::string data = vt::text_data(100000, 3);
	vt::write_file(dir.file("a"), data);
	const vt::Result c = vt::run(vt::velk_run({"-v", "-k", "-T2", "--block-size=16KiB", "a"},
			dir.path()));
	ASSERT_TRUE(c.exited(0)) << c.err;
	const std::string file = vt::read_file(dir.file("a.velk"));
	EXPECT_EQ(c.err.rfind("a: " + final_sizes(file.size(), data.size()), 0), 0u) << c.err;
	const vt::Result d = vt::run(vt::velk_run({"-v", "-d", "-c", "-T2", "a.velk"}, dir.path()));
	ASSERT_TRUE(d.exited(0)) << d.err;
	EXPECT_EQ(d.err.rfind("a.velk: " + final_sizes(file.size(), data.size()), 0), 0u) << d.err;
}

} // namespace
