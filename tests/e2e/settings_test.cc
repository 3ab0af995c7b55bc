// Compression settings of velk: presets and custom filter chains from every
// option source, their checks and messages, fitting the chain to the memory
// limit, and the memory information.

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "fixtures.h"
#include "harness.h"
#include "morlib.h"
#include "probes.h"

namespace {

using vt::Env;
using vt::mib_up;
using vt::need_line;
using vt::velk;

// The environment and arguments of a case, for failure messages.
std::string invocation(const Env &env, const std::vector<std::string> &args)
{
	// Several cases share the same arguments and differ only in the environment, so both go into
	// the text. VELK_OPT=-9 with -1 becomes "VELK_OPT=-9 -1 ", trailing space included.
	std::string text;
	for (const auto &[k, v] : env)
		text += k + "=" + v + " ";
	for (const auto &a : args)
		text += a + " ";
	return text;
}

// The first list is taken by value, so a case's own arguments stay as they are and a const table
// entry can be extended in place of a call argument.
std::vector<std::string> plus(std::vector<std::string> v, const std::vector<std::string> &more)
{
	v.insert(v.end(), more.begin(), more.end());
	return v;
}

std::string str(uint64_t n)
{
	return std::to_string(n);
}

// The level may carry LZMA_PRESET_EXTREME as a flag beside the number. lzma_lzma_preset returns
// true on failure, hence EXPECT_FALSE; a level liblzma refuses fails the test but the options are
// still returned.
lzma_options_lzma preset(uint32_t level)
{
	lzma_options_lzma o;
	EXPECT_FALSE(lzma_lzma_preset(&o, level));
	return o;
}

// A filter chain that owns its options; copies stay valid, since the
// liblzma view is rebuilt by filters().
struct Chain {
	// Tells which of the three option vectors an entry's index refers to.
	enum Kind { LZ, DELTA, BCJ };
	struct Entry {
		lzma_vli id;
		Kind kind;
		// An index and not a pointer: appending may move a vector's elements, and a copied Chain
		// has vectors of its own, so a stored address would refer to the wrong object.
		size_t index;
	};
	std::vector<Entry> entries;
	std::vector<lzma_options_lzma> lz;
	std::vector<lzma_options_delta> delta;
	std::vector<lzma_options_bcj> bcj;
	// Holds raw pointers into lz, delta and bcj. They go stale when an option is appended, and in
	// a copy they still point into the source until filters() is called on that copy.
	std::vector<lzma_filter> built;

	// LZMA1 and LZMA2 share one options type, so the id is what tells them apart. Options are
	// pushed first, which makes size() - 1 the index of the new element. Returning *this lets a
	// chain be written in the order of the command line; Chain p = Chain().lzma2(6) copies it
	// before the temporary ends.
	Chain &lzma(lzma_vli id, const lzma_options_lzma &o)
	{
		lz.push_back(o);
		entries.push_back({id, LZ, lz.size() - 1});
		return *this;
	}
	Chain &lzma2(const lzma_options_lzma &o) { return lzma(LZMA_FILTER_LZMA2, o); }
	Chain &lzma2(uint32_t level) { return lzma2(preset(level)); }
	// The struct starts zeroed, so liblzma's reserved fields are zero and only the type and the
	// distance need setting.
	Chain &dlt(uint32_t dist)
	{
		lzma_options_delta d = {};
		d.type = LZMA_DELTA_TYPE_BYTE;
		d.dist = dist;
		delta.push_back(d);
		entries.push_back({LZMA_FILTER_DELTA, DELTA, delta.size() - 1});
		return *this;
	}
	// All branch filters use the same options type; id picks the architecture. A start of 0
	// matches an argument without start=.
	Chain &branch(lzma_vli id, uint32_t start = 0)
	{
		lzma_options_bcj b = {};
		b.start_offset = start;
		bcj.push_back(b);
		entries.push_back({id, BCJ, bcj.size() - 1});
		return *this;
	}
	// Counts the filters without the terminator that filters() adds, which is how block_chain()
	// counts them too.
	size_t size() const { return entries.size(); }
	// Must be called again after any change to the chain's shape or after a copy. A change to a
	// value inside lz, such as dict_size, is seen through the existing pointers, yet callers
	// simply call it each time. The result belongs to this object, so a call on the chain
	// invalidates the array returned before.
	const lzma_filter *filters()
	{
		built.clear();
		for (const Entry &e : entries) {
			// The casts give the branches of the conditional a common type, void *, which is what
			// lzma_filter stores.
			void *opt = e.kind == LZ ? static_cast<void *>(&lz[e.index])
					: e.kind == DELTA ? static_cast<void *>(&delta[e.index])
					: static_cast<void *>(&bcj[e.index]);
			built.push_back({e.id, opt});
		}
		// liblzma finds the end of a filter array by this id; without it, it would read past the
		// last entry.
		built.push_back({LZMA_VLI_UNKNOWN, nullptr});
		return built.data();
	}
};

// Asks liblzma itself, so expected limits follow the library in use and are not fixed numbers. The
// parameter is not const because filters() rebuilds the view. For a chain that liblzma does not
// support the result is UINT64_MAX.
uint64_t encoder_usage(Chain &c)
{
	return lzma_raw_encoder_memusage(c.filters());
}

std::string alone_encode(const std::string &data, const lzma_options_lzma &o)
{
	lzma_stream s = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_alone_encoder(&s, &o), LZMA_OK);
	// The whole encoding is done by a single lzma_code call, so the buffer must hold the complete
	// output even if the data grows. For 60000 bytes it is 60000 + 30000 + 4096 = 94096.
	std::string out(data.size() + data.size() / 2 + 4096, '\0');
	s.next_in = reinterpret_cast<const uint8_t *>(data.data());
	s.avail_in = data.size();
	s.next_out = reinterpret_cast<uint8_t *>(out.data());
	s.avail_out = out.size();
	// LZMA_STREAM_END proves that all input was taken and the end was written. LZMA_OK would mean
	// that the buffer ran out.
	EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
	out.resize(s.total_out);
	lzma_end(&s);
	return out;
}

