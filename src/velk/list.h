// --list: reports on container files, read from their ends.
#pragma once

#include <lzma.h>

#include "file_io.h"
#include "settings.h"

void list_file(const Settings &settings, const char *filename);
void list_totals(const Settings &settings);

// Reads the stream footers, indexes and headers of the container file open
// in pair from its end, as listing does, and joins them into *index (all
// streams in file order, each with its flags and padding; the caller frees
// it with lzma_index_end). Prints nothing but its errors. True on a
// reported failure.
[[nodiscard]] bool list_read_indexes(io_pair *pair, lzma_index **index);
