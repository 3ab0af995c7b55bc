// velkdec and alonedec: decompress their inputs, one after the other, to
// standard output. Built with VELKDEC_CONTAINER 1 for the container format
// and 0 for the legacy .lzma format.

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include "morlib.h"
#include "package.h"
#include "sandbox.h"

#ifndef VELKDEC_CONTAINER
#error "VELKDEC_CONTAINER must be defined to 1 or 0"
#endif

#if VELKDEC_CONTAINER
#define PROGRAM_NAME "velkdec"
#define FORMAT_NAME ".velk"
#else
#define PROGRAM_NAME "alonedec"
#define FORMAT_NAME ".lzma"
#endif

namespace {

// Errors are shown while this is not 0: one -q changes nothing, two
// silence every error.
int display_errors = 2;

// The same size as velk's coder buffers, for the same reasons: fewer
// system calls and calls into liblzma per byte.
constexpr size_t buf_size = 64 << 10;

// Input and output of the decoder, reused for every input.
uint8_t in_buf[buf_size];
uint8_t out_buf[buf_size];

// Every read but the last at the end of an input ends on a multiple of this
// many bytes from its start, as the 1 KiB reads of earlier versions did:
// liblzma's .lzma decoder can take a stream whose uncompressed size is
// known and that also ends in an end marker for corrupt when its input is
// cut inside that marker, so the cuts stay where they always were.
constexpr size_t read_unit = 1024;
static_assert(buf_size % read_unit == 0, "buffers hold whole read units");

// What a read got beyond its last whole unit, for the next read.
uint8_t carry_buf[read_unit];
size_t carry_size = 0;

// Standard input that has ended stays ended for a later "-", as it would
// for a stdio stream; a terminal is not read again.
bool stdin_ended = false;

__attribute__((format(printf, 1, 2)))
void my_errorf(const char *fmt, ...)
{
	if (display_errors == 0)
		return;

	va_list ap;
	va_start(ap, fmt);
	morlib_verror(fmt, ap);
	va_end(ap);
}

[[noreturn]] void help(void)
{
	printf("Usage: %s [OPTION]... [FILE]...\n"
			"Uncompress files in the " FORMAT_NAME " format to the standard output.\n"
			"\n"
			"  -c, --stdout       (ignored)\n"
			"  -d, --decompress   (ignored)\n"
			"  -k, --keep         (ignored)\n"
			"  -q, --quiet        specify *twice* to suppress errors\n"
			"  -Q, --no-warn      (ignored)\n"
			"  -M LIMIT           (not supported)\n"
			"  -h, --help         display this help and exit\n"
			"  -V, --version      display the version number and exit\n"
			"\n"
			"With no FILE, or when FILE is -, read standard input.\n"
			"\n"
			"Report bugs to <" PACKAGE_BUGREPORT "> (in English or Finnish).\n"
			PACKAGE_NAME " home page: <" PACKAGE_URL ">\n",
			morlib_progname);
	morlib_exit(STATUS_OK, STATUS_ERROR, display_errors != 0);
}

[[noreturn]] void version(void)
{
	printf(PROGRAM_NAME " (" PACKAGE_NAME ") " PACKAGE_VERSION "\n"
			"liblzma %s\n", lzma_version_string());
	morlib_exit(STATUS_OK, STATUS_ERROR, display_errors != 0);
}

void parse_options(int argc, char **argv)
{
	static const option long_opts[] = {
		{"stdout", no_argument, nullptr, 'c'},
		{"to-stdout", no_argument, nullptr, 'c'},
		{"decompress", no_argument, nullptr, 'd'},
		{"uncompress", no_argument, nullptr, 'd'},
		{"keep", no_argument, nullptr, 'k'},
		{"quiet", no_argument, nullptr, 'q'},
		{"no-warn", no_argument, nullptr, 'Q'},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0},
	};

	int c;
	while ((c = getopt_long(argc, argv, "cdkM:hqQV", long_opts, nullptr))
			!= -1) {
		switch (c) {
		case 'c':
		case 'd':
		case 'k':
		case 'Q':
			break;
		case 'q':
			if (display_errors > 0)
				--display_errors;
			break;
		case 'h':
			help();
		case 'V':
			version();
		case 'M':
			// There is no memory limit to set.
			my_errorf("The -M option is not supported");
			exit(STATUS_ERROR);
		default:
			// Unknown options, about which getopt_long has complained
			// already.
			exit(STATUS_ERROR);
		}
	}
}

const char *ret_text(lzma_ret ret)
{
	switch (ret) {
	case LZMA_MEM_ERROR:
		return strerror(ENOMEM);
	case LZMA_FORMAT_ERROR:
		return "File format not recognized";
	case LZMA_OPTIONS_ERROR:
		return "Unsupported compression options";
	case LZMA_DATA_ERROR:
		return "File is corrupt";
	case LZMA_BUF_ERROR:
		return "Unexpected end of input";
	default:
		return "Internal error (bug)";
	}
}

void decoder_init(lzma_stream *strm)
{
#if VELKDEC_CONTAINER
	const lzma_ret ret = lzma_stream_decoder(strm, UINT64_MAX,
			LZMA_CONCATENATED);
#else
	const lzma_ret ret = lzma_alone_decoder(strm, UINT64_MAX);
#endif
	if (ret == LZMA_OK)
		return;

	my_errorf("%s", ret == LZMA_MEM_ERROR ? strerror(ENOMEM)
			: "Internal error (bug)");
	exit(STATUS_ERROR);
}

void write_output(const uint8_t *buf, size_t size)
{
	if (fwrite(buf, 1, size, stdout) != size) {
		my_errorf("Cannot write to standard output: %s", strerror(errno));
		exit(STATUS_ERROR);
	}
}

