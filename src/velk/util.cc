// STUB
#include "util.h"
#include "message.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
uint64_t str_to_uint64(const char *, const char *value, uint64_t, uint64_t) { return strtoull(value, nullptr, 10); }
uint64_t round_up_to_mib(uint64_t n) { return (n >> 20) + ((n & ((1U << 20) - 1)) != 0); }
static char bufs[4][128];
const char *uint64_to_str(uint64_t value, uint32_t slot) { snprintf(bufs[slot], 128, "%llu", (unsigned long long)value); return bufs[slot]; }
const char *uint64_to_nicestr(uint64_t value, size_unit, size_unit, bool, uint32_t slot) { return uint64_to_str(value, slot); }
void my_snprintf(char **pos, size_t *left, const char *fmt, ...) { va_list ap; va_start(ap, fmt); int n = vsnprintf(*pos, *left, fmt, ap); va_end(ap); if (n < 0 || (size_t)n >= *left) *left = 0; else { *pos += n; *left -= n; } }
void *xrealloc(void *ptr, size_t size) { void *p = realloc(ptr, size); if (!p) message_fatal("%s", strerror(errno)); return p; }
char *xstrdup(const char *str) { size_t n = strlen(str) + 1; return (char *)memcpy(xrealloc(nullptr, n), str, n); }
bool is_empty_filename(const char *name) { if (name[0] == '\0') { message_error("%s", _("Empty filename, skipping")); return true; } return false; }
bool is_tty_stdin(void) { return false; }
bool is_tty_stdout(void) { return false; }
