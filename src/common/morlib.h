// Process and standard-stream helpers shared by all four programs, the
// terminal width of multibyte strings and the printable form of names.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Exit statuses of the suite.
enum : int {
	STATUS_OK = 0,
	STATUS_ERROR = 1,
	STATUS_WARNING = 2,
};

// argv[0] as given; null until morlib_progname_init.
extern const char *morlib_progname;

void morlib_progname_init(char **argv);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null with the wrong
// direction, so that using them fails); exits with err_status otherwise.
void morlib_open_stdxxx(int err_status);

// Exits with status after checking that standard output and standard error
// were written and closed without error; a failure turns into err_status.
[[noreturn]] void morlib_exit(int status, int err_status, bool show_error);

// What the process may use, read once, from /proc and /sys among others,
// on the first call, which the programs make at start-up (before a
// sandbox can close those off).
//
// morlib_cpucores: the processors online, narrowed to those of the CPU
// affinity mask and to the cgroup CPU quota (rounded up, at least 1); 0
// when unknown.
// morlib_physmem: the physical memory (lzma_physmem), narrowed to the
// cgroup memory limit and to RLIMIT_AS and RLIMIT_DATA where they are set;
// 0 when unknown.
uint32_t morlib_cpucores(void);
uint64_t morlib_physmem(void);

// Limits of the cgroups that cgroup_file names (in the form of
// /proc/self/cgroup: v2 and v1 lines), read below the cgroup file systems
// mounted at root (as /sys/fs/cgroup): for each, the tightest limit of the
// cgroup and of those above it; 0 for none.
struct morlib_cgroup_limits {
	uint64_t cpus;     // the CPU quota in processors, rounded up
	uint64_t memory;   // bytes
};
morlib_cgroup_limits morlib_cgroup_limits_read(const char *cgroup_file,
		const char *root);

// bindtextdomain for velk and hdrpeek, after setlocale: binds domain to
// share/locale beside the program (the parent of its directory, from
// /proc/self/exe), when that holds the catalog gettext will take for the
// user's languages (LANGUAGE, else the messages locale; the first of them
// with a catalog in either directory decides), else to configured_dir.
// Returns what bindtextdomain returns.
const char *morlib_bindtextdomain(const char *domain, const char *configured_dir);

// Terminal columns of str in the current locale, SIZE_MAX when it is not a
// valid, complete, printable string. *bytes (if not null) gets strlen(str).
size_t morlib_mbstr_width(const char *str, size_t *bytes);

// printf field width that makes str take at least columns_min columns:
// 0 when it is already wider, -1 when its width is unknown.
int morlib_mbstr_fw(const char *str, int columns_min);

// The printable form of a name, never longer than the name: each control
// character (bytes below 0x20 and 0x7F) becomes "?". With human set (text
// for people rather than scripts), so does each byte that is not part of a
// valid character of the locale (LC_CTYPE), and each character that the
// locale classes as a control. dst needs room for strlen(src) + 1 bytes; it
// may be src itself. Returns the length of the result.
size_t morlib_printable(char *dst, const char *src, bool human);

// Writes the printable form of str to stream.
void morlib_fputs_printable(const char *str, FILE *stream, bool human);

// Writes the printable form for people of the formatted text to stream; the
// text of a diagnostic, which may hold names anywhere. A line end in it
// would be printed as "?" too, so callers add their own.
void morlib_vfprintf_printable(FILE *stream, const char *fmt, va_list ap)
		__attribute__((format(printf, 2, 0)));
void morlib_fprintf_printable(FILE *stream, const char *fmt, ...)
		__attribute__((format(printf, 2, 3)));

// One diagnostic line on standard error, untranslated: the program name, a
// colon and a space, the formatted text, all in printable form.
void morlib_verror(const char *fmt, va_list ap)
		__attribute__((format(printf, 1, 0)));