// The chain stored in the first block header of a container stream.
std::vector<lzma_filter> block_chain(const std::string &stream)
{
	const auto *p = reinterpret_cast<const uint8_t *>(stream.data());
	lzma_stream_flags flags;
	EXPECT_EQ(lzma_stream_header_decode(&flags, p), LZMA_OK);
	// One slot more than the longest chain, for the terminator that the decoder writes and the
	// loop below stops at.
	lzma_filter filters[LZMA_FILTERS_MAX + 1];
	lzma_block block = {};
	block.version = 0;
	block.check = flags.check;
	block.filters = filters;
	// The first byte of a block header encodes its size, and the decoder requires header_size,
	// check and version to be set before the call.
	block.header_size = lzma_block_header_size_decode(p[LZMA_STREAM_HEADER_SIZE]);
	// A null allocator makes liblzma allocate the options with malloc. They pass to the caller
	// through the returned filters, and expect_block_chain() releases them with free().
	EXPECT_EQ(lzma_block_header_decode(&block, nullptr, p + LZMA_STREAM_HEADER_SIZE), LZMA_OK);
	std::vector<lzma_filter> out;
	for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i)
		out.push_back(filters[i]);
	return out;
}

// The check type is a property of the whole stream and is kept in its header, so no block needs
// decoding to find it.
lzma_check stream_check(const std::string &stream)
{
	lzma_stream_flags flags;
	EXPECT_EQ(lzma_stream_header_decode(&flags,
			reinterpret_cast<const uint8_t *>(stream.data())), LZMA_OK);
	return flags.check;
}

// What a block header can tell of a filter: ids, delta distance, branch
// start offset and the LZMA2 dictionary size.
void expect_block_chain(const std::string &stream, Chain &want)
{
	const std::vector<lzma_filter> got = block_chain(stream);
	const lzma_filter *w = want.filters();
	// The counts must agree before the loop, since both arrays are indexed by the same i. ASSERT
	// leaves this function only; the calling test goes on.
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < got.size(); ++i) {
		SCOPED_TRACE(i);
		ASSERT_EQ(got[i].id, w[i].id);
		switch (got[i].id) {
		case LZMA_FILTER_LZMA2:
			EXPECT_EQ(static_cast<lzma_options_lzma *>(got[i].options)->dict_size,
					static_cast<lzma_options_lzma *>(w[i].options)->dict_size);
			break;
		case LZMA_FILTER_DELTA:
			EXPECT_EQ(static_cast<lzma_options_delta *>(got[i].options)->dist,
					static_cast<lzma_options_delta *>(w[i].options)->dist);
			break;
		// The remaining ids are taken as branch filters. Expected entries carry an options struct
		// even for start 0, whereas the decoded side may have a null pointer.
		default: {
			// A start offset of 0 is not stored.
			const auto *g = static_cast<lzma_options_bcj *>(got[i].options);
			EXPECT_EQ(g != nullptr ? g->start_offset : 0,
					static_cast<lzma_options_bcj *>(w[i].options)->start_offset);
		}
		}
		free(got[i].options);
	}
}

// Text and binary data on which every preset differs from its extreme form.
const std::string &sample()
{
	// Built on the first call and shared by the tests that compress it; the fixed arguments 21 and
	// 22 keep the data separate from that of other cases.
	static const std::string data = vt::text_data(150000, 21) + vt::binary_data(150000, 22);
	return data;
}

const std::string raw_notices = "velk: Using a preset in raw mode is discouraged.\n"
		"velk: The exact options of the presets may vary between software versions.\n";
const std::string too_low = "velk: Memory usage limit is too low for the given filter setup.\n";

