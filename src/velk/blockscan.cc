// The block headers at the start of a .velk file, read with liblzma.

#include "blockscan.h"

#include <lzma.h>

// Below these averages per block the threaded decoder is not faster.
constexpr uint64_t min_compressed_per_block = 16 << 10;
constexpr uint64_t min_uncompressed_per_block = 256 << 10;

blockscan_result blockscan_read(const uint8_t *buf, size_t size)
{
	blockscan_result r = {};

	lzma_stream_flags flags;
	if (size < LZMA_STREAM_HEADER_SIZE
			|| lzma_stream_header_decode(&flags, buf) != LZMA_OK)
		return r;

	const uint64_t check_size = lzma_check_size(flags.check);
	size_t pos = LZMA_STREAM_HEADER_SIZE;

	// Block by block, as long as the next header lies in the buffer; an
	// index indicator (0x00) ends the blocks of the stream.
	while (pos < size && buf[pos] != 0x00) {
		lzma_filter filters[LZMA_FILTERS_MAX + 1];
		lzma_block block = {};
		block.version = 1;
		block.header_size = lzma_block_header_size_decode(buf[pos]);
		block.check = flags.check;
		block.filters = filters;
		if (block.header_size > size - pos || lzma_block_header_decode(
				&block, nullptr, buf + pos) != LZMA_OK)
			break;

		lzma_filters_free(filters, nullptr);

		if (block.compressed_size == LZMA_VLI_UNKNOWN
				|| block.uncompressed_size == LZMA_VLI_UNKNOWN) {
			r.sizeless = r.blocks == 0;
			break;
		}

		++r.blocks;
		r.compressed += block.compressed_size;
		r.uncompressed += block.uncompressed_size;

		const uint64_t skip = block.header_size
				+ ((block.compressed_size + 3) & ~UINT64_C(3))
				+ check_size;
		if (skip >= size - pos)
			break;
		pos += static_cast<size_t>(skip);
	}

	return r;
}

bool blockscan_threads_pay(const blockscan_result &r)
{
	if (r.blocks == 0)
		return false;

	// Stored data: the blocks shrink by less than an eighth.
	if (r.compressed > r.uncompressed - r.uncompressed / 8)
		return false;

	return r.compressed / r.blocks >= min_compressed_per_block
			|| r.uncompressed / r.blocks >= min_uncompressed_per_block;
}
