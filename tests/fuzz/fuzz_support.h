// Shared set-up of the fuzz targets: the velk modules run in-process on
// inputs written to a scratch file, with their output thrown away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Keeps hostile headers from asking for more memory than a fuzzing process
// may have: the limit that init_velk_process sets.
constexpr uint64_t memory_limit = UINT64_C(256) << 20;

// Sends standard output to /dev/null and sets the process up as velk's
// start-up would (program name, locale "C", memory information), with both
// memory limits at memory_limit.
void init_velk_process(void);

// Writes the input to this process's scratch file and returns its name.
const char *scratch_file(const uint8_t *data, size_t size);

// Catches what velk prints on standard error from here to the matching
// end_stderr_watch, which aborts (a finding for the fuzzer) when that
// holds "Internal error (bug)": velk reports it without ending, as for an
// unexpected liblzma result, so nothing else would flag it.
void begin_stderr_watch(void);
void end_stderr_watch(void);

} // namespace fuzz