// Each bad setting stops the run with one message, status 1 and no output.
TEST(Settings, FatalMessages)
{
	const struct {
		std::vector<std::string> args;
		// Without the program name and the newline; the loop adds both.
		std::string err;
	} cases[] = {
		{{"--lzma2=dict"}, "dict: Options must be `name=value' pairs separated with commas"},
		{{"--lzma2=dict="}, "dict=: Options must be `name=value' pairs separated with commas"},
		{{"--delta=dist=2,x"}, "dist=2,x: Options must be `name=value' pairs separated with commas"},
		{{"--lzma2=foo=1"}, "foo: Invalid option name"},
		{{"--x86=dist=1"}, "dist: Invalid option name"},
		{{"--lzma2=mode=slow"}, "slow: Invalid option value"},
		{{"--lzma1=mf=bt5", "--format=lzma"}, "bt5: Invalid option value"},
		{{"--lzma2=preset=10"}, "Unsupported LZMA1/LZMA2 preset: 10"},
		{{"--lzma2=preset=e"}, "Unsupported LZMA1/LZMA2 preset: e"},
		{{"--lzma2=preset=6x"}, "Unsupported LZMA1/LZMA2 preset: 6x"},
		{{"--lzma2=preset=6ee"}, "Unsupported LZMA1/LZMA2 preset: 6ee"},
		{{"--lzma1=lc=3,lp=2"}, "The sum of lc and lp must not exceed 4"},
		{{"--lzma2=mf=bt4,nice=3"}, "The selected match finder requires at least nice=4"},
		{{"--lzma2=mf=hc3,nice=2"}, "The selected match finder requires at least nice=3"},
		{{"--delta=dist=0"}, "Value of the option `dist' must be in the range [1, 256]"},
		{{"--delta=dist=257"}, "Value of the option `dist' must be in the range [1, 256]"},
		{{"--x86=start=4294967296"}, "Value of the option `start' must be in the range [0, 4294967295]"},
		// ARM64 instructions are four bytes long.
		{{"--arm64=start=6", "--lzma2"}, "6: Invalid option value"},
		{{"--arm64=start=max"}, "max: Invalid option value"},
		{{"--arm64=start=4294967296"}, "Value of the option `start' must be in the range [0, 4294967295]"},
		{{"--lzma2=dict=2GiB"}, "Value of the option `dict' must be in the range [4096, 1610612736]"},
		{{"--lzma2=nice=1MiB"}, "Value of the option `nice' must be in the range [2, 273]"},
		{{"--delta", "--delta", "--delta", "--delta", "--delta"}, "Maximum number of filters is four"},
		{{"--format=lzma", "--x86", "--lzma1"}, "The .lzma format supports only the LZMA1 filter"},
		{{"--format=lzma", "--lzma2"}, "The .lzma format supports only the LZMA1 filter"},
		{{"--format=lzma", "--lzma1", "--lzma1"}, "The .lzma format supports only the LZMA1 filter"},
		{{"--lzma1"}, "LZMA1 cannot be used with the .velk format"},
		{{"--format=velk", "--x86", "--lzma1"}, "LZMA1 cannot be used with the .velk format"},
		{{"--x86"}, "Unsupported filter chain or filter options"},
		{{"--lzma2", "--x86"}, "Unsupported filter chain or filter options"},
		{{"--lzma2", "--lzma2"}, "Unsupported filter chain or filter options"},
		{{"--format=raw", "-d", "--x86"}, "Unsupported filter chain or filter options"},
		// A delta filter alone is no valid chain, with or without a limit.
		{{"--delta"}, "Unsupported filter chain or filter options"},
		{{"--delta", "--memlimit-compress=1MiB"}, "Unsupported filter chain or filter options"},
		{{"--threads=4294967296"}, "Value of the option `threads' must be in the range [0, 4294967295]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		const vt::Result r = velk(c.args, "data");
		EXPECT_TRUE(r.exited(1)) << r.status;
		// Compares all of standard error, so a second message, or the same one printed twice,
		// fails the case as well.
		EXPECT_EQ(r.err, "velk: " + c.err + "\n");
		EXPECT_EQ(r.out, "");
	}
}

TEST(Settings, FatalSettingLeavesNamedFileAlone)
{
	vt::TempDir dir;
	const std::string src = dir.file("a");
	vt::write_file(src, "data");
	const vt::Result r = velk({"--lzma1", src});
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "velk: LZMA1 cannot be used with the .velk format\n");
	// The chain is refused before the file is handled: no target appears, and the source keeps its
	// content.
	EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	EXPECT_EQ(vt::read_file(src), "data");
}

// Without a custom chain the output is liblzma's for the preset in effect:
// a preset discards the filters before it, in any source, and -e survives
// later presets.
TEST(Settings, PresetInEffect)
{
	const std::string &data = sample();
	const uint32_t E = LZMA_PRESET_EXTREME;
	// Covers the levels that the table uses together with E. If a preset and its extreme form gave
	// equal bytes, the -e cases would pass even when -e was ignored.
	for (uint32_t level : {2u, 3u, 4u, 6u})
		ASSERT_FALSE(vt::velk_stream(data, level) == vt::velk_stream(data, level | E)) << level;

	const struct {
		std::vector<std::string> args;
		Env env;
		// Sources apply in the order VELK_DEFAULTS, VELK_OPT, arguments, and the last preset
		// counts. With -9 in VELK_DEFAULTS and -2 in VELK_OPT it is 2; with -9 in VELK_OPT and -1
		// as an argument it is 1.
		uint32_t preset;
	} cases[] = {
		{{}, {}, 6},
		{{"--lzma2=dict=64KiB", "-6"}, {}, 6},
		{{"--x86", "--delta", "--lzma2", "-2"}, {}, 2},
		{{"-1"}, {{"VELK_OPT", "--lzma2=dict=64KiB"}}, 1},
		{{"-1"}, {{"VELK_DEFAULTS", "--delta"}, {"VELK_OPT", "--lzma2"}}, 1},
		{{"-1"}, {{"VELK_OPT", "-9"}}, 1},
		{{}, {{"VELK_DEFAULTS", "-9"}, {"VELK_OPT", "-2"}}, 2},
		{{"-e"}, {}, 6 | E},
		{{"-e", "-3"}, {}, 3 | E},
		{{"-3", "-e"}, {}, 3 | E},
		{{"-2"}, {{"VELK_OPT", "-e"}}, 2 | E},
		{{"--lzma2=preset=1", "-e", "--x86", "-4"}, {}, 4 | E},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(invocation(c.env, c.args));
		const vt::Result r = velk(c.args, data, c.env);
		ASSERT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "");
		// EXPECT_TRUE on the comparison keeps 300000 bytes of input's worth of binary output out
		// of a failure message, which EXPECT_EQ would print.
		EXPECT_TRUE(r.out == vt::velk_stream(data, c.preset));
	}
}

