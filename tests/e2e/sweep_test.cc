// Corruption sweep: truncated and damaged copies of valid files run through
// every reader of the suite, the threaded decoder among them. Whatever the input, each run must end with a
// status (never a signal or a hang), succeed only where liblzma itself
// accepts the data, and leave no destination file behind when it fails.

#include "fixtures.h"
#include "harness.h"

#include <cstring>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

namespace {

// liblzma's own verdicts, the oracles of the sweep.
bool container_ok(const std::string &data)
{
	// The helper reports its verdict through the flag, so the decoded bytes are dropped; starting
	// at false means a path that never sets the flag counts as a rejection.
	bool ok = false;
	vt::velk_decode(data, &ok);
	return ok;
}

bool alone_ok(const std::string &data)
{
	// Trailing bytes after the .lzma data are corrupt for our readers;
	// the raw decoder stops at the end marker or the stored size.
	lzma_stream strm = LZMA_STREAM_INIT;
	// The limit of UINT64_MAX switches off liblzma's memory check, so a damaged header that asks
	// for a huge dictionary is not turned down here just for its memory use.
	if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
		return false;
	uint8_t out[65536];
	strm.next_in = reinterpret_cast<const uint8_t *>(data.data());
	strm.avail_in = data.size();
	lzma_ret ret;
	// The output buffer is rewound on each pass because only the verdict matters. Once all input
	// is consumed, the loop ends even if the decoder still says LZMA_OK. Empty data takes one pass
	// too, then gets LZMA_BUF_ERROR from the call below and is rejected.
	do {
		strm.next_out = out;
		strm.avail_out = sizeof(out);
		ret = lzma_code(&strm, LZMA_RUN);
	} while (ret == LZMA_OK && strm.avail_in > 0);
	// With the input used up, one LZMA_FINISH call tells a complete file, which gives
	// LZMA_STREAM_END, from a cut one, which cannot get further.
	if (ret == LZMA_OK) {
		strm.next_out = out;
		strm.avail_out = sizeof(out);
		ret = lzma_code(&strm, LZMA_FINISH);
	}
	const bool ok = ret == LZMA_STREAM_END && strm.avail_in == 0;
	lzma_end(&strm);
	return ok;
}

bool index_ok(const std::string &data)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_index *index = nullptr;
	// This decoder walks the file from its end and needs the total size up front. It judges
	// headers, footers and indexes but does not decompress the blocks, so damage inside a block's
	// data can still pass.
	if (lzma_file_info_decoder(&strm, &index, UINT64_MAX, data.size()) != LZMA_OK)
		return false;
	strm.next_in = reinterpret_cast<const uint8_t *>(data.data());
	strm.avail_in = data.size();
	lzma_ret ret;
	do {
		ret = lzma_code(&strm, LZMA_RUN);
		// The whole file is in memory, so a seek only moves the input pointer. A target equal to
		// the size is allowed and leaves no input; one beyond it breaks out with ret still
		// LZMA_SEEK_NEEDED, which counts as rejection. Resetting ret to LZMA_OK keeps the loop
		// going.
		if (ret == LZMA_SEEK_NEEDED) {
			if (strm.seek_pos > data.size())
				break;
			strm.next_in = reinterpret_cast<const uint8_t *>(data.data()) + strm.seek_pos;
			strm.avail_in = data.size() - strm.seek_pos;
			ret = LZMA_OK;
		}
	} while (ret == LZMA_OK);
	lzma_end(&strm);
	lzma_index_end(index, nullptr);
	return ret == LZMA_STREAM_END;
}

bool header_ok(const std::string &data)
{
	// A .lzma header has 13 bytes: 5 of properties, then 8 for the uncompressed size. Only the
	// properties are decoded below, so this accepts files whose compressed data is cut or damaged.
	if (data.size() < 13)
		return false;
	lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
	const lzma_ret ret = lzma_properties_decode(&filter, nullptr,
			reinterpret_cast<const uint8_t *>(data.data()), 5);
	// The decoder allocates the options with malloc when no allocator is given, so the caller
	// frees them; on failure the pointer stays null and free does nothing.
	free(filter.options);
	return ret == LZMA_OK;
}

enum class Kind { container, alone };

// One program run and the oracle for its success. When named is set the input is passed as a file
// path, otherwise on standard input. The listing readers set it as well, although they write no
// destination.
struct Reader {
	const char *what;
	std::string program;
	std::vector<std::string> args;
	std::function<bool(const std::string &)> accepts;
	bool named;  // decompresses input.velk to a named destination
};

