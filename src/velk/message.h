// Diagnostics and verbosity, the header lines of the files, the exit
// status, and the text form of filter chains.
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

// "(stdin)": standard input, always recognised by pointer identity.
extern const char stdin_filename[];

// Notes whether standard error is a terminal.
void message_init(void);
bool message_stderr_tty(void);

// Set by the progress indicator: called before any diagnostic line, so that
// a progress line on the terminal is ended first.
void message_set_progress_line_end(void (*line_end)(void));

void message_verbosity_increase(void);
void message_verbosity_decrease(void);
verbosity_level message_verbosity_get(void);

// What the header lines of the files depend on: the number of input files
// (0 when the names come from a list), listing (the headers then go to
// standard output) and --robot (no headers at all).
void message_set_files(unsigned int files, bool listing, bool robot);

// The exit status so far: STATUS_OK until a warning or an error. Raised to
// status (STATUS_WARNING or STATUS_ERROR); an error is never lowered.
void set_exit_status(int status);
int get_exit_status(void);

// Starts a new input file: counts it and prints its header when verbose.
void message_filename(const char *src_name);

// The header of the current file, unless it has been printed: progress
// lines need it above them.
void message_print_filename(void);

// The display name of the current file.
const char *message_current_filename(void);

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

// "%s MiB of memory is required. ..." when verbosity >= v; limit is the
// memory usage limit in force, UINT64_MAX for none.
void message_mem_needed(verbosity_level v, uint64_t memusage, uint64_t limit);

// buf must hold 512 bytes.
void message_filters_to_str(char *buf, const lzma_filter *filters,
		bool detailed);
void message_filters_show(verbosity_level v, const lzma_filter *filters);

void message_try_help(void);

