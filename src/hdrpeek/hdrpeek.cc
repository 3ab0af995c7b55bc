// hdrpeek: prints the values stored in the 13-byte header of .lzma files.

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <libintl.h>
#include <lzma.h>

#include "morlib.h"
#include "package.h"
#include "sandbox.h"

#define _(msgid) gettext(msgid)

namespace {

constexpr size_t header_size = 13;
constexpr uint64_t mib = 1048576;

[[noreturn]] void help(void)
{
	printf(_("Usage: %s [--help] [--version] [FILE]...\n"
			"Show information stored in the .lzma file header"),
			morlib_progname);
	fputs(_("\nWith no FILE, or when FILE is -, read standard input.\n"),
			stdout);
	fputs("\n", stdout);
	printf(_("Report bugs to <%s> (in English or Finnish).\n"),
			PACKAGE_BUGREPORT);
	printf(_("%s home page: <%s>\n"), PACKAGE_NAME, PACKAGE_URL);
	morlib_exit(STATUS_OK, STATUS_ERROR, true);
}

[[noreturn]] void version(void)
{
	puts("hdrpeek (" PACKAGE_NAME ") " PACKAGE_VERSION);
	morlib_exit(STATUS_OK, STATUS_ERROR, true);
}

// Only --help and --version exist; getopt_long complains about anything else.
void parse_options(int argc, char **argv)
{
	static const option long_opts[] = {
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0},
	};

	int c;
	while ((c = getopt_long(argc, argv, "", long_opts, nullptr)) != -1) {
		switch (c) {
		case 'h':
			help();
		case 'V':
			version();
		default:
			exit(STATUS_ERROR);
		}
	}
}

// Integer part of the base-2 logarithm; 0 for 0 and 1.
uint32_t my_log2(uint32_t n)
{
	uint32_t e = 0;
	while (n > 1) {
		n >>= 1;
		++e;
	}
	return e;
}

// The exact dictionary size: "2^k" for a power of two, else the number.
void print_dict_bytes(uint32_t n)
{
	if (n != 0 && (n & (n - 1)) == 0)
		printf("2^%u", my_log2(n));
	else
		printf("%u", n);
}

// Nearest MiB, halves rounded up. Kept free of overflow so that sizes close
// to 2^64 do not wrap around to a small number.
uint64_t round_to_mib(uint64_t n)
{
	return n / mib + (n % mib >= mib / 2 ? 1 : 0);
}

uint64_t read64le(const uint8_t *buf)
{
	uint64_t n = 0;
	for (int i = 7; i >= 0; --i)
		n = (n << 8) | buf[i];
	return n;
}

void print_report(const lzma_options_lzma *opt, uint64_t size)
{
	fputs("Uncompressed size:             ", stdout);
	if (size == UINT64_MAX)
		fputs("Unknown", stdout);
	else
		printf("%llu MB (%llu bytes)",
				static_cast<unsigned long long>(round_to_mib(size)),
				static_cast<unsigned long long>(size));

	printf("\nDictionary size:               %u MB (",
			static_cast<unsigned>(round_to_mib(opt->dict_size)));
	print_dict_bytes(opt->dict_size);
	printf(" bytes)\n"
			"Literal context bits (lc):     %u\n"
			"Literal pos bits (lp):         %u\n"
			"Number of pos bits (pb):       %u\n",
			opt->lc, opt->lp, opt->pb);
}

// One diagnostic line on standard error, names in printable form.
__attribute__((format(printf, 1, 2)))
void error_line(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	morlib_verror(fmt, ap);
	va_end(ap);
}

// Inspects the header at the start of stream; true after a failure, which
// has been reported.
bool hdrpeek(const char *name, FILE *stream)
{
	uint8_t buf[header_size];
	if (fread(buf, 1, header_size, stream) != header_size) {
		const char *reason = ferror(stream) ? strerror(errno)
				: _("File is too small to be a .lzma file");
		error_line("%s: %s", name, reason);
		return true;
	}

	lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
	switch (lzma_properties_decode(&filter, nullptr, buf, 5)) {
	case LZMA_OK:
		break;
	case LZMA_OPTIONS_ERROR:
		error_line("%s: %s", name, _("Not a .lzma file"));
		return true;
	case LZMA_MEM_ERROR:
		error_line("%s", strerror(ENOMEM));
		exit(STATUS_ERROR);
	default:
		error_line("%s", _("Internal error (bug)"));
		exit(STATUS_ERROR);
	}

	if (stream != stdin) {
		morlib_fputs_printable(name, stdout, true);
		putchar('\n');
	}

	print_report(static_cast<const lzma_options_lzma *>(filter.options),
			read64le(buf + 5));
	free(filter.options);
	return false;
}

} // namespace

int main(int argc, char **argv)
{
	morlib_progname_init(argv);
	setlocale(LC_ALL, "");
	morlib_bindtextdomain("velk", VELK_LOCALEDIR);
	textdomain("velk");

	parse_options(argc, argv);

	// Nothing but the named files is read from here on; the catalogs go
	// in first.
	morlib_sandbox_preload();
	const morlib_sandbox_policy policy = {MORLIB_SANDBOX_READ_ONLY,
			argv + optind, static_cast<size_t>(argc - optind), false, false};
	morlib_sandbox_status status;
	if (morlib_sandbox_enable(&policy, &status)) {
		error_line("%s", _("Failed to enable the sandbox"));
		exit(STATUS_ERROR);
	}

	bool failed = false;
	if (optind == argc) {
		failed = hdrpeek("(stdin)", stdin);
	} else {
		// One empty line first; each named file's report ends with one.
		fputs("\n", stdout);
		for (int i = optind; i < argc; ++i) {
			const char *name = argv[i];
			if (strcmp(name, "-") == 0) {
				failed |= hdrpeek("(stdin)", stdin);
				continue;
			}

			FILE *file = fopen(name, "r");
			if (file == nullptr) {
				error_line("%s: %s", name, strerror(errno));
				failed = true;
				continue;
			}

			failed |= hdrpeek(name, file);
			fputs("\n", stdout);
			fclose(file);
		}
	}

	morlib_exit(failed ? STATUS_ERROR : STATUS_OK, STATUS_ERROR, true);
}