std::vector<Reader> readers(Kind kind)
{
	if (kind == Kind::alone)
		return {
			{"velk -t", vt::bin("velk"), {"-t"}, alone_ok, false},
			{"velk -d -c", vt::bin("velk"), {"-d", "-c"}, alone_ok, false},
			{"velk -d", vt::bin("velk"), {"-d"}, alone_ok, true},
			{"alonedec", vt::bin("alonedec"), {}, alone_ok, false},
			{"hdrpeek", vt::bin("hdrpeek"), {}, header_ok, false},
		};
	return {
		{"velk -t", vt::bin("velk"), {"-t"}, container_ok, false},
		{"velk -d -c", vt::bin("velk"), {"-d", "-c"}, container_ok, false},
		{"velk -d", vt::bin("velk"), {"-d"}, container_ok, true},
		{"velk -t -T4", vt::bin("velk"), {"-t", "-T4"}, container_ok, false},
		{"velk -d -T4", vt::bin("velk"), {"-d", "-T4"}, container_ok, true},
		{"velk -l", vt::bin("velk"), {"-l"}, index_ok, true},
		{"velk -lvv", vt::bin("velk"), {"-lvv"}, index_ok, true},
		{"velk --robot -lvv", vt::bin("velk"), {"--robot", "-lvv"}, index_ok, true},
		{"velkdec", vt::bin("velkdec"), {}, container_ok, false},
	};
}

// Runs one damaged input through every reader of its kind.
void check_input(Kind kind, const std::string &data, const std::string &label)
{
	// Each reader gets a fresh directory, so a destination written by one cannot be mistaken for a
	// leftover of the next. A failed ASSERT leaves this function only; the caller goes on with its
	// next input.
	for (const Reader &rd : readers(kind)) {
		SCOPED_TRACE(std::string(rd.what) + " on " + label);
		vt::TempDir dir;
		const std::string name = kind == Kind::alone ? "input.lzma" : "input.velk";
		vt::Run r;
		r.program = rd.program;
		r.args = rd.args;
		r.timeout_ms = 30000;
		if (rd.named) {
			vt::write_file(dir.file(name), data);
			r.args.push_back(dir.file(name));
			// The option goes into the run's own copy of the arguments, so rd.args[0] below is
			// still the reader's first option.
			r.args.insert(r.args.begin(), "-k");
		} else {
			r.input = data;
		}
		const vt::Result res = vt::run(r);
		ASSERT_FALSE(res.timed_out);
		ASSERT_EQ(res.signal, 0) << res.err;
		ASSERT_TRUE(res.status == 0 || res.status == 1 || res.status == 2)
				<< res.status << " " << res.err;
		// The check runs one way: success needs liblzma's consent, but a reader may refuse data
		// that liblzma accepts, provided it prints a message.
		if (res.status == 0)
			EXPECT_TRUE(rd.accepts(data)) << "success reported for data liblzma rejects";
		else
			EXPECT_FALSE(res.err.empty()) << "failure without a message";
		// Status 2 counts as a warning here, so the destination must exist for 0 and 2 and be
		// absent for 1.
		if (rd.named && rd.args[0] == "-d") {
			EXPECT_EQ(vt::file_exists(dir.file("input")), res.status != 1)
					<< "destination left behind, or missing after success";
		}
	}
}

// Deterministic positions and byte values.
struct Lcg {
	uint32_t s;
	// The shift drops the low bits, which repeat with short periods in a generator modulo 2^32.
	// Results stay below 2^24, far above the fixture sizes they are reduced to.
	uint32_t next() { return s = s * 1103515245u + 12345u, s >> 8; }
};

struct Fixture {
	const char *name;
	Kind kind;
	std::function<std::string()> make;
	bool small;  // every truncation; otherwise sampled damage only
};

std::string bcj_chain(const std::string &data)
{
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, 1);
	const lzma_filter filters[] = {
		{LZMA_FILTER_X86, nullptr},
		{LZMA_FILTER_LZMA2, &opt},
		{LZMA_VLI_UNKNOWN, nullptr},
	};
	return vt::velk_stream_filters(data, filters, LZMA_CHECK_CRC32);
}

