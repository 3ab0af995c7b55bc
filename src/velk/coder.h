// Compression settings and the coding pass of one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lzma.h>

// Size of the coder's two static buffers, and so the most that one read or
// write system call moves.
constexpr size_t coder_buf_size = 64 << 10;

void coder_set_check(lzma_check type);
void coder_set_preset(uint32_t level);
void coder_set_extreme(void);
void coder_add_filter(lzma_vli id, void *options);

// The largest block size that liblzma's threaded encoder accepts.
constexpr uint64_t coder_block_size_max = (UINT64_C(1) << 50) - 1;

// --block-size: a new block after every size bytes of input (1 to
// coder_block_size_max).
void coder_set_block_size(uint64_t size);

// Completes, validates and fits the filter chain to the memory limit; once,
// before the first file.
void coder_set_compression_settings(void);

// Compresses, decompresses or tests one file.
void coder_run(const char *filename);
