// Diagnostics and verbosity, the header lines of the files, the exit
// status, and the text form of filter chains.

#include "message.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "morlib.h"
#include "numfmt.h"
#include "signals.h"

const char stdin_filename[] = "(stdin)";

static int verbosity = VERB_WARNING;

// Moves only forwards: OK to WARNING or ERROR, WARNING to ERROR.
static int exit_status = STATUS_OK;

// Number of input files, 0 when unknown, and the ordinal of the current one.
static unsigned int files_total = 0;
static unsigned int files_pos = 0;

// Files are listed: their header lines go to standard output.
static bool files_listed = false;

// --robot: no header lines.
static bool files_robot = false;

// Display name of the current file; not copied, the caller keeps it alive.
static const char *filename = nullptr;

static bool first_filename_printed = false;
static bool current_filename_printed = false;

// Standard error is a terminal.
static bool stderr_tty = false;

// Set by the progress indicator: ends its line before another is printed.
static void (*progress_line_end)(void) = nullptr;


// Messages and verbosity

void message_init(void)
{
	stderr_tty = isatty(STDERR_FILENO);
}

bool message_stderr_tty(void)
{
	return stderr_tty;
}

void message_set_progress_line_end(void (*line_end)(void))
{
	progress_line_end = line_end;
}

void message_verbosity_increase(void)
{
	if (verbosity < VERB_DEBUG)
		++verbosity;
}

void message_verbosity_decrease(void)
{
	if (verbosity > VERB_SILENT)
		--verbosity;
}

verbosity_level message_verbosity_get(void)
{
	return static_cast<verbosity_level>(verbosity);
}

void message_set_files(unsigned int files, bool listing, bool robot)
{
	files_total = files;
	files_listed = listing;
	files_robot = robot;
}

void set_exit_status(int status)
{
	if (exit_status != STATUS_ERROR)
		exit_status = status;
}

int get_exit_status(void)
{
	return exit_status;
}

// The header line of the current file: on standard output when listing,
// else on standard error.
static void print_filename(void)
{
	if (files_robot || (files_total == 1 && filename == stdin_filename))
		return;

	signals_block();
	FILE *const file = files_listed ? stdout : stderr;

	// An empty line between consecutive files.
	if (first_filename_printed)
		fputc('\n', file);

	first_filename_printed = true;
	current_filename_printed = true;

	morlib_fputs_printable(filename, file, true);
	if (files_total == 0)
		fprintf(file, " (%u)\n", files_pos);
	else
		fprintf(file, " (%u/%u)\n", files_pos, files_total);

	signals_unblock();
}

void message_filename(const char *src_name)
{
	++files_pos;
	filename = src_name;

	if (verbosity >= VERB_VERBOSE
			&& (stderr_tty || files_listed))
		print_filename();
	else
		current_filename_printed = false;
}

void message_print_filename(void)
{
	if (!current_filename_printed)
		print_filename();
}

const char *message_current_filename(void)
{
	return filename;
}

static void vmessage(verbosity_level v, const char *fmt, va_list ap)
{
	if (v > verbosity)
		return;

	signals_block();

	// End the progress line first so the message gets a line of its own.
	if (progress_line_end != nullptr)
		progress_line_end();

	// The whole line in printable form: names and other words given by
	// the user may stand anywhere in it.
	morlib_fprintf_printable(stderr, _("%s: "), morlib_progname);
	morlib_vfprintf_printable(stderr, fmt, ap);
	fputc('\n', stderr);

	signals_unblock();
}

void message(verbosity_level v, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vmessage(v, fmt, ap);
	va_end(ap);
}

void message_warning(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vmessage(VERB_WARNING, fmt, ap);
	va_end(ap);
	set_exit_status(STATUS_WARNING);
}

void message_error(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vmessage(VERB_ERROR, fmt, ap);
	va_end(ap);
	set_exit_status(STATUS_ERROR);
}

void message_fatal(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vmessage(VERB_ERROR, fmt, ap);
	va_end(ap);
	morlib_exit(STATUS_ERROR, STATUS_ERROR, false);
}

void message_bug(void)
{
	message_fatal("%s", _("Internal error (bug)"));
}

void message_signal_handler(void)
{
	message_fatal("%s", _("Cannot establish signal handlers"));
}

const char *message_strm(lzma_ret code)
{
	switch (code) {
	case LZMA_NO_CHECK:
		return _("No integrity check; not verifying file integrity");
	case LZMA_UNSUPPORTED_CHECK:
		return _("Unsupported type of integrity check; "
				"not verifying file integrity");
	case LZMA_MEM_ERROR:
		return strerror(ENOMEM);
	case LZMA_MEMLIMIT_ERROR:
		return _("Memory usage limit reached");
	case LZMA_FORMAT_ERROR:
		return _("File format not recognized");
	case LZMA_OPTIONS_ERROR:
		return _("Unsupported options");
	case LZMA_DATA_ERROR:
		return _("Compressed data is corrupt");
	case LZMA_BUF_ERROR:
		return _("Unexpected end of input");
	default:
		return _("Internal error (bug)");
	}
}