const std::vector<Fixture> &fixtures()
{
	// Built once on first use and shared by the parameterized tests and the intact check. Only the
	// recipes are stored; each test calls make for its own bytes.
	static const std::vector<Fixture> all = {
		{"one_stream_crc64", Kind::container,
			[] { return vt::velk_stream(vt::text_data(300), 1); }, true},
		{"no_check", Kind::container,
			[] { return vt::velk_stream(vt::text_data(200), 1, LZMA_CHECK_NONE); }, true},
		{"crc32_padded_twice", Kind::container, [] {
			return vt::velk_stream("abc", 0, LZMA_CHECK_CRC32) + vt::padding(8)
				+ vt::velk_stream("defgh", 0, LZMA_CHECK_CRC32) + vt::padding(4);
		}, true},
		{"sha256", Kind::container,
			[] { return vt::velk_stream(vt::text_data(100), 0, LZMA_CHECK_SHA256); }, true},
		{"empty_stream", Kind::container, [] { return vt::velk_stream(""); }, true},
		{"alone", Kind::alone, [] { return vt::lzma_alone(vt::text_data(300), 1); }, true},
		{"blocks_sizes", Kind::container,
			[] { return vt::velk_blocks(vt::binary_data(40000), 10000, LZMA_CHECK_CRC64, true); }, false},
		{"blocks_no_sizes", Kind::container,
			[] { return vt::velk_blocks(vt::text_data(40000), 9000, LZMA_CHECK_CRC32, false); }, false},
		{"bcj", Kind::container, [] { return bcj_chain(vt::binary_data(20000)); }, false},
		{"alone_large", Kind::alone, [] { return vt::lzma_alone(vt::binary_data(30000), 0); }, false},
	};
	return all;
}

// Test names show the fixture's name, not its bytes.
void PrintTo(const Fixture &f, std::ostream *os)
{
	*os << f.name;
}

class Sweep : public ::testing::TestWithParam<Fixture> {};

TEST_P(Sweep, EveryTruncation)
{
	const Fixture &f = GetParam();
	const std::string data = f.make();
	if (!f.small) {
		// Large fixtures: the ends, where the headers, indexes and
		// footers live, plus a few cuts through the data.
		for (size_t len : {size_t(0), size_t(12), size_t(13), data.size() / 2,
				data.size() - 13, data.size() - 1})
			check_input(f.kind, data.substr(0, len), "length " + std::to_string(len));
		return;
	}
	// The full length is left out, as the intact inputs have their own test.
	for (size_t len = 0; len < data.size(); ++len)
		check_input(f.kind, data.substr(0, len), "length " + std::to_string(len));
}

TEST_P(Sweep, SeededByteChanges)
{
	const Fixture &f = GetParam();
	const std::string data = f.make();
	Lcg rng{uint32_t(std::hash<std::string>()(f.name))};
	const int rounds = f.small ? 40 : 60;
	for (int i = 0; i < rounds; ++i) {
		std::string damaged = data;
		// The position is always an existing byte, so an insertion lands before some byte and
		// never after the last. The position and value are drawn in every round, even when a bit
		// flip ignores the value, and the flip draws once more for its bit.
		const size_t pos = rng.next() % data.size();
		const char value = char(rng.next());
		std::string label;
		switch (i % 3) {
		case 0:
			damaged[pos] = char(damaged[pos] ^ (1 << (rng.next() % 8)));
			label = "bit flip at " + std::to_string(pos);
			break;
		case 1:
			// The new value may equal the old one and leave the file valid. That is harmless,
			// since the oracle judges the bytes actually run.
			damaged[pos] = value;
			label = "byte set at " + std::to_string(pos);
			break;
		default:
			damaged.insert(damaged.begin() + long(pos), value);
			label = "byte inserted at " + std::to_string(pos);
			break;
		}
		check_input(f.kind, damaged, label);
	}
}

// The fixture names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, Sweep, ::testing::ValuesIn(fixtures()),
		[](const auto &info) { return std::string(info.param.name); });

// The undamaged fixtures are accepted by every reader: the sweep would
// prove nothing if they were not.
TEST(SweepFixtures, IntactInputsSucceed)
{
	for (const Fixture &f : fixtures()) {
		const std::string data = f.make();
		for (const Reader &rd : readers(f.kind)) {
			SCOPED_TRACE(std::string(rd.what) + " on " + f.name);
			vt::TempDir dir;
			vt::Run r;
			r.program = rd.program;
			r.args = rd.args;
			if (rd.named) {
				const std::string name = f.kind == Kind::alone ? "in.lzma" : "in.velk";
				vt::write_file(dir.file(name), data);
				r.args.insert(r.args.begin(), "-k");
				r.args.push_back(dir.file(name));
			} else {
				r.input = data;
			}
			const vt::Result res = vt::run(r);
			// Only status 0 will do here; a warning status of 2, tolerated for damaged input,
			// fails.
			EXPECT_TRUE(res.exited(0)) << res.status << " " << res.err;
		}
	}
}

} // namespace
