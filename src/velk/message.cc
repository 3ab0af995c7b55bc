// Diagnostics and verbosity, the progress indicator, the text form of
// filter chains, help and version.

#include "message.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

#include "morlib.h"
#include "numfmt.h"
#include "package.h"
#include "signals.h"

// The version in liblzma's decimal encoding: 5.0.4, stable.
static constexpr uint32_t velk_version_number = 50000042;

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

// Standard error is a terminal: progress is redrawn by the timer.
static bool progress_automatic = false;

// Set by the timer and by SIGUSR1; the coding loop only tests it.
static volatile sig_atomic_t progress_needs_updating = 0;

// Between message_progress_start and message_progress_end.
static bool progress_started = false;

// An automatic line is on the terminal and not yet ended by a newline.
static bool progress_active = false;

static lzma_stream *progress_strm = nullptr;

// The stream's input is the uncompressed side.
static bool progress_compressing = false;

// The stream's coder runs threads: the running line asks liblzma how far
// they have come, since the totals count only what entered and left its
// buffers, which moves in bursts of whole blocks.
static bool progress_threaded = false;
static uint64_t start_time = 0;
static uint64_t expected_in_size = 0;

static void progress_flush(bool completed);

static void progress_signal_handler(int)
{
	progress_needs_updating = 1;
}


// Messages and verbosity

void message_init(void)
{
	progress_automatic = isatty(STDERR_FILENO);

	struct sigaction sa;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0;
	sa.sa_handler = &progress_signal_handler;

	for (size_t i = 0; signals_progress[i] != 0; ++i)
		if (sigaction(signals_progress[i], &sa, nullptr) != 0)
			message_signal_handler();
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
			&& (progress_automatic || files_listed))
		print_filename();
	else
		current_filename_printed = false;
}

static void vmessage(verbosity_level v, const char *fmt, va_list ap)
{
	if (v > verbosity)
		return;

	signals_block();

	// End the progress line first so the message gets a line of its own.
	progress_flush(false);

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

	// Both numbers are copied out of the shared number slots: printing
	// may first end a progress line, whose sizes reuse those slots.
	char needed[128];
	snprintf(needed, sizeof(needed), "%s",
			uint64_to_str(round_up_to_mib(memusage), 0));

	if (limit == UINT64_MAX) {
		message(v, _("%s MiB of memory is required. "
				"The limiter is disabled."), needed);
		return;
	}

	char limit_text[128];
	if (limit < (UINT64_C(1) << 20))
		snprintf(limit_text, sizeof(limit_text), "%s B",
				uint64_to_str(limit, 1));
	else
		snprintf(limit_text, sizeof(limit_text), "%s MiB",
				uint64_to_str(round_up_to_mib(limit), 1));

	message(v, _("%s MiB of memory is required. The limit is %s."),
			needed, limit_text);
}

void message_try_help(void)
{
	message(VERB_WARNING, _("Try `%s --help' for more information."),
			morlib_progname);
}


// Progress indicator