void message_mem_needed(verbosity_level v, uint64_t memusage, uint64_t limit)
{
	if (v > verbosity)
		return;

	const num_text needed = uint64_to_str(round_up_to_mib(memusage));

	if (limit == UINT64_MAX) {
		message(v, _("%s MiB of memory is required. "
				"The limiter is disabled."), needed.c_str());
		return;
	}

	// Room for the number and its unit.
	char limit_text[sizeof(num_text::buf) + 8];
	if (limit < (UINT64_C(1) << 20))
		snprintf(limit_text, sizeof(limit_text), "%s B",
				uint64_to_str(limit).c_str());
	else
		snprintf(limit_text, sizeof(limit_text), "%s MiB",
				uint64_to_str(round_up_to_mib(limit)).c_str());

	message(v, _("%s MiB of memory is required. The limit is %s."),
			needed.c_str(), limit_text);
}

void message_try_help(void)
{
	message(VERB_WARNING, _("Try `%s --help' for more information."),
			morlib_progname);
}


// Filter chain description

// The value in the shortest exact form that the filter options accept.
static const char *uint32_to_optstr(uint32_t value)
{
	static char buf[16];

	if ((value & ((UINT32_C(1) << 20) - 1)) == 0)
		snprintf(buf, sizeof(buf), "%uMiB", value >> 20);
	else if ((value & ((UINT32_C(1) << 10) - 1)) == 0)
		snprintf(buf, sizeof(buf), "%uKiB", value >> 10);
	else
		snprintf(buf, sizeof(buf), "%u", value);

	return buf;
}

static const char *lzma_mode_name(lzma_mode mode)
{
	switch (mode) {
	case LZMA_MODE_FAST:
		return "fast";
	case LZMA_MODE_NORMAL:
		return "normal";
	}
	return "UNKNOWN";
}

static const char *lzma_mf_name(lzma_match_finder mf)
{
	switch (mf) {
	case LZMA_MF_HC3:
		return "hc3";
	case LZMA_MF_HC4:
		return "hc4";
	case LZMA_MF_BT2:
		return "bt2";
	case LZMA_MF_BT3:
		return "bt3";
	case LZMA_MF_BT4:
		return "bt4";
	}
	return "UNKNOWN";
}

// Names of the branch filters, ids LZMA_FILTER_X86 to LZMA_FILTER_ARM64.
static constexpr std::array<const char *, 7> bcj_names = {
	"x86", "powerpc", "ia64", "arm", "armthumb", "sparc", "arm64",
};
static_assert(LZMA_FILTER_ARM64 - LZMA_FILTER_X86 + 1 == bcj_names.size());

void message_filters_to_str(char *buf, const lzma_filter *filters,
		bool detailed)
{
	char *pos = buf;
	size_t left = 512;

	for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
		my_snprintf(&pos, &left, "%s", i == 0 ? "--" : " --");

		const lzma_vli id = filters[i].id;
		if (id == LZMA_FILTER_LZMA1 || id == LZMA_FILTER_LZMA2) {
			const auto *opt = static_cast<const lzma_options_lzma *>(
					filters[i].options);
			my_snprintf(&pos, &left, "lzma%c=dict=%s",
					id == LZMA_FILTER_LZMA2 ? '2' : '1',
					uint32_to_optstr(opt->dict_size));
			if (detailed)
				my_snprintf(&pos, &left, ",lc=%u,lp=%u,pb=%u"
						",mode=%s,nice=%u,mf=%s,depth=%u",
						opt->lc, opt->lp, opt->pb,
						lzma_mode_name(opt->mode),
						opt->nice_len,
						lzma_mf_name(opt->mf),
						opt->depth);
		} else if (id >= LZMA_FILTER_X86 && id <= LZMA_FILTER_ARM64) {
			const auto *opt = static_cast<const lzma_options_bcj *>(
					filters[i].options);
			my_snprintf(&pos, &left, "%s",
					bcj_names[id - LZMA_FILTER_X86]);
			if (opt != nullptr && opt->start_offset != 0)
				my_snprintf(&pos, &left, "=start=%u",
						opt->start_offset);
		} else if (id == LZMA_FILTER_DELTA) {
			const auto *opt = static_cast<const lzma_options_delta *>(
					filters[i].options);
			my_snprintf(&pos, &left, "delta=dist=%u", opt->dist);
		} else {
			my_snprintf(&pos, &left, "UNKNOWN");
		}
	}
}

void message_filters_show(verbosity_level v, const lzma_filter *filters)
{
	if (v > verbosity)
		return;

	char buf[512];
	message_filters_to_str(buf, filters, true);
	fprintf(stderr, _("%s: Filter chain: %s\n"), morlib_progname, buf);
}

