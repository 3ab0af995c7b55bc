// --range: of the decoded data of a file, only one range goes out.
//
// A seekable container file is read as listing reads it, from its end; its
// index tells which blocks cover the range, and the coder then reads only
// those: for each stream that holds some of them, its stream header, the
// blocks as they lie in the file, and an index and a footer made for just
// these blocks, so that liblzma's stream decoders (threaded or not) decode
// and verify them as they would the whole file. Anything else is decoded
// from the start. Either way the coder passes its output through
// range_cut, which drops what lies outside the range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.h"
#include "settings.h"

// Starts the range of the file just opened in pair, before the coder has
// read from it. True on a reported failure (a damaged index, say).
[[nodiscard]] bool range_open(const Settings &settings, io_pair *pair);

// Frees what range_open kept; once after every range_open.
void range_close(void);

// The coder reads its input through range_read instead of io_read.
bool range_seekable(void);

// As io_read, from the covered blocks and the stream parts around them;
// sets pair->in_eof after the last of them.
size_t range_read(io_pair *pair, uint8_t *buf, size_t size);

// What range_read delivers in all, for the progress indicator.
uint64_t range_input_size(void);

// The most threads worth starting for the covered blocks: threads, but no
// more than there are blocks; unchanged when decoding from the start.
uint32_t range_threads(uint32_t threads);

// Takes the next size bytes of decoded data at buf: keeps those inside the
// range, moved to the start of buf, and returns how many they are.
size_t range_cut(uint8_t *buf, size_t size);

// The whole range is out and the rest of the input is not needed: true
// only when decoding from the start, since covered blocks are decoded to
// their ends to verify their checks.
bool range_done(void);

// Copying data of no known format (-dcf): passes buf through range_cut
// and writes what it keeps in whole slices, before a read from a pipe may
// wait too. range_copy_end writes the rest. True on failure (reported).
bool range_copy(io_pair *pair, const uint8_t *buf, size_t size);
bool range_copy_end(io_pair *pair);