// Custom chains: the block header carries exactly these filters, the bytes
// are liblzma's for the same chain, and the data round-trips.
TEST(Settings, CustomChains)
{
	const std::string &data = sample();
	// Mirrors how --lzma2 works: start from a preset, 6 unless preset= names another, and change
	// the named options only. That is why dict=1MiB keeps the other values of preset 6.
	auto p = [](uint32_t level, auto change) {
		lzma_options_lzma o = preset(level);
		change(o);
		return o;
	};
	// For an empty --lzma2= the result is plain preset 6, which also shows that an earlier -e does
	// not carry over into a custom chain.
	const auto same = [](lzma_options_lzma &) {};
	struct Case {
		std::vector<std::string> args;
		Env env;
		Chain chain;
		lzma_check check;
	};
	// Not const, because filters() rebuilds the view inside each case's chain.
	Case cases[] = {
		{{"--x86", "--lzma2"}, {}, Chain().branch(LZMA_FILTER_X86).lzma2(6), LZMA_CHECK_CRC64},
		{{"--x86=start=16", "--lzma2=preset=1"}, {}, Chain().branch(LZMA_FILTER_X86, 16).lzma2(1), LZMA_CHECK_CRC64},
		{{"--powerpc", "--lzma2=preset=0"}, {}, Chain().branch(LZMA_FILTER_POWERPC).lzma2(0), LZMA_CHECK_CRC64},
		{{"--ia64=start=4096", "--lzma2=preset=0"}, {}, Chain().branch(LZMA_FILTER_IA64, 4096).lzma2(0), LZMA_CHECK_CRC64},
		{{"--arm", "--lzma2=preset=0"}, {}, Chain().branch(LZMA_FILTER_ARM).lzma2(0), LZMA_CHECK_CRC64},
		{{"--armthumb", "--lzma2=preset=0"}, {}, Chain().branch(LZMA_FILTER_ARMTHUMB).lzma2(0), LZMA_CHECK_CRC64},
		{{"--sparc", "--lzma2=preset=0"}, {}, Chain().branch(LZMA_FILTER_SPARC).lzma2(0), LZMA_CHECK_CRC64},
		{{"--arm64", "--lzma2=preset=0"}, {}, Chain().branch(LZMA_FILTER_ARM64).lzma2(0), LZMA_CHECK_CRC64},
		{{"--arm64=start=4294967292", "--lzma2=preset=0"}, {},
			Chain().branch(LZMA_FILTER_ARM64, 4294967292u).lzma2(0), LZMA_CHECK_CRC64},
		{{"--delta=dist=4", "--lzma2=dict=1MiB"}, {},
			Chain().dlt(4).lzma2(p(6, [](auto &o) { o.dict_size = 1 << 20; })), LZMA_CHECK_CRC64},
		{{"--lzma2=dict=3MiB,lc=2,lp=2,pb=1,mode=fast,nice=100,mf=hc4,depth=50"}, {},
			Chain().lzma2(p(6, [](auto &o) {
				// Each assignment stands for one key of the argument; dict=3MiB is 3 << 20 =
				// 3145728 bytes.
				o.dict_size = 3 << 20;
				o.lc = 2;
				o.lp = 2;
				o.pb = 1;
				o.mode = LZMA_MODE_FAST;
				o.nice_len = 100;
				o.mf = LZMA_MF_HC4;
				o.depth = 50;
			})), LZMA_CHECK_CRC64},
		{{"--lzma2=lc=0,lp=0,pb=0,mf=bt2,nice=2"}, {},
			Chain().lzma2(p(6, [](auto &o) {
				// The lowest values together: nice=2 is the bottom of its range and is accepted
				// with bt2, whereas bt4 asks for at least 4.
				o.lc = 0;
				o.lp = 0;
				o.pb = 0;
				o.mf = LZMA_MF_BT2;
				o.nice_len = 2;
			})), LZMA_CHECK_CRC64},
		{{"--lzma2=preset=9e,dict=32MiB"}, {},
			Chain().lzma2(p(9 | LZMA_PRESET_EXTREME, [](auto &o) { o.dict_size = 32 << 20; })), LZMA_CHECK_CRC64},
		{{"--lzma2=dict=32MiB,preset=9"}, {}, Chain().lzma2(9), LZMA_CHECK_CRC64},
		{{"--lzma2=,,dict=1536KiB,,"}, {},
			Chain().lzma2(p(6, [](auto &o) { o.dict_size = 1536 << 10; })), LZMA_CHECK_CRC64},
		{{"-e", "--lzma2="}, {}, Chain().lzma2(p(6, same)), LZMA_CHECK_CRC64},
		{{"-9", "--lzma2=preset=1"}, {}, Chain().lzma2(1), LZMA_CHECK_CRC64},
		{{"--lzma2=preset=0"}, {{"VELK_OPT", "--delta"}}, Chain().dlt(1).lzma2(0), LZMA_CHECK_CRC64},
		{{"--lzma2=preset=0"}, {{"VELK_DEFAULTS", "--x86"}, {"VELK_OPT", "--delta=dist=2"}},
			Chain().branch(LZMA_FILTER_X86).dlt(2).lzma2(0), LZMA_CHECK_CRC64},
		{{"--delta", "--delta=dist=2", "--delta=dist=3", "--lzma2=preset=0"}, {},
			Chain().dlt(1).dlt(2).dlt(3).lzma2(0), LZMA_CHECK_CRC64},
		{{"--check=crc32", "--x86", "--lzma2=preset=0"}, {},
			Chain().branch(LZMA_FILTER_X86).lzma2(0), LZMA_CHECK_CRC32},
		{{"--check=none", "--lzma2=preset=0"}, {}, Chain().lzma2(0), LZMA_CHECK_NONE},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(invocation(c.env, c.args));
		const vt::Result r = velk(c.args, data, c.env);
		ASSERT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(stream_check(r.out), c.check);
		// Goes before the byte comparison because it names the filter and the field that differ.
		// It can't see lc, mode, nice or depth, which the block header does not hold; the
		// comparison of the whole output covers those.
		expect_block_chain(r.out, c.chain);
		EXPECT_TRUE(r.out == vt::velk_stream_filters(data, c.chain.filters(), c.check));

		// No filter options are given, since the decoder takes the chain from the block headers.
		const vt::Result d = velk({"-d"}, r.out);
		EXPECT_TRUE(d.exited(0)) << d.err;
		EXPECT_TRUE(d.out == data);
	}
}