// Reads what the input has, up to size bytes, but at least one whole unit
// (or, for size below a unit, size bytes) unless the input ends first: a
// pipe or terminal is not waited on for a whole buffer, so what arrives is
// decoded soon. Returns 0 at the end of the input, -1 on an error.
ssize_t read_some(FILE *file, uint8_t *buf, size_t size)
{
	size_t held = carry_size < size ? carry_size : size;
	memcpy(buf, carry_buf, held);
	carry_size -= held;
	memmove(carry_buf, carry_buf + held, carry_size);

	const size_t want = size < read_unit ? size : read_unit;
	while (held < want) {
		const ssize_t n = read(fileno(file), buf + held, size - held);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return -1;
		if (n == 0)
			return static_cast<ssize_t>(held);
		held += static_cast<size_t>(n);
	}

	if (size >= read_unit) {
		carry_size = held % read_unit;
		held -= carry_size;
		memcpy(carry_buf, buf + held, carry_size);
	}
	return static_cast<ssize_t>(held);
}

#if !VELKDEC_CONTAINER
// A .lzma stream has no end of its own in the file: it is complete only
// when the file ends right after it. A failed read there counts as data
// after the stream.
bool at_end_of_input(const lzma_stream *strm, FILE *file, bool ended)
{
	if (strm->avail_in != 0)
		return false;
	if (ended)
		return true;

	uint8_t byte;
	return read_some(file, &byte, 1) == 0;
}
#endif

// Standard output is the regular file st describes: decoding into it would
// read back what is written.
bool is_stdout(const struct stat &st)
{
	struct stat out;
	return fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)
			&& out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

// Decodes one input to standard output; every failure ends the process.
void uncompress(lzma_stream *strm, FILE *file, const char *name)
{
	// A read from a pipe or terminal may wait long: what is decoded so far
	// goes to standard output's own buffer before it, as with the small
	// buffers of earlier versions.
	// An input opened on descriptor 1 was not given standard output: that
	// descriptor was closed when the program started, and writing fails
	// as it does without the check.
	struct stat st;
	const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
	if (regular && fileno(file) != STDOUT_FILENO && is_stdout(st)) {
		my_errorf("%s: The input file is also the standard output", name);
		exit(STATUS_ERROR);
	}

	decoder_init(strm);

	carry_size = 0;
	bool ended = file == stdin && stdin_ended;
	strm->avail_in = 0;
	strm->next_out = out_buf;
	strm->avail_out = buf_size;
	lzma_action action = LZMA_RUN;

	while (true) {
		if (strm->avail_in == 0 && !ended) {
			if (!regular && strm->avail_out != buf_size) {
				write_output(out_buf, buf_size - strm->avail_out);
				strm->next_out = out_buf;
				strm->avail_out = buf_size;
			}
			const ssize_t n = read_some(file, in_buf, buf_size);
			if (n == -1) {
				my_errorf("%s: Error reading input file: %s",
						name, strerror(errno));
				exit(STATUS_ERROR);
			}
			strm->next_in = in_buf;
			strm->avail_in = static_cast<size_t>(n);
			if (n == 0) {
				ended = true;
				if (file == stdin)
					stdin_ended = true;
			}
		}
#if VELKDEC_CONTAINER
		// Tells the decoder that no further stream follows.
		if (ended)
			action = LZMA_FINISH;
#endif

		lzma_ret ret = lzma_code(strm, action);

		if (strm->avail_out == 0 || ret != LZMA_OK) {
			write_output(out_buf, buf_size - strm->avail_out);
			strm->next_out = out_buf;
			strm->avail_out = buf_size;
		}

		if (ret == LZMA_OK)
			continue;

		if (ret == LZMA_STREAM_END) {
#if VELKDEC_CONTAINER
			return;
#else
			if (at_end_of_input(strm, file, ended))
				return;
			// Data after the stream, or a failed read there.
			ret = LZMA_DATA_ERROR;
#endif
		}

		my_errorf("%s: %s", name, ret_text(ret));
		exit(STATUS_ERROR);
	}
}

} // namespace

int main(int argc, char **argv)
{
	morlib_progname_init(argv);
	// Only the character set, so that names in messages are printed as
	// the terminal shows them; every text stays untranslated.
	setlocale(LC_CTYPE, "");
	parse_options(argc, argv);

	// Nothing but the named files is read from here on, before the
	// first byte of input reaches the decoder.
	morlib_sandbox_preload();
	const morlib_sandbox_policy policy = {MORLIB_SANDBOX_READ_ONLY,
			argv + optind, static_cast<size_t>(argc - optind), false, false};
	morlib_sandbox_status status;
	if (morlib_sandbox_enable(&policy, &status)) {
		my_errorf("Failed to enable the sandbox");
		exit(STATUS_ERROR);
	}

	// Reused for every input; each one sets the decoder up afresh.
	lzma_stream strm = LZMA_STREAM_INIT;

	if (optind == argc) {
		uncompress(&strm, stdin, "(stdin)");
	} else {
		for (int i = optind; i < argc; ++i) {
			const char *name = argv[i];
			if (strcmp(name, "-") == 0) {
				uncompress(&strm, stdin, "(stdin)");
				continue;
			}

			FILE *file = fopen(name, "rb");
			if (file == nullptr) {
				my_errorf("%s: %s", name, strerror(errno));
				exit(STATUS_ERROR);
			}

			uncompress(&strm, file, name);
			fclose(file);
		}
	}

	morlib_exit(STATUS_OK, STATUS_ERROR, display_errors != 0);
}
