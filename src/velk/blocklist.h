// --block-list: its entries, and the walk over its boundaries while a file
// is compressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings.h"

// Parses "[N:]SIZE,[N:]SIZE,..." into the chain's block list, replacing an
// earlier one. Errors are fatal.
void blocklist_parse(filter_chain &chain, const char *str);

// Where compression stands in the block list.
struct block_cursor {
	size_t entry;     // the entry of the current block
	uint64_t left;    // input bytes until its end; UINT64_MAX: no more ends
	unsigned chain;   // its filter chain
};

// The first block; with no list, one that never ends.
block_cursor blocklist_start(const filter_chain &chain);

// Moves on to the block after an end: the next entry, or the last one once
// more. True when its chain differs from that of the block before.
bool blocklist_advance(const filter_chain &chain, block_cursor &c);
