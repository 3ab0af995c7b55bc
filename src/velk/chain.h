// The filter chain and integrity check of compression (and of the raw
// decoder): collected while the options are parsed, completed once before
// the first file. The functions keep the coder_ prefix of the coder they
// configure.
#pragma once

#include <cstdint>
#include <lzma.h>

#include "settings.h"

// liblzma's threaded coders refuse more threads than this.
constexpr uint32_t coder_threads_max = 16384;

// A threaded coder's lzma_code returns after this long even when it has
// nothing to show, so that the loop keeps seeing user_abort and the
// progress timer.
constexpr uint32_t coder_mt_timeout_ms = 100;

// The largest block size that liblzma's threaded encoder accepts.
constexpr uint64_t coder_block_size_max = (UINT64_C(1) << 50) - 1;

void coder_set_check(filter_chain &chain, lzma_check type);
void coder_set_preset(filter_chain &chain, uint32_t level);
void coder_set_extreme(filter_chain &chain);
void coder_add_filter(filter_chain &chain, lzma_vli id, void *options);

// --block-size: a new block after every size bytes of input (1 to
// coder_block_size_max).
void coder_set_block_size(filter_chain &chain, uint64_t size);

// Completes, validates and fits the filter chain of settings to the memory
// limit; once, after the options and before the first file.
void coder_set_compression_settings(Settings &settings);

// The threaded encoder's options for the completed chain.
lzma_mt coder_encoder_mt_options(const filter_chain &chain, uint32_t threads);

// The memory of the threaded encoder with block_size (0: liblzma's default
// for the chain). Beyond the block sizes that liblzma can figure, about
// three times the block size for each thread.
uint64_t coder_encoder_mt_memusage(const filter_chain &chain, uint32_t threads,
		uint64_t block_size);