TEST(Settings, LzmaFormatChains)
{
	const std::string data = vt::text_data(60000, 5);
	lzma_options_lzma lc4 = preset(6);
	// lc and lp may add up to 4 at most. lc=4 therefore needs lp=0, and the second chain drops lc
	// to 0 to make room for lp=4.
	lc4.lc = 4;
	lc4.lp = 0;
	lzma_options_lzma lp4 = preset(2);
	lp4.lc = 0;
	lp4.lp = 4;
	lp4.pb = 0;
	const struct {
		std::vector<std::string> args;
		lzma_options_lzma opt;
	} cases[] = {
		{{"--format=lzma"}, preset(6)},
		{{"--format=lzma", "-e", "-2"}, preset(2 | LZMA_PRESET_EXTREME)},
		{{"--format=lzma", "--lzma1=lc=4,lp=0"}, lc4},
		{{"--format=lzma", "--lzma1=preset=2,lc=0,lp=4,pb=0"}, lp4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		const vt::Result r = velk(c.args, data);
		ASSERT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "");
		// The .lzma format has its own header, so the reference comes from alone_encode() and not
		// from the container helpers.
		EXPECT_TRUE(r.out == alone_encode(data, c.opt));
		// The format is not named here: -d has to recognize .lzma from the data itself.
		const vt::Result d = velk({"-d"}, r.out);
		EXPECT_TRUE(d.out == data);
	}
}

// A preset in raw mode works but is discouraged; custom raw chains are quiet.
TEST(Settings, RawMode)
{
	const std::string data = vt::text_data(40000, 6);
	// Named objects, because the table keeps pointers to them and they have to outlive the loop.
	Chain p6 = Chain().lzma2(6);
	Chain p3e = Chain().lzma2(3 | LZMA_PRESET_EXTREME);
	Chain lzma1 = Chain().lzma(LZMA_FILTER_LZMA1, preset(0));
	const struct {
		std::vector<std::string> args;
		Chain *chain;
		std::string err;
	} cases[] = {
		{{"--format=raw"}, &p6, raw_notices},
		{{"--format=raw", "-3", "-e"}, &p3e, raw_notices},
		{{"--format=raw", "-q"}, &p6, ""},
		{{"--format=raw", "--lzma2"}, &p6, ""},
		{{"--format=raw", "--lzma1=preset=0"}, &lzma1, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		const vt::Result r = velk(c.args, data);
		ASSERT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, c.err);
		EXPECT_TRUE(r.out == vt::raw_encode(data, c.chain->filters()));

		// Raw data has no header, so the decoder must get the same filter options again. The
		// notices about presets are therefore expected in both directions.
		const vt::Result d = velk(plus(c.args, {"-d"}), r.out);
		EXPECT_TRUE(d.exited(0)) << d.err;
		EXPECT_EQ(d.err, c.err);
		EXPECT_TRUE(d.out == data);
	}
}

// Decompressing the container or .lzma format ignores the filter options.
TEST(Settings, ContainerDecodingIgnoresFilterOptions)
{
	const std::string data = vt::text_data(10000);
	// Each option would stop a compression: --lzma1 is refused for this format, a chain ending in
	// --x86 is not supported, and a limit of one byte fits no encoder.
	const vt::Result r = velk({"-d", "--lzma1", "--x86", "--memlimit-compress=1"},
			vt::velk_stream(data, 1));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(r.out == data);
}

// Largest whole-MiB dictionary, at most start_mib, with which chain (whose
// last filter is LZMA) fits in limit; 0 when none does.
uint32_t fitting_dict_mib(Chain &chain, uint32_t start_mib, uint64_t limit)
{
	// Works on the caller's chain and leaves the size that fits in it. Callers rely on this to get
	// the adjusted chain from filters() afterwards.
	lzma_options_lzma *o = &chain.lz.back();
	// Counts down by one MiB, as velk does. The test against 1 ends the loop before the unsigned
	// value could wrap, and a start of 0 gives 0 at once.
	for (uint32_t mib = start_mib; mib >= 1; --mib) {
		o->dict_size = mib << 20;
		if (encoder_usage(chain) <= limit)
			return mib;
	}
	return 0;
}

