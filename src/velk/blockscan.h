// What the block headers at the start of a .velk file tell about its
// blocks: whether they are large enough to gain from the threaded decoder.
#pragma once

#include <cstddef>
#include <cstdint>

// The blocks whose headers start within buf, the first bytes of a .velk
// file from its stream header on.
struct blockscan_result {
	uint64_t blocks;        // headers that record both sizes
	uint64_t compressed;    // their compressed sizes, summed
	uint64_t uncompressed;  // their uncompressed sizes, summed
	bool sizeless;          // the first header records no sizes
};

blockscan_result blockscan_read(const uint8_t *buf, size_t size);

// Whether the threaded decoder can be expected to be faster than one
// thread on such blocks. It hands each block to a worker, which costs some
// tens of microseconds per block in the main thread: small blocks, and
// blocks of stored (incompressible) data, which one thread copies at the
// speed of memory, decode faster in one thread.
bool blockscan_threads_pay(const blockscan_result &r);
