// Diagnostics and verbosity, the progress indicator, the text form of
// filter chains, help and version.
#pragma once

#include <cstdint>
#include <libintl.h>
#include <lzma.h>

#define _(msgid) gettext(msgid)
#define N_(msgid) msgid

enum verbosity_level {
	VERB_SILENT = 0,
	VERB_ERROR = 1,
	VERB_WARNING = 2,
	VERB_VERBOSE = 3,
	VERB_DEBUG = 4,
};

void message_init(void);

void message_verbosity_increase(void);
void message_verbosity_decrease(void);
verbosity_level message_verbosity_get(void);

// Number of input files, or 0 when the names come from a list.
void message_set_files(unsigned int files);

// Starts a new input file: counts it and prints its header when verbose.
void message_filename(const char *src_name);

// The formats have been looked up in the catalog by the caller; a line end
// is added.
void message(verbosity_level v, const char *fmt, ...)
		__attribute__((format(printf, 2, 3)));
void message_warning(const char *fmt, ...)
		__attribute__((format(printf, 1, 2)));
void message_error(const char *fmt, ...)
		__attribute__((format(printf, 1, 2)));
[[noreturn]] void message_fatal(const char *fmt, ...)
		__attribute__((format(printf, 1, 2)));
[[noreturn]] void message_bug(void);
[[noreturn]] void message_signal_handler(void);

// The text for a liblzma return code.
const char *message_strm(lzma_ret code);

// "%s MiB of memory is required. ..." when verbosity >= v.
void message_mem_needed(verbosity_level v, uint64_t memusage);

// buf must hold 512 bytes.
void message_filters_to_str(char *buf, const lzma_filter *filters,
		bool detailed);
void message_filters_show(verbosity_level v, const lzma_filter *filters);

void message_try_help(void);
[[noreturn]] void message_version(void);
[[noreturn]] void message_help(bool long_help);

// Signals that ask for a progress update, zero-terminated.
extern const int message_progress_sigs[];

// threaded: the coder of strm runs threads (running lines then show
// liblzma's own progress figures).
void message_progress_start(lzma_stream *strm, uint64_t in_size,
		bool threaded = false);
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
