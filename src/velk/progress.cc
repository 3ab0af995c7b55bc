// The progress indicator: a line on a terminal redrawn every second, or a
// line of figures on request (SIGUSR1), and a final line for each file.

#include "progress.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "message.h"
#include "morlib.h"
#include "numfmt.h"
#include "signals.h"

// Standard error is a terminal: progress is redrawn by the timer.
static bool progress_automatic = false;

static void progress_flush(bool completed);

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

// The figures of the last line drawn: the final line of a threaded pass
// that did not complete shows no less.
static uint64_t drawn_in = 0;
static uint64_t drawn_compressed = 0;
static uint64_t drawn_uncompressed = 0;

static void progress_signal_handler(int)
{
	progress_needs_updating = 1;
}

// A diagnostic line ends the automatic line first.
static void end_line_for_message(void)
{
	progress_flush(false);
}

void progress_init(void)
{
	progress_automatic = message_stderr_tty();
	message_set_progress_line_end(&end_line_for_message);

	struct sigaction sa;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0;
	sa.sa_handler = &progress_signal_handler;

	for (size_t i = 0; signals_progress[i] != 0; ++i)
		if (sigaction(signals_progress[i], &sa, nullptr) != 0)
			message_signal_handler();
}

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
				false).c_str(),
			uint64_to_nicestr(uncompressed_pos, unit_min, UNIT_TIB,
				false).c_str());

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
	drawn_in = drawn_compressed = drawn_uncompressed = 0;

	// A SIGUSR1 request left from an earlier file is kept otherwise.
	if (message_verbosity_get() >= VERB_VERBOSE && progress_automatic) {
		alarm(0);
		progress_needs_updating = 0;
		alarm(1);
	}
}

// The columns of the terminal on standard error; 0 when it cannot tell.
static unsigned int terminal_columns(void)
{
	struct winsize ws;
	if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0)
		return 0;
	return ws.ws_col;
}

// The terminal columns that text takes in a column of at least min.
static size_t field_columns(const char *text, size_t min)
{
	const size_t width = morlib_mbstr_width(text, nullptr);
	return width == SIZE_MAX ? min : std::max(width, min);
}

// How many fields of the line fit the terminal, from the left: on one
// narrower than the line the fields on the right are left out, so that the
// line never wraps. 80 columns and more, or no terminal, keep all five.
static int fields_that_fit(const char *percentage, const char *sizes,
		const char *speed, const char *elapsed, const char *remaining)
{
	const unsigned int columns = progress_automatic ? terminal_columns() : 0;
	if (columns == 0 || columns >= 80)
		return 5;

	// Each with the blanks before it.
	const std::array<size_t, 5> widths = {
		1 + field_columns(percentage, 6),
		1 + field_columns(sizes, 35),
		3 + field_columns(speed, 9),
		1 + field_columns(elapsed, 10),
		3 + field_columns(remaining, 10),
	};
	int fields = 0;
	size_t used = 0;
	while (fields < 5 && used + widths[fields] <= columns)
		used += widths[fields++];
	return fields;
}

// Widths that make each text take at least its column's terminal width.
// On a terminal the line starts with a carriage return, so that it
// overwrites the line before it; elsewhere (a log file) it is plain text.
static void progress_line(const char *percentage, const char *sizes,
		const char *speed, const char *elapsed, const char *remaining,
		char end)
{
	const int fields = fields_that_fit(percentage, sizes, speed, elapsed,
			remaining);
	if (fields == 5) {
		fprintf(stderr, "%s %*s %*s   %*s %10s   %10s%c",
				progress_automatic ? "\r" : "",
				morlib_mbstr_fw(percentage, 6), percentage,
				morlib_mbstr_fw(sizes, 35), sizes,
				morlib_mbstr_fw(speed, 9), speed,
				elapsed, remaining, end);
		return;
	}

	fputc('\r', stderr);
	if (fields > 0)
		fprintf(stderr, " %*s", morlib_mbstr_fw(percentage, 6), percentage);
	if (fields > 1)
		fprintf(stderr, " %*s", morlib_mbstr_fw(sizes, 35), sizes);
	if (fields > 2)
		fprintf(stderr, "   %*s", morlib_mbstr_fw(speed, 9), speed);
	if (fields > 3)
		fprintf(stderr, " %10s", elapsed);
	fputc(end, stderr);
}

static void progress_draw(void)
{
	const uint64_t elapsed = my_time() - start_time;
	uint64_t in_pos, compressed_pos, uncompressed_pos;
	progress_pos(&in_pos, &compressed_pos, &uncompressed_pos, true);
	drawn_in = in_pos;
	drawn_compressed = compressed_pos;
	drawn_uncompressed = uncompressed_pos;

	signals_block();

	message_print_filename();

	progress_line(progress_percentage(in_pos, expected_in_size),
			progress_sizes(compressed_pos, uncompressed_pos, false),
			progress_speed(uncompressed_pos, elapsed),
			progress_time(elapsed),
			progress_remaining(in_pos, expected_in_size, elapsed),
			progress_automatic ? '\r' : '\n');

	progress_needs_updating = 0;

	if (message_verbosity_get() >= VERB_VERBOSE && progress_automatic) {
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
	if (!progress_started || message_verbosity_get() < VERB_VERBOSE)
		return;

	uint64_t in_pos, compressed_pos, uncompressed_pos;
	progress_pos(&in_pos, &compressed_pos, &uncompressed_pos);

	// Nothing shown and nothing worth summarising yet.
	if (!completed && !progress_active
			&& (compressed_pos == 0 || uncompressed_pos == 0))
		return;

	// Stopped threads leave the totals at what passed liblzma's buffers,
	// behind what they had done: the line shows their own figures, and
	// never less than the line before it.
	if (!completed && progress_threaded) {
		progress_pos(&in_pos, &compressed_pos, &uncompressed_pos, true);
		in_pos = std::max(in_pos, drawn_in);
		compressed_pos = std::max(compressed_pos, drawn_compressed);
		uncompressed_pos = std::max(uncompressed_pos, drawn_uncompressed);
	}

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
		morlib_fputs_printable(message_current_filename(), stderr, true);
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

