// Test data made with liblzma directly, and deterministic generated data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <lzma.h>

namespace vt {

// The size of velk's coder buffers (coder_buf_size), for tests of what
// happens at their boundaries.
constexpr size_t velk_buf_size = 64 << 10;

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

// Legacy .lzma data of exactly size bytes (at least a few KiB), of
// incompressible data that it stores in *data.
std::string lzma_alone_sized(size_t size, std::string *data);

// Raw data for a filter chain.
std::string raw_encode(const std::string &data, const lzma_filter *filters);

// One lzip member (format version 1): the header with the magic "LZIP",
// the version and the coded dictionary size, raw LZMA1 data of the preset
// with an end marker, and the trailer with the CRC32 of data, its size
// and the member's size. liblzma has no lzip encoder; each member is
// checked with its lzip decoder.
std::string lzip_member(const std::string &data, uint32_t preset = 1);

// Decodes with liblzma: container (concatenated), .lzma or lzip
// (concatenated); ok is false when liblzma rejects the data.
std::string velk_decode(const std::string &data, bool *ok = nullptr);
std::string alone_decode(const std::string &data, bool *ok = nullptr);
std::string lzip_decode(const std::string &data, bool *ok = nullptr);

// n zero bytes of stream padding.
inline std::string padding(size_t n) { return std::string(n, '\0'); }

} // namespace vt