// -vv shows the chain and the encoder's memory need before any adjustment,
// and what decompression will need with the chain as it is used.
TEST(Settings, DebugLines)
{
	Chain p6 = Chain().lzma2(6);
	Chain p9 = Chain().lzma2(9);
	// Separate from p9: the search below shrinks this one, while the line about the encoder's need
	// has to quote the unadjusted 64 MiB chain.
	Chain adjusted = Chain().lzma2(9);
	const uint32_t adjusted_mib = fitting_dict_mib(adjusted, 64, UINT64_C(30) << 20);
	ASSERT_GT(adjusted_mib, 0u);
	Chain raw = Chain().dlt(3).lzma2(6);
	const std::string p6_text = "--lzma2=dict=8MiB,lc=3,lp=0,pb=2,mode=normal,nice=64,mf=bt4,depth=0";
	// The raw decoding case needs input made with its own chain, delta 3 and preset 6, or the run
	// would fail on the data.
	const std::string raw_input = vt::raw_encode("x", raw.filters());
	const struct {
		std::vector<std::string> args;
		std::string input;
		// The start of standard error, as -vv goes on with lines about the file.
		std::string head;
	} cases[] = {
		{{"-vv"}, "x", "velk: Filter chain: " + p6_text + "\n"
			+ need_line(encoder_usage(p6), "")
			+ "velk: Decompression will need "
			+ str(mib_up(lzma_raw_decoder_memusage(p6.filters()))) + " MiB of memory.\n"},
		{{"-vv", "--memlimit-compress=200MiB"}, "x", "velk: Filter chain: " + p6_text + "\n"
			+ need_line(encoder_usage(p6), "200 MiB")
			+ "velk: Decompression will need "
			+ str(mib_up(lzma_raw_decoder_memusage(p6.filters()))) + " MiB of memory.\n"},
		{{"-vv", "-9", "--memlimit-compress=30MiB"}, "x",
			"velk: Filter chain: --lzma2=dict=64MiB,lc=3,lp=0,pb=2,mode=normal,nice=64,mf=bt4,depth=0\n"
			+ need_line(encoder_usage(p9), "30 MiB")
			+ "velk: Adjusted LZMA2 dictionary size from 64 MiB to " + str(adjusted_mib)
			+ " MiB to not exceed the memory usage limit of 30 MiB\n"
			+ "velk: Decompression will need "
			+ str(mib_up(lzma_raw_decoder_memusage(adjusted.filters()))) + " MiB of memory.\n"},
		{{"-vv", "--arm64=start=16", "--lzma2"}, "x",
			"velk: Filter chain: --arm64=start=16 " + p6_text + "\n"},
		{{"-vv", "--format=raw", "-d", "--delta=dist=3", "--lzma2"}, raw_input,
			"velk: Filter chain: --delta=dist=3 " + p6_text + "\n"
			+ need_line(lzma_raw_decoder_memusage(raw.filters()), "")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		const vt::Result r = velk(c.args, c.input);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err.substr(0, c.head.size()), c.head);
		// The chain is described once, before the first file.
		EXPECT_EQ(r.err.find("Filter chain", c.head.size()), std::string::npos) << r.err;
	}

	// Refused for the limit, with or without trying a smaller dictionary:
	// what decompression would need is still told, before the refusal.
	const std::string refused_head = "velk: Filter chain: " + p6_text + "\n"
			+ need_line(encoder_usage(p6), "5 MiB")
			+ "velk: Decompression will need "
			+ str(mib_up(lzma_raw_decoder_memusage(p6.filters()))) + " MiB of memory.\n"
			+ "velk: Memory usage limit is too low for the given filter setup.\n";
	// Both ways to a refusal: with -M a smaller dictionary is tried first and even that does not
	// fit in 5 MiB; with --no-adjust the 8 MiB chain is refused as it is.
	for (const std::vector<std::string> &args : {
			std::vector<std::string>{"-vv", "-M", "5MiB"},
			std::vector<std::string>{"-vv", "--no-adjust", "--memlimit-compress=5MiB"}}) {
		SCOPED_TRACE(args[1]);
		const vt::Result r = velk(args, "x");
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(r.err.substr(0, refused_head.size()), refused_head);
		EXPECT_EQ(r.out, "");
	}

	// One -v is not enough for any of it.
	const vt::Result v = velk({"-v"}, "x");
	EXPECT_TRUE(v.exited(0));
	EXPECT_EQ(v.err.find("Filter chain"), std::string::npos) << v.err;
	EXPECT_EQ(v.err.find("memory"), std::string::npos) << v.err;
}