// Wall-clock time in microseconds.
static uint64_t my_time(void)
{
	struct timeval tv;
	gettimeofday(&tv, nullptr);
	return static_cast<uint64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The stream's counters as input position, compressed and uncompressed
// position; estimated asks a threaded coder for its progress instead.
static void progress_pos(uint64_t *in_pos, uint64_t *compressed_pos,
		uint64_t *uncompressed_pos, bool estimated = false)
{
	uint64_t in = progress_strm->total_in;
	uint64_t out = progress_strm->total_out;
	if (estimated && progress_threaded)
		lzma_get_progress(progress_strm, &in, &out);

	*in_pos = in;
	if (progress_compressing) {
		*compressed_pos = out;
		*uncompressed_pos = in;
	} else {
		*compressed_pos = in;
		*uncompressed_pos = out;
	}
}

const char *progress_percentage(uint64_t in_pos, uint64_t expected)
{
	static char buf[16];

	if (expected == 0 || in_pos > expected)
		return "--- %";

	// 99.9 so that a running line never shows 100 %.
	snprintf(buf, sizeof(buf), "%.1f %%",
			static_cast<double>(in_pos)
			/ static_cast<double>(expected) * 99.9);
	return buf;
}

const char *progress_sizes(uint64_t compressed_pos, uint64_t uncompressed_pos,
		bool final)
{
	static char buf[128];
	char *pos = buf;
	size_t left = sizeof(buf);

	// Small files show in bytes or KiB only in the final line, so that
	// the running line keeps a steady width.
	const size_unit unit_min = final ? UNIT_B : UNIT_MIB;
	my_snprintf(&pos, &left, "%s / %s",
			uint64_to_nicestr(compressed_pos, unit_min, UNIT_TIB,
				false, 0),
			uint64_to_nicestr(uncompressed_pos, unit_min, UNIT_TIB,
				false, 1));

	const double ratio = uncompressed_pos > 0
			? static_cast<double>(compressed_pos)
				/ static_cast<double>(uncompressed_pos)
			: 16.0;
	if (ratio > 9.999)
		my_snprintf(&pos, &left, " > %.3f", 9.999);
	else
		my_snprintf(&pos, &left, " = %.3f", ratio);

	return buf;
}

const char *progress_speed(uint64_t uncompressed_pos, uint64_t elapsed)
{
	static char buf[16];
	static constexpr std::array<const char *, 3> units
			= { "KiB/s", "MiB/s", "GiB/s" };

	// Too early for a meaningful figure.
	if (elapsed < 3000000)
		return "";

	double speed = static_cast<double>(uncompressed_pos)
			/ (static_cast<double>(elapsed) * 0.001024);
	size_t unit = 0;
	while (speed > 999.0) {
		speed /= 1024.0;
		if (++unit == units.size())
			return "";
	}

	snprintf(buf, sizeof(buf), "%.*f %s", speed > 9.9 ? 0 : 1, speed,
			units[unit]);
	return buf;
}

const char *progress_time(uint64_t elapsed)
{
	static char buf[11];
	const uint64_t seconds = elapsed / 1000000;

	// 9999:59:59 is the widest that fits the column.
	if (seconds == 0 || seconds > 35999999)
		return "";

	const unsigned int s = static_cast<unsigned int>(seconds);
	if (s < 3600)
		snprintf(buf, sizeof(buf), "%u:%02u", s / 60, s % 60);
	else
		snprintf(buf, sizeof(buf), "%u:%02u:%02u", s / 3600,
				s / 60 % 60, s % 60);
	return buf;
}

const char *progress_remaining(uint64_t in_pos, uint64_t expected,
		uint64_t elapsed)
{
	static char buf[11];

	// Without an expected size, past it, or too early to tell.
	if (expected == 0 || in_pos > expected || in_pos < (UINT64_C(1) << 19)
			|| elapsed < 8000000)
		return "";

	const double estimate = static_cast<double>(expected - in_pos)
			* (static_cast<double>(elapsed) / 1000000.0)
			/ static_cast<double>(in_pos);

	// Anything beyond 32 bits is far past the largest shown value.
	uint32_t r = estimate >= 4294967295.0 ? UINT32_MAX
			: static_cast<uint32_t>(estimate);
	if (r == 0)
		r = 1;

	// Always rounded upwards, coarser as the estimate grows.
	if (r <= 10) {
		snprintf(buf, sizeof(buf), "%u s", r);
	} else if (r <= 50) {
		snprintf(buf, sizeof(buf), "%u s", (r + 4) / 5 * 5);
	} else if (r <= 590) {
		const uint32_t t = (r + 9) / 10 * 10;
		snprintf(buf, sizeof(buf), "%u min %u s", t / 60, t % 60);
	} else if (r <= 59 * 60) {
		snprintf(buf, sizeof(buf), "%u min", (r + 59) / 60);
	} else if (r <= 9 * 3600 + 50 * 60) {
		const uint32_t m = (r + 599) / 600 * 10;
		snprintf(buf, sizeof(buf), "%u h %u min", m / 60, m % 60);
	} else if (r <= 23 * 3600) {
		snprintf(buf, sizeof(buf), "%u h", (r + 3599) / 3600);
	} else if (r <= 9 * 86400 + 23 * 3600) {
		const uint32_t h = (r + 3599) / 3600;
		snprintf(buf, sizeof(buf), "%u d %u h", h / 24, h % 24);
	} else if (r <= 999 * 86400) {
		snprintf(buf, sizeof(buf), "%u d", (r + 86399) / 86400);
	} else {
		return "";
	}

	return buf;
}

void message_progress_start(lzma_stream *strm, uint64_t in_size,
		bool compressing, bool threaded)
{
	progress_strm = strm;
	progress_compressing = compressing;
	progress_threaded = threaded;
	start_time = my_time();
	expected_in_size = in_size;
	progress_started = true;

	// A SIGUSR1 request left from an earlier file is kept otherwise.
	if (verbosity >= VERB_VERBOSE && progress_automatic) {
		alarm(0);
		progress_needs_updating = 0;
		alarm(1);
	}
}

// Widths that make each text take at least its column's terminal width.
// On a terminal the line starts with a carriage return, so that it
// overwrites the line before it; elsewhere (a log file) it is plain text.
static void progress_line(const char *percentage, const char *sizes,
		const char *speed, const char *elapsed, const char *remaining,
		char end)
{
	fprintf(stderr, "%s %*s %*s   %*s %10s   %10s%c",
			progress_automatic ? "\r" : "",
			morlib_mbstr_fw(percentage, 6), percentage,
			morlib_mbstr_fw(sizes, 35), sizes,
			morlib_mbstr_fw(speed, 9), speed,
			elapsed, remaining, end);
}

static void progress_draw(void)
{
	const uint64_t elapsed = my_time() - start_time;
	uint64_t in_pos, compressed_pos, uncompressed_pos;
	progress_pos(&in_pos, &compressed_pos, &uncompressed_pos, true);

	signals_block();

	if (!current_filename_printed)
		print_filename();

	progress_line(progress_percentage(in_pos, expected_in_size),
			progress_sizes(compressed_pos, uncompressed_pos, false),
			progress_speed(uncompressed_pos, elapsed),
			progress_time(elapsed),
			progress_remaining(in_pos, expected_in_size, elapsed),
			progress_automatic ? '\r' : '\n');

	progress_needs_updating = 0;

	if (verbosity >= VERB_VERBOSE && progress_automatic) {
		progress_active = true;
		alarm(1);
	} else if (progress_automatic) {
		// A line asked for by SIGUSR1 stays as a line of its own.
		fputc('\n', stderr);
	}

	signals_unblock();
}

void message_progress_update(void)
{
	if (!progress_needs_updating)
		return;

	progress_draw();
}

static void progress_flush(bool completed)
{
	if (!progress_started || verbosity < VERB_VERBOSE)
		return;

	uint64_t in_pos, compressed_pos, uncompressed_pos;
	progress_pos(&in_pos, &compressed_pos, &uncompressed_pos);

	// Nothing shown and nothing worth summarising yet.
	if (!completed && !progress_active
			&& (compressed_pos == 0 || uncompressed_pos == 0))
		return;

	progress_active = false;
	const uint64_t elapsed = my_time() - start_time;

	signals_block();

	const char *const sizes = progress_sizes(compressed_pos,
			uncompressed_pos, true);
	const char *const speed = progress_speed(uncompressed_pos, elapsed);
	const char *const time_text = progress_time(elapsed);

	if (progress_automatic) {
		progress_line(completed ? "100 %"
				: progress_percentage(in_pos, expected_in_size),
				sizes, speed, time_text,
				completed ? "" : progress_remaining(in_pos,
					expected_in_size, elapsed),
				'\n');
	} else {
		morlib_fputs_printable(filename, stderr, true);
		fputs(": ", stderr);

		if (!completed) {
			const char *const percentage = progress_percentage(
					in_pos, expected_in_size);
			if (percentage[0] != '-')
				fprintf(stderr, "%s, ", percentage);
		}

		fprintf(stderr, "%s", sizes);
		if (speed[0] != '\0')
			fprintf(stderr, ", %s", speed);
		if (time_text[0] != '\0')
			fprintf(stderr, ", %s", time_text);
		fputc('\n', stderr);
	}

	signals_unblock();
}

void message_progress_end(bool success)
{
	progress_flush(success);
	progress_started = false;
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


// Help and version

void message_version(bool robot)
{
	if (robot)
		printf("VELK_VERSION=%u\nLIBLZMA_VERSION=%u\n",
				velk_version_number, lzma_version_number());
	else
		printf("velk (" PACKAGE_NAME ") " PACKAGE_VERSION "\n"
				"liblzma %s\n", lzma_version_string());

	morlib_exit(STATUS_OK, STATUS_ERROR, verbosity != VERB_SILENT);
}

enum help_scope { HELP_SHORT, HELP_LONG, HELP_BOTH };

struct help_block {
	help_scope scope;
	const char *text;  // each followed by a newline; "" is an empty line
};

// Between the usage line and the two addresses.
static constexpr help_block help_blocks[] = {
	{ HELP_LONG, N_("Mandatory arguments to long options are mandatory "
			"for short options too.\n") },
	{ HELP_LONG, N_(" Operation mode:\n") },
	{ HELP_BOTH, N_(
"  -z, --compress      force compression\n"
"  -d, --decompress    force decompression\n"
"  -t, --test          test compressed file integrity\n"
"  -l, --list          list information about .velk files") },
	{ HELP_LONG, N_("\n Operation modifiers:\n") },
	{ HELP_BOTH, N_(
"  -k, --keep          keep (don't delete) input files\n"
"  -f, --force         force overwrite of output file and (de)compress links\n"
"  -c, --stdout        write to standard output and don't delete input files") },
	{ HELP_LONG, N_(
"      --no-sparse     do not create sparse files when decompressing\n"
"      --no-sync       do not synchronize the output file to the storage device\n"
"                      before removing the input file\n"
"  -S, --suffix=.SUF   use the suffix `.SUF' on compressed files\n"
"      --files[=FILE]  read filenames to process from FILE; if FILE is\n"
"                      omitted, filenames are read from the standard input;\n"
"                      filenames must be terminated with the newline character\n"
"      --files0[=FILE] like --files but use the null character as terminator") },
	{ HELP_LONG, N_(
"      --single-stream decompress only the first stream, and silently\n"
"                      ignore possible remaining input data") },
	{ HELP_LONG, N_("\n Basic file format and compression options:\n") },
	{ HELP_LONG, N_(
"  -F, --format=FMT    file format to encode or decode; possible values are\n"
"                      `auto' (default), `velk', `lzma', `lzip', and `raw'\n"
"  -C, --check=CHECK   integrity check type: `none' (use with caution),\n"
"                      `crc32', `crc64' (default), or `sha256'\n"
"      --ignore-check  don't verify the integrity check when decompressing") },
	{ HELP_BOTH, N_(
"  -0 ... -9           compression preset; default is 6; take compressor *and*\n"
"                      decompressor memory usage into account before using 7-9!") },
	{ HELP_BOTH, N_(
"  -e, --extreme       try to improve compression ratio by using more CPU time;\n"
"                      does not affect decompressor memory requirements") },
	// Printed with puts: the "%" is no conversion.
	{ HELP_LONG, /* xgettext:no-c-format */ N_(
"      --memlimit-compress=LIMIT\n"
"      --memlimit-decompress=LIMIT\n"
"  -M, --memlimit=LIMIT\n"
"                      set memory usage limit for compression, decompression,\n"
"                      or both; LIMIT is in bytes, % of RAM, or 0 for defaults") },
	{ HELP_LONG, N_(
"      --no-adjust     if compression settings exceed the memory usage limit,\n"
"                      give an error instead of adjusting the settings downwards") },
	{ HELP_LONG, N_(
"  -T, --threads=NUM   use at most NUM threads; the default is 1; set to 0\n"
"                      to use as many threads as there are processor cores\n"
"      --block-size=SIZE\n"
"                      start a new .velk block after every SIZE bytes of input;\n"
"                      use this to set the block size for threaded compression") },
	{ HELP_LONG, N_("\n Custom filter chain for compression "
			"(alternative for using presets):") },
	{ HELP_LONG, N_(
"\n"
"  --lzma1[=OPTS]      LZMA1 or LZMA2; OPTS is a comma-separated list of zero or\n"
"  --lzma2[=OPTS]      more of the following options (valid values; default):\n"
"                        preset=PRE reset options to a preset (0-9[e])\n"
"                        dict=NUM   dictionary size (4KiB - 1536MiB; 8MiB)\n"
"                        lc=NUM     number of literal context bits (0-4; 3)\n"
"                        lp=NUM     number of literal position bits (0-4; 0)\n"
"                        pb=NUM     number of position bits (0-4; 2)\n"
"                        mode=MODE  compression mode (fast, normal; normal)\n"
"                        nice=NUM   nice length of a match (2-273; 64)\n"
"                        mf=NAME    match finder (hc3, hc4, bt2, bt3, bt4; bt4)\n"
"                        depth=NUM  maximum search depth; 0=automatic (default)") },
	{ HELP_LONG, N_(
"\n"
"  --x86[=OPTS]        x86 BCJ filter (32-bit and 64-bit)\n"
"  --powerpc[=OPTS]    PowerPC BCJ filter (big endian only)\n"
"  --ia64[=OPTS]       IA-64 (Itanium) BCJ filter\n"
"  --arm[=OPTS]        ARM BCJ filter (little endian only)\n"
"  --armthumb[=OPTS]   ARM-Thumb BCJ filter (little endian only)\n"
"  --arm64[=OPTS]      ARM64 BCJ filter\n"
"  --sparc[=OPTS]      SPARC BCJ filter\n"
"                      Valid OPTS for all BCJ filters:\n"
"                        start=NUM  start offset for conversions (default=0)") },
	{ HELP_LONG, N_(
"\n"
"  --delta[=OPTS]      Delta filter; valid OPTS (valid values; default):\n"
"                        dist=NUM   distance between bytes being subtracted\n"
"                                   from each other (1-256; 1)") },
	{ HELP_LONG, N_("\n Other options:\n") },
	{ HELP_BOTH, N_(
"  -q, --quiet         suppress warnings; specify twice to suppress errors too\n"
"  -v, --verbose       be verbose; specify twice for even more verbose") },
	{ HELP_LONG, N_(
"  -Q, --no-warn       make warnings not affect the exit status") },
	{ HELP_LONG, N_(
"      --robot         use machine-parsable messages (useful for scripts)") },
	{ HELP_LONG, "" },
	{ HELP_LONG, N_(
"      --info-memory   display the total amount of RAM and the currently active\n"
"                      memory usage limits, and exit") },
	{ HELP_LONG, N_(
"  -h, --help          display the short help (lists only the basic options)\n"
"  -H, --long-help     display this long help and exit") },
	{ HELP_SHORT, N_(
"  -h, --help          display this short help and exit\n"
"  -H, --long-help     display the long help (lists also the advanced options)") },
	{ HELP_BOTH, N_(
"  -V, --version       display the version number and exit") },
	{ HELP_BOTH, N_(
"\nWith no FILE, or when FILE is -, read standard input.\n") },
};

void message_help(bool long_help)
{
	printf(_("Usage: %s [OPTION]... [FILE]...\n"
			"Compress or decompress FILEs in the .velk format.\n"
			"\n"), morlib_progname);

	const help_scope skip = long_help ? HELP_SHORT : HELP_LONG;
	for (const help_block &block : help_blocks) {
		if (block.scope == skip)
			continue;

		// The empty string is never looked up: the catalog would give
		// its header.
		puts(block.text[0] == '\0' ? "" : _(block.text));
	}

	printf(_("Report bugs to <%s> (in English or Finnish).\n"),
			PACKAGE_BUGREPORT);
	printf(_("%s home page: <%s>\n"), PACKAGE_NAME, PACKAGE_URL);

	morlib_exit(STATUS_OK, STATUS_ERROR, verbosity != VERB_SILENT);
}
