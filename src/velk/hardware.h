// Physical memory, the memory usage limits and the thread limit.
#pragma once

#include <cstdint>

#include "settings.h"

void hardware_init(void);

// limit is bytes, or a percentage (1-100) of the physical memory when
// percent is set. 0 means no limit.
void hardware_memlimit_set(uint64_t limit, bool for_compress,
		bool for_decompress, bool percent);

// The limit for mode; UINT64_MAX when there is none.
uint64_t hardware_memlimit_get(op_mode mode);

// --memlimit-mt-decompress: the soft limit of the threaded decoder, which
// takes fewer threads to stay below it. Bytes or a percentage as above; 0
// gives back the default, hardware_threading_memory().
void hardware_memlimit_mt_set(uint64_t limit, bool percent);
uint64_t hardware_memlimit_mt_get(void);

// --info-memory: prints and exits; robot is the --robot form.
[[noreturn]] void hardware_memlimit_show(bool robot);

// 0 means one thread per processor core.
void hardware_threadlimit_set(uint32_t count);
uint32_t hardware_threadlimit_get(void);

// -T from an option source: sets the thread limit and asks for threads.
void hardware_threads_option(uint32_t count);

// The number of threads to use: the thread limit once some source gave -T,
// else 1.
uint32_t hardware_threads_get(void);

// The last -T was 0, so the count is the machine's, not the user's.
bool hardware_threads_automatic(void);

// Threads of the .velk decoder: the thread limit of -T, or one per
// processor core without -T.
uint32_t hardware_decoder_threads_get(void);

// The decoder's thread count follows the machine: no -T, or -T0.
bool hardware_decoder_threads_automatic(void);

// A quarter of the physical memory: what the threaded coders may use when
// no limit says otherwise.
uint64_t hardware_threading_memory(void);

// The physical memory, as the percentages of the limits take it.
uint64_t hardware_physmem(void);