// Over the compression limit the first LZMA filter's dictionary shrinks in
// steps of 1 MiB from the whole MiB below its size until the encoder fits.
TEST(Settings, DictionaryAdjustment)
{
	const std::string data = vt::text_data(200000, 31);
	// The extra byte separates comparing from printing: the encoder is held to 314572801 bytes,
	// while the message shows whole MiB.
	const uint64_t limit = (UINT64_C(300) << 20) + 1;  // rounds up to 301 MiB

	struct Case {
		const char *name;
		std::vector<std::string> args;
		Chain chain;       // the chain before adjustment
		// The whole MiB of the dictionary before adjustment: the start of the search and the first
		// number in the message.
		uint32_t from_mib;
		bool lzma1;
	};
	Case cases[] = {
		{"preset 9", {"-9"}, Chain().lzma2(9), 64, false},
		{"preset 9e", {"-9e"}, Chain().lzma2(9 | LZMA_PRESET_EXTREME), 64, false},
		{"x86 before lzma2", {"--x86", "--lzma2=preset=9"}, Chain().branch(LZMA_FILTER_X86).lzma2(9), 64, false},
		{"lzma format", {"--format=lzma", "-9"},
			Chain().lzma(LZMA_FILTER_LZMA1, preset(9)), 64, true},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Makes sure that an adjustment is due at all; with enough room velk would print nothing.
		ASSERT_GT(encoder_usage(c.chain), limit);
		// Also writes the fitting dictionary into the chain, so the reference outputs below are
		// made with the adjusted settings. The usage check above has to come before it.
		const uint32_t mib = fitting_dict_mib(c.chain, c.from_mib, limit);
		// A result strictly between 1 and the start shows that the search stopped because of the
		// limit and not at either end of its range.
		ASSERT_GT(mib, 1u);
		ASSERT_LT(mib, c.from_mib);

		const vt::Result r = velk(plus(c.args, {"--memlimit-compress=" + str(limit)}), data);
		ASSERT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, std::string("velk: Adjusted LZMA") + (c.lzma1 ? "1" : "2")
				+ " dictionary size from " + str(c.from_mib) + " MiB to " + str(mib)
				+ " MiB to not exceed the memory usage limit of 301 MiB\n");
		if (c.lzma1)
			EXPECT_TRUE(r.out == alone_encode(data, c.chain.lz.back()));
		else
			EXPECT_TRUE(r.out == vt::velk_stream_filters(data, c.chain.filters()));
		const vt::Result d = velk({"-d"}, r.out);
		EXPECT_TRUE(d.exited(0)) << d.err;
		EXPECT_TRUE(d.out == data);
	}
}

TEST(Settings, DictionaryAdjustmentLimits)
{
	const std::string data = vt::text_data(50000, 32);
	Chain p6 = Chain().lzma2(6);
	const uint64_t usage6 = encoder_usage(p6);
	Chain one = Chain().lzma2(6);
	// Preset 6 with the dictionary that 1536KiB is cut to, so it serves as the reference for the
	// 1.5 MiB cases.
	one.lz.back().dict_size = 1 << 20;
	// On the refusal of the 1536KiB chain, this is the need that the message quotes: that of 1
	// MiB, where the shrinking ended, not that of the 1.5 MiB asked for.
	const uint64_t usage1 = encoder_usage(one);
	Chain p0 = Chain().lzma2(0);
	const uint64_t usage0 = encoder_usage(p0);
	Chain p9 = Chain().lzma2(9);
	const uint64_t usage9 = encoder_usage(p9);
	Chain seven = Chain().lzma2(6);
	seven.lz.back().dict_size = 7 << 20;
	// The case one byte short expects 7 MiB, which holds only if 7 MiB needs less memory than 8
	// MiB.
	ASSERT_LT(encoder_usage(seven), usage6);

	const auto limit_text = [](uint64_t l) { return str(mib_up(l)) + " MiB"; };
	const struct {
		const char *name;
		std::vector<std::string> args;
		// In bytes, to stand exactly on the boundary: usage6 runs unchanged and silently, while
		// usage6 - 1 takes one step from 8 MiB to 7 MiB.
		uint64_t limit;
		int status;
		std::string err;
		std::string out;   // checked when not empty
	} cases[] = {
		{"exactly the need", {}, usage6, 0, "", vt::velk_stream(data, 6)},
		{"one byte less", {}, usage6 - 1, 0,
			"velk: Adjusted LZMA2 dictionary size from 8 MiB to 7 MiB to not exceed "
			"the memory usage limit of " + limit_text(usage6 - 1) + "\n",
			vt::velk_stream_filters(data, seven.filters())},
		// 1.5 MiB is first cut to 1 MiB.
		{"1.5 MiB cut to 1 MiB", {"--lzma2=dict=1536KiB"}, usage1, 0,
			"velk: Adjusted LZMA2 dictionary size from 1 MiB to 1 MiB to not exceed "
			"the memory usage limit of " + limit_text(usage1) + "\n",
			vt::velk_stream_filters(data, one.filters())},
		{"1 MiB does not fit", {"--lzma2=dict=1536KiB"}, usage1 - 1, 1,
			too_low + need_line(usage1, limit_text(usage1 - 1)), ""},
		// Below 1 MiB nothing is tried; the need is the unadjusted one.
		{"preset 0", {"-0"}, usage0 - 1, 1, too_low + need_line(usage0, limit_text(usage0 - 1)), ""},
		{"no adjust", {"-9", "--no-adjust"}, UINT64_C(300) << 20, 1,
			too_low + need_line(usage9, "300 MiB"), ""},
		{"raw format", {"--format=raw", "--lzma2"}, usage6 - 1, 1,
			too_low + need_line(usage6, limit_text(usage6 - 1)), ""},
		{"raw preset", {"--format=raw"}, usage6 - 1, 1,
			raw_notices + too_low + need_line(usage6, limit_text(usage6 - 1)), ""},
	};
	// The raw cases use the same limit of usage6 - 1 that the container format meets by shrinking
	// to 7 MiB. Raw output is refused instead, as a decoder would have to be told of the changed
	// dictionary.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const vt::Result r = velk(plus(c.args, {"--memlimit-compress=" + str(c.limit)}), data);
		EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.err;
		EXPECT_EQ(r.err, c.err);
		if (c.status != 0)
			EXPECT_EQ(r.out, "");
		else
			EXPECT_TRUE(r.out == c.out);
	}

	// The raw decoder's chain is held to the decompression limit.
	const vt::Result d = velk({"--format=raw", "-d", "--lzma2", "--memlimit-decompress=1MiB"},
			vt::raw_encode(data, p6.filters()));
	// Preset 6 has a dictionary of 8 MiB, which can't fit in 1 MiB. The decoder's need is quoted
	// here, not the encoder's.
	EXPECT_TRUE(d.exited(1));
	EXPECT_EQ(d.err, too_low + need_line(lzma_raw_decoder_memusage(p6.filters()), "1 MiB"));
	EXPECT_EQ(d.out, "");
}

