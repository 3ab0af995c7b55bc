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
// A single-filter option: appended, unless the chain came from --filters,
// which it then replaces.
void coder_add_filter(filter_chain &chain, lzma_vli id, void *options);

// --filters: filters (ended by LZMA_VLI_UNKNOWN, at most four, options on
// the heap) replace the chain, whatever it came from.
void coder_set_filters(filter_chain &chain, const lzma_filter *filters);

// --filtersN (number 1 to 9): the chain for --block-list entries "N:".
void coder_set_block_chain(filter_chain &chain, unsigned number,
		const lzma_filter *filters);

// --block-list: entries is a heap array, owned by the chain from now on;
// it replaces an earlier list.
void coder_set_block_list(filter_chain &chain, block_entry *entries,
		size_t count);

// The main chain holds a BCJ filter (x86, ..., arm64), which can flush its
// data only at the end of a block.
bool coder_chain_has_bcj(const filter_chain &chain);

// The filters of chain number 0 (the main chain) to 9.
const lzma_filter *coder_chain_filters(const filter_chain &chain,
		unsigned number);

// --block-size: a new block after every size bytes of input (1 to
// coder_block_size_max).
void coder_set_block_size(filter_chain &chain, uint64_t size);

// Completes, validates and fits the filter chain of settings to the memory
// limit; once, after the options and before the first file.
void coder_set_compression_settings(Settings &settings);

// The threaded encoder's options for the completed chain: with a block
// list, for the chain of its first entry.
lzma_mt coder_encoder_mt_options(const filter_chain &chain, uint32_t threads);

// The memory of the threaded encoder with block_size (0: liblzma's default
// for the chain). Beyond the block sizes that liblzma can figure, about
// three times the block size for each thread.
uint64_t coder_encoder_mt_memusage(const filter_chain &chain, uint32_t threads,
		uint64_t block_size);
