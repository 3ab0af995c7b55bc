// Number parsing, allocation, argument and terminal checks.
#pragma once

#include <cstddef>
#include <cstdint>

// Parses a decimal value with an optional KiB/MiB/GiB suffix or "max";
// anything else, or a value outside [min, max], is fatal.
uint64_t str_to_uint64(const char *name, const char *value, uint64_t min,
		uint64_t max);

// Never return null; failure is fatal.
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *str);

// Each reports its own error and returns true when the check fails.
bool is_empty_filename(const char *name);
bool is_tty_stdin(void);
bool is_tty_stdout(void);
