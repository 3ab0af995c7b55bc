// STUB
#include "message.h"
#include "main.h"
#include <cstdarg>
#include <cstdio>
static int verbosity = VERB_WARNING;
const int message_progress_sigs[] = { 0 };
static void vmessage(verbosity_level v, const char *fmt, va_list ap) { if (v > verbosity) return; fprintf(stderr, "%s: ", morlib_progname); vfprintf(stderr, fmt, ap); fputc('\n', stderr); }
void message_init(void) {}
void message_verbosity_increase(void) { if (verbosity < VERB_DEBUG) ++verbosity; }
void message_verbosity_decrease(void) { if (verbosity > VERB_SILENT) --verbosity; }
verbosity_level message_verbosity_get(void) { return (verbosity_level)verbosity; }
void message_set_files(unsigned int) {}
void message_filename(const char *) {}
void message(verbosity_level v, const char *fmt, ...) { va_list ap; va_start(ap, fmt); vmessage(v, fmt, ap); va_end(ap); }
void message_warning(const char *fmt, ...) { va_list ap; va_start(ap, fmt); vmessage(VERB_WARNING, fmt, ap); va_end(ap); set_exit_status(STATUS_WARNING); }
void message_error(const char *fmt, ...) { va_list ap; va_start(ap, fmt); vmessage(VERB_ERROR, fmt, ap); va_end(ap); set_exit_status(STATUS_ERROR); }
void message_fatal(const char *fmt, ...) { va_list ap; va_start(ap, fmt); vmessage(VERB_ERROR, fmt, ap); va_end(ap); morlib_exit(STATUS_ERROR, STATUS_ERROR, false); }
void message_bug(void) { message_fatal("%s", _("Internal error (bug)")); }
void message_signal_handler(void) { message_fatal("%s", _("Cannot establish signal handlers")); }
const char *message_strm(lzma_ret) { return _("Internal error (bug)"); }
void message_mem_needed(verbosity_level, uint64_t) {}
void message_filters_to_str(char *buf, const lzma_filter *, bool) { buf[0] = '\0'; }
void message_filters_show(verbosity_level, const lzma_filter *) {}
void message_try_help(void) { message(VERB_WARNING, _("Try `%s --help' for more information."), morlib_progname); }
void message_version(void) { message_bug(); }
void message_help(bool) { message_bug(); }
void message_progress_start(lzma_stream *, uint64_t) {}
void message_progress_update(void) {}
void message_progress_end(bool) {}
