// What liblzma and the machine say about memory and processors, in the
// form that velk's messages show it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <lzma.h>

namespace vt {

// Bytes in MiB, rounded up, as the memory messages show them.
uint64_t mib_up(uint64_t bytes);

// The line of a memory message that gives what a coder needs (rounded up
// to MiB) and the limit as velk shows it ("5 MiB", "1000 B"); an empty
// limit is the message of no limit.
std::string need_line(uint64_t need, const std::string &limit);

enum class Decoder { container, alone, lzip };

// What liblzma's decoder of a kind needs for data, as it reports when it
// stops at the memory limit (1 byte unless given).
uint64_t decoder_need(const std::string &data, Decoder kind, uint64_t limit = 1);

// Calls fn for each block of a .velk file, with the block as the index
// records it and its header decoded by liblzma (block.filters is valid
// during the call). A file that liblzma cannot index fails the test.
void for_each_block_header(const std::string &file,
		const std::function<void(const lzma_index_iter &, const lzma_block &)> &fn);

// The processors that -T0 counts (those the process may run on): at least
// one.
uint32_t cores();

} // namespace vt
