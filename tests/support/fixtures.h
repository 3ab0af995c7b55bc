// Test data made with liblzma directly, and deterministic generated data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <lzma.h>

namespace vt {

// Deterministic data: text-like (words and lines), binary-like (mixed
// structure), and incompressible bytes.
std::string text_data(size_t size, uint32_t seed = 1);
std::string binary_data(size_t size, uint32_t seed = 1);
std::string random_data(size_t size, uint32_t seed = 1);

// One container stream, as lzma_easy_encoder gives it.
std::string velk_stream(const std::string &data, uint32_t preset = 6,
		lzma_check check = LZMA_CHECK_CRC64);

// One container stream with a custom chain (ended by LZMA_VLI_UNKNOWN).
std::string velk_stream_filters(const std::string &data,
		const lzma_filter *filters, lzma_check check = LZMA_CHECK_CRC64);

// A container stream of several blocks: data is cut into pieces of
// block_size bytes, each its own block. With sizes_in_headers false the
// block headers store neither size.
std::string velk_blocks(const std::string &data, size_t block_size,
		lzma_check check = LZMA_CHECK_CRC64, bool sizes_in_headers = true,
		uint32_t preset = 1);

// What liblzma's threaded encoder writes: a new block after every
// block_size bytes (0: liblzma's default for the preset), every block header
// with both sizes. The same bytes for any number of threads.
std::string velk_mt(const std::string &data, uint32_t preset, uint64_t block_size = 0,
		lzma_check check = LZMA_CHECK_CRC64);

// Legacy .lzma data from lzma_alone_encoder.
std::string lzma_alone(const std::string &data, uint32_t preset = 6);

// Raw data for a filter chain.
std::string raw_encode(const std::string &data, const lzma_filter *filters);

// Decodes with liblzma: container (concatenated) or .lzma; ok is false when
// liblzma rejects the data.
std::string velk_decode(const std::string &data, bool *ok = nullptr);
std::string alone_decode(const std::string &data, bool *ok = nullptr);

// n zero bytes of stream padding.
inline std::string padding(size_t n) { return std::string(n, '\0'); }

} // namespace vt