TEST(Settings, InfoMemory)
{
	const uint64_t ram = morlib_physmem();
	// With 0 the expected text would say "Disabled" and every percentage would come out as 0.
	ASSERT_GT(ram, 0u);
	// A limit of 0 means none. Other values show the MiB rounded up and the exact bytes, so a
	// limit of 1 gives "1 MiB (1 B)".
	const auto shown = [](uint64_t v) {
		return v == 0 ? std::string("Disabled") : str(mib_up(v)) + " MiB (" + str(v) + " B)";
	};
	// The threaded decoder's soft limit follows -M, else it is a quarter
	// of the memory; the processor threads come last.
	const std::string threads = str(vt::cores());
	// Leaving out mt stands for no limit from --memlimit, and a quarter of the memory is expected
	// then.
	const auto human = [&](uint64_t compress, uint64_t decompress, uint64_t mt = 0) {
		return "Total amount of physical memory (RAM):  " + shown(ram) + "\n"
				+ "Memory usage limit for compression:     " + shown(compress) + "\n"
				+ "Memory usage limit for decompression:   " + shown(decompress) + "\n"
				+ "Memory usage limit for threaded decompression: "
				+ shown(mt != 0 ? mt : ram / 4) + "\n"
				+ "Number of processor threads:            " + threads + "\n";
	};
	// The same values in the same order, but as plain bytes separated by tabs. A limit of 0 stays
	// "0" here and does not become "Disabled".
	const auto robot = [&](uint64_t compress, uint64_t decompress, uint64_t mt = 0) {
		return str(ram) + "\t" + str(compress) + "\t" + str(decompress) + "\t"
				+ str(mt != 0 ? mt : ram / 4) + "\t" + threads + "\n";
	};
	const uint64_t gib = UINT64_C(1) << 30;
	// Options count only up to --info-memory: a --memlimit or --robot after it changes nothing.
	// Percentages multiply before dividing, so that the integer rounding matches. --memlimit sets
	// all three limits, and a later --memlimit-compress or --memlimit-decompress replaces just its
	// own, leaving the threaded one at the earlier value.
	const struct {
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{{"--info-memory"}, human(0, 0)},
		{{"--memlimit=50%", "--info-memory"}, human(ram * 50 / 100, ram * 50 / 100,
			ram * 50 / 100)},
		{{"--memlimit=33%", "--info-memory"}, human(ram * 33 / 100, ram * 33 / 100,
			ram * 33 / 100)},
		{{"--memlimit-compress=100%", "--info-memory"}, human(ram, 0)},
		{{"--memlimit-decompress=7%", "--info-memory"}, human(0, ram * 7 / 100)},
		{{"--memlimit=1", "--info-memory"}, human(1, 1, 1)},
		{{"--memlimit=1GiB", "--info-memory"}, human(gib, gib, gib)},
		{{"--info-memory", "--memlimit=1GiB"}, human(0, 0)},
		{{"--memlimit=1GiB", "--memlimit=0", "--info-memory"}, human(0, 0)},
		{{"--memlimit=1GiB", "--memlimit-compress=3MiB", "--info-memory"},
			human(3 << 20, gib, gib)},
		{{"--robot", "--info-memory"}, robot(0, 0)},
		{{"--memlimit=50%", "--memlimit-decompress=12345", "--robot", "--info-memory"},
			robot(ram * 50 / 100, 12345, ram * 50 / 100)},
		{{"--info-memory", "--robot"}, human(0, 0)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args.back());
		const vt::Result r = velk(c.args);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, c.out);
	}
}

// Every thread count is accepted; one thread keeps the single-threaded
// encoder, any other count takes the threaded one.
TEST(Settings, ThreadCountsAreAccepted)
{
	const std::string data = vt::text_data(20000);
	// --threads=0 takes the number of processors, so on a machine with one core it ends up with
	// the single-threaded encoder.
	const bool one_core = vt::cores() == 1;
	for (const char *arg : {"--threads=0", "--threads=5", "-T1", "--threads=4294967295", "-Tmax"}) {
		SCOPED_TRACE(arg);
		const bool single = std::string(arg) == "-T1"
				|| (one_core && std::string(arg) == "--threads=0");
		const vt::Result r = velk({arg}, data);
		EXPECT_TRUE(r.exited(0)) << r.err;
		// 5 and 4294967295 threads are held to the same bytes, so the count may not affect the
		// output; only the choice between the two encoders does.
		EXPECT_TRUE(r.out == (single ? vt::velk_stream(data, 6) : vt::velk_mt(data, 6)));
	}
}

} // namespace
