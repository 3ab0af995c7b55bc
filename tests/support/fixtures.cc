/*
 * Makes deterministic plain data from seeds and turns data into container, .lzma, raw and lzip
 * bytes through liblzma, with decoders to go back. Encoders and decoders set up an lzma_stream and
 * hand it to code_all, which runs it to the end and frees it; velk_blocks instead assembles
 * header, blocks, index and footer by hand. Trouble in liblzma shows as a non-fatal gtest
 * expectation, so the caller still gets the bytes produced so far. No state is kept between calls.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace vt {

namespace {

// xorshift32: small, fast and the same everywhere.
struct Rng {
	uint32_t s;
	// A state of 0 would stay 0 through every shift and xor, so seed 0 is replaced by a fixed
	// non-zero constant.
	explicit Rng(uint32_t seed) : s(seed != 0 ? seed : 0x9e3779b9u) {}
	uint32_t next()
	{
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
};

// Runs strm to the end over in; strm has been initialised by the caller.
std::string code_all(lzma_stream &strm, const std::string &in, bool *ok)
{
	std::string out;
	uint8_t buf[65536];
	strm.next_in = reinterpret_cast<const uint8_t *>(in.data());
	strm.avail_in = in.size();
	lzma_ret ret;
	// All the input is present from the start, so LZMA_FINISH is passed on every call. LZMA_OK
	// means there is more to write into a fresh buffer; any other code, success or error, ends the
	// loop.
	do {
		strm.next_out = buf;
		strm.avail_out = sizeof(buf);
		ret = lzma_code(&strm, LZMA_FINISH);
		// Appended before ret is looked at, so the bytes decoded ahead of an error are kept as
		// well.
		out.append(reinterpret_cast<char *>(buf), sizeof(buf) - strm.avail_out);
	} while (ret == LZMA_OK);
	lzma_end(&strm);
	// With ok the caller judges the result and the test goes on; without it, anything but
	// LZMA_STREAM_END fails the test.
	if (ok != nullptr)
		*ok = ret == LZMA_STREAM_END;
	else
		EXPECT_EQ(ret, LZMA_STREAM_END) << "liblzma failed";
	return out;
}

} // namespace

std::string text_data(size_t size, uint32_t seed)
{
	static const char *const words[] = {
		"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
		"compression", "stream", "block", "index", "padding", "header",
		"footer", "filter", "chain", "dictionary", "literal", "match",
	};
	Rng rng(seed);
	std::string out;
	// The last word may overshoot: from size - 1 bytes, "compression" and its separator reach size
	// + 11, which the 16 spare bytes hold.
	out.reserve(size + 16);
	size_t line = 0;
	while (out.size() < size) {
		out += words[rng.next() % (sizeof(words) / sizeof(words[0]))];
		if (++line % 12 == 0)
			out += '\n';
		else
			out += ' ';
	}
	// Cuts the last word so that the length is exact.
	out.resize(size);
	return out;
}

std::string binary_data(size_t size, uint32_t seed)
{
	Rng rng(seed);
	std::string out(size, '\0');
	for (size_t i = 0; i < size; ++i) {
		// Structured records with small counters and occasional noise.
		const uint32_t r = rng.next();
		// Each 16-byte record starts with four bytes of its number, the rest follow i % 251, and
		// about one in seven of those is noise. Index 35 (35 % 16 = 3) gives 2; index 40 gives 40
		// unless r is a multiple of 7.
		out[i] = (i % 16 < 4) ? char(i / 16) : (r % 7 == 0 ? char(r >> 8) : char(i % 251));
	}
	return out;
}

std::string random_data(size_t size, uint32_t seed)
{
	Rng rng(seed);
	std::string out(size, '\0');
	// One draw per byte makes a shorter result a prefix of a longer one with the same seed.
	for (size_t i = 0; i < size; ++i)
		out[i] = char(rng.next() >> 24);
	return out;
}

std::string velk_stream(const std::string &data, uint32_t preset, lzma_check check)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_easy_encoder(&strm, preset, check), LZMA_OK);
	return code_all(strm, data, nullptr);
}

std::string velk_stream_filters(const std::string &data, const lzma_filter *filters,
		lzma_check check)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_stream_encoder(&strm, filters, check), LZMA_OK);
	return code_all(strm, data, nullptr);
}

std::string velk_blocks(const std::string &data, size_t block_size, lzma_check check,
		bool sizes_in_headers, uint32_t preset)
{
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, preset);
	lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

	// Header and footer are both encoded from these flags, since a decoder rejects a stream whose
	// two ends disagree.
	lzma_stream_flags flags = {};
	flags.version = 0;
	flags.check = check;
	uint8_t head[LZMA_STREAM_HEADER_SIZE];
	EXPECT_EQ(lzma_stream_header_encode(&flags, head), LZMA_OK);
	std::string out(reinterpret_cast<char *>(head), sizeof(head));

	lzma_index *index = lzma_index_init(nullptr);
	// block_size must not be 0, or pos would never advance. Ten bytes with block_size 4 give
	// blocks of 4, 4 and 2; empty data gives no block and an index without records.
	for (size_t pos = 0; pos < data.size() || (pos == 0 && data.empty()); pos += block_size) {
		if (data.empty())
			break;
		const std::string piece = data.substr(pos, block_size);

		lzma_block block = {};
		block.version = 0;
		block.check = check;
		block.filters = filters;
		block.compressed_size = LZMA_VLI_UNKNOWN;
		block.uncompressed_size = LZMA_VLI_UNKNOWN;

		// Encode the data first, then write a header with or without
		// the sizes that are now known.
		std::vector<uint8_t> buf(lzma_block_buffer_bound(piece.size()));
		size_t out_pos = 0;
		// Besides the data, this fills in the block's header_size, compressed_size and
		// uncompressed_size, which the code below relies on.
		EXPECT_EQ(lzma_block_buffer_encode(&block, nullptr,
				reinterpret_cast<const uint8_t *>(piece.data()), piece.size(),
				buf.data(), &out_pos, buf.size()), LZMA_OK);

		// Both values must be taken now: the unpadded size can't be computed once compressed_size
		// is set back to unknown.
		const lzma_vli unpadded = lzma_block_unpadded_size(&block);
		const lzma_vli uncompressed = block.uncompressed_size;
		if (!sizes_in_headers) {
			// Re-encode the header without sizes; the data after it
			// stays the same.
			const uint32_t old_header = block.header_size;
			const lzma_vli comp = block.compressed_size;
			block.compressed_size = LZMA_VLI_UNKNOWN;
			block.uncompressed_size = LZMA_VLI_UNKNOWN;
			EXPECT_EQ(lzma_block_header_size(&block), LZMA_OK);
			std::vector<uint8_t> hdr(block.header_size);
			EXPECT_EQ(lzma_block_header_encode(&block, hdr.data()), LZMA_OK);
			std::string rest(reinterpret_cast<char *>(buf.data()) + old_header,
					out_pos - old_header);
			out.append(reinterpret_cast<char *>(hdr.data()), hdr.size());
			out += rest;
			// The index has to describe the block as written, and only the header's length has
			// changed: an unpadded size of 100 whose header shrinks from 16 to 12 bytes is
			// recorded as 96.
			EXPECT_EQ(lzma_index_append(index, nullptr,
					unpadded - old_header + block.header_size, uncompressed), LZMA_OK);
			(void)comp;
		} else {
			out.append(reinterpret_cast<char *>(buf.data()), out_pos);
			EXPECT_EQ(lzma_index_append(index, nullptr, unpadded, uncompressed), LZMA_OK);
		}
	}

	std::vector<uint8_t> ibuf(lzma_index_size(index));
	size_t ipos = 0;
	EXPECT_EQ(lzma_index_buffer_encode(index, ibuf.data(), &ipos, ibuf.size()), LZMA_OK);
	out.append(reinterpret_cast<char *>(ibuf.data()), ipos);

	// The footer carries the index size so that a reader starting at the end can find the index.
	flags.backward_size = lzma_index_size(index);
	uint8_t foot[LZMA_STREAM_HEADER_SIZE];
	EXPECT_EQ(lzma_stream_footer_encode(&flags, foot), LZMA_OK);
	out.append(reinterpret_cast<char *>(foot), sizeof(foot));
	lzma_index_end(index, nullptr);
	return out;
}

std::string velk_mt(const std::string &data, uint32_t preset, uint64_t block_size,
		lzma_check check)
{
	// The zeroed filters pointer makes liblzma derive the chain from preset.
	lzma_mt mt = {};
	mt.threads = 1;
	mt.block_size = block_size;
	mt.preset = preset;
	mt.check = check;
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_stream_encoder_mt(&strm, &mt), LZMA_OK);
	return code_all(strm, data, nullptr);
}

std::string lzma_alone(const std::string &data, uint32_t preset)
{
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, preset);
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_alone_encoder(&strm, &opt), LZMA_OK);
	return code_all(strm, data, nullptr);
}

std::string lzma_alone_sized(size_t size, std::string *data)
{
	// Incompressible data grows by a few percent; close in on the size.
	std::string l;
	// Starts at 15/16 of the target and compresses again with each new length: for size 16000, n
	// begins at 15000. On a match *data already holds the input that belongs to l.
	for (size_t n = size - size / 16, tries = 0; l.size() != size && tries < 100; ++tries) {
		*data = random_data(n, 41);
		l = lzma_alone(*data, 0);
		// Too short adds half the gap, at least 1, so 400 missing bytes add 200; otherwise adding
		// size_t(-1) wraps round and takes 1 off.
		n += l.size() < size ? std::max<size_t>(1, (size - l.size()) / 2) : size_t(-1);
	}
	EXPECT_EQ(l.size(), size) << "no .lzma data of that size found";
	return l;
}

std::string raw_encode(const std::string &data, const lzma_filter *filters)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_raw_encoder(&strm, filters), LZMA_OK);
	return code_all(strm, data, nullptr);
}

std::string lzip_member(const std::string &data, uint32_t preset)
{
	lzma_options_lzma opt;
	EXPECT_FALSE(lzma_lzma_preset(&opt, preset));
	// lzip fixes the literal and position bits, and codes the dictionary
	// size as a power of 2 (less sixteenths of it, unused here).
	EXPECT_EQ(opt.lc, 3u);
	EXPECT_EQ(opt.lp, 0u);
	EXPECT_EQ(opt.pb, 2u);
	EXPECT_EQ(opt.dict_size & (opt.dict_size - 1), 0u);
	uint8_t log2_dict = 0;
	// Finds the exponent of the dictionary size, 20 for 1 MiB; it is exact because the size was
	// checked to be a power of 2.
	while ((UINT32_C(1) << log2_dict) < opt.dict_size)
		++log2_dict;

	// LZMA_FILTER_LZMA1 always writes the end marker.
	const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt},
			{LZMA_VLI_UNKNOWN, nullptr}};
	std::string member = "LZIP";
	member += char(1);
	member += char(log2_dict);
	member += raw_encode(data, filters);

	// Appends the lowest byte first: 0x0102 in 4 bytes becomes 02 01 00 00.
	auto put_le = [&member](uint64_t v, int bytes) {
		for (int i = 0; i < bytes; ++i)
			member += char(v >> (8 * i));
	};
	put_le(lzma_crc32(reinterpret_cast<const uint8_t *>(data.data()), data.size(), 0), 4);
	put_le(data.size(), 8);
	// The member size includes this field itself, hence the 8. With 100 bytes of raw data, 6 + 100
	// + 4 + 8 = 118 are there already and 126 is stored.
	put_le(member.size() + 8, 8);

	bool ok;
	// The decoder runs on the left of &&, so ok is set before it is read.
	EXPECT_TRUE(lzip_decode(member, &ok) == data && ok) << "lzip member does not decode";
	return member;
}

std::string velk_decode(const std::string &data, bool *ok)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED), LZMA_OK);
	// A null ok would make code_all fail the test on rejected data, so a dummy takes the verdict.
	// UINT64_MAX above means no memory limit.
	bool dummy;
	return code_all(strm, data, ok != nullptr ? ok : &dummy);
}

std::string alone_decode(const std::string &data, bool *ok)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_alone_decoder(&strm, UINT64_MAX), LZMA_OK);
	bool dummy;
	return code_all(strm, data, ok != nullptr ? ok : &dummy);
}

std::string lzip_decode(const std::string &data, bool *ok)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_lzip_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED), LZMA_OK);
	bool dummy;
	return code_all(strm, data, ok != nullptr ? ok : &dummy);
}

} // namespace vt
