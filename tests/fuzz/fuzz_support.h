// Shared set-up of the fuzz targets: the velk modules run in-process on
// inputs written to a scratch file, with their output thrown away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Sends standard output to /dev/null and sets the process up as velk's
// start-up would (program name, locale "C", memory information).
void init_velk_process(void);

// Writes the input to this process's scratch file and returns its name.
const char *scratch_file(const uint8_t *data, size_t size);

} // namespace fuzz
