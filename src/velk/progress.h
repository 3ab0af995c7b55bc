// The progress indicator of the coding pass.
#pragma once

#include <cstdint>
#include <lzma.h>

// Installs the handler of the progress signals; after message_init.
void progress_init(void);

// compressing: the stream's input is the uncompressed side. threaded: the
// coder of strm runs threads (running lines then show liblzma's own
// progress figures).
void message_progress_start(lzma_stream *strm, uint64_t in_size,
		bool compressing, bool threaded = false);
void message_progress_update(void);
void message_progress_end(bool success);

// Exposed for tests: the columns of the progress line, each in a static
// buffer of its own that the next call of the same function overwrites.
// Times are in microseconds; expected is the expected input size, 0 when
// unknown.
const char *progress_percentage(uint64_t in_pos, uint64_t expected);
const char *progress_sizes(uint64_t compressed_pos, uint64_t uncompressed_pos,
		bool final);
const char *progress_speed(uint64_t uncompressed_pos, uint64_t elapsed);
const char *progress_time(uint64_t elapsed);
const char *progress_remaining(uint64_t in_pos, uint64_t expected,
		uint64_t elapsed);
