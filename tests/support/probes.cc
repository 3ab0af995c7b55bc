/*
 * Asks liblzma and the machine for the figures that tests compare with velk's output. Memory needs
 * come from running a decoder into its limit, and block details from decoding a file's index and
 * then the block headers it points to.
 */
#include "probes.h"

#include <algorithm>

#include "morlib.h"

#include <gtest/gtest.h>
#include <lzma.h>

namespace vt {

uint64_t mib_up(uint64_t bytes)
{
	// Rounds up without adding to bytes first, which could overflow: 1048576 gives 1, 1048577
	// gives 2.
	return (bytes >> 20) + ((bytes & ((UINT64_C(1) << 20) - 1)) != 0);
}

std::string need_line(uint64_t need, const std::string &limit)
{
	return "velk: " + std::to_string(mib_up(need)) + " MiB of memory is required. "
			+ (limit.empty() ? "The limiter is disabled." : "The limit is " + limit + ".")
			+ "\n";
}

uint64_t decoder_need(const std::string &data, Decoder kind, uint64_t limit)
{
	lzma_stream s = LZMA_STREAM_INIT;
	const lzma_ret init = kind == Decoder::alone ? lzma_alone_decoder(&s, limit)
			: kind == Decoder::lzip ? lzma_lzip_decoder(&s, limit, LZMA_CONCATENATED)
			: lzma_stream_decoder(&s, limit, LZMA_CONCATENATED);
	EXPECT_EQ(init, LZMA_OK);
	std::string out(1 << 16, '\0');
	s.next_in = reinterpret_cast<const uint8_t *>(data.data());
	s.avail_in = data.size();
	lzma_ret ret;
	// The output is discarded. If the limit suffices for valid data, the loop ends with
	// LZMA_STREAM_END and the check below fails.
	do {
		s.next_out = reinterpret_cast<uint8_t *>(out.data());
		s.avail_out = out.size();
		ret = lzma_code(&s, LZMA_FINISH);
	} while (ret == LZMA_OK);
	EXPECT_EQ(ret, LZMA_MEMLIMIT_ERROR);
	// Has to be read before lzma_end, which frees the decoder's state.
	const uint64_t need = lzma_memusage(&s);
	lzma_end(&s);
	return need;
}

void for_each_block_header(const std::string &file,
		const std::function<void(const lzma_index_iter &, const lzma_block &)> &fn)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_index *index = nullptr;
	EXPECT_EQ(lzma_file_info_decoder(&strm, &index, UINT64_MAX, file.size()), LZMA_OK);
	const auto *data = reinterpret_cast<const uint8_t *>(file.data());
	strm.next_in = data;
	strm.avail_in = file.size();
	lzma_ret ret;
	// The decoder asks for jumps to find the index near the end; with the file in memory a jump
	// only moves next_in.
	while ((ret = lzma_code(&strm, LZMA_RUN)) == LZMA_SEEK_NEEDED) {
		strm.next_in = data + strm.seek_pos;
		strm.avail_in = file.size() - strm.seek_pos;
	}
	lzma_end(&strm);
	EXPECT_EQ(ret, LZMA_STREAM_END);
	if (ret != LZMA_STREAM_END)
		return;

	lzma_index_iter iter;
	lzma_index_iter_init(&iter, index);
	while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
		const uint8_t *at = data + iter.block.compressed_file_offset;
		lzma_filter chain[LZMA_FILTERS_MAX + 1];
		lzma_block block = {};
		// The header decoder needs header_size, check and filters filled in beforehand. A first
		// byte of 2 means (2 + 1) * 4 = 12 bytes.
		block.header_size = lzma_block_header_size_decode(at[0]);
		block.check = iter.stream.flags->check;
		block.filters = chain;
		const bool decoded = lzma_block_header_decode(&block, nullptr, at) == LZMA_OK;
		EXPECT_TRUE(decoded);
		if (decoded) {
			fn(iter, block);
			lzma_filters_free(chain, nullptr);
		}
	}
	lzma_index_end(index, nullptr);
}

uint32_t cores()
{
	// A count of 0 becomes 1.
	return std::max(morlib_cpucores(), 1u);
}

} // namespace vt
