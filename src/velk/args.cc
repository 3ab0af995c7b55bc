/*
 * Turns the program's name, two environment variables and the command line into the Settings of
 * the run. args_parse applies them from weakest to strongest: parse_program_name picks defaults,
 * parse_environment cuts a variable into words, and parse_real scans those words or the real
 * arguments, so a later plain setting replaces an earlier one. Combinations are checked after the
 * last source, because a later option can still change the mode or format. The scans share
 * getopt's global optind, which is reset between sources and finally marks where the file names
 * begin.
 */
#include "args.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string_view>

#include <lzma.h>

#include "blocklist.h"
#include "chain.h"
#include "filterstr.h"
#include "hardware.h"
#include "help.h"
#include "message.h"
#include "morlib.h"
#include "options.h"
#include "suffix.h"
#include "util.h"

// Codes of the long options that have no short form; all lie above the
// range of characters.
enum {
	// Counting starts at INT_MIN, so the codes are negative: they cannot collide with the
	// characters handled in the same switch, and they stay far from the -1 with which getopt_long
	// ends a scan.
	OPT_X86 = INT_MIN,
	OPT_POWERPC,
	OPT_IA64,
	OPT_ARM,
	OPT_ARMTHUMB,
	OPT_SPARC,
	OPT_ARM64,
	OPT_DELTA,
	OPT_LZMA1,
	OPT_LZMA2,
	OPT_NO_SPARSE,
	OPT_NO_SYNC,
	OPT_FILES,
	OPT_FILES0,
	OPT_SINGLE_STREAM,
	OPT_RANGE,
	OPT_IGNORE_CHECK,
	OPT_MEM_COMPRESS,
	OPT_MEM_DECOMPRESS,
	OPT_NO_ADJUST,
	OPT_BLOCK_SIZE,
	OPT_BLOCK_LIST,
	OPT_FLUSH_TIMEOUT,
	OPT_MEM_MT_DECOMPRESS,
	OPT_FILTERS,
	OPT_FILTERS1,   // ... to OPT_FILTERS1 + 8 for --filters9
	// Nine consecutive codes let parse_real compute the chain number by subtraction. The explicit
	// value also moves the next code past the range; without it OPT_FILTERS_HELP would equal
	// OPT_FILTERS1 + 1 and clash with --filters2.
	OPT_FILTERS9 = OPT_FILTERS1 + 8,
	OPT_FILTERS_HELP,
	OPT_INFO_MEMORY,
	OPT_ROBOT,
};

// The last code is the largest, so testing it covers the whole enumeration. A code added after it
// would escape the test.
static_assert(OPT_ROBOT < 0, "long-only option codes must not be characters");

// A colon marks a required argument. There is no leading plus or minus sign, so GNU getopt by
// default moves file names behind the options, which args_parse relies on when it takes the names
// from optind on.
static const char short_opts[] = "cC:defF:hHlkM:qQrS:tT:vVz0123456789";

// With a null flag getopt_long returns the last field, so synonyms share one code and one case in
// parse_real. An optional argument is recognised only in the form --name=value: "--files list"
// leaves optarg null, reads the list from standard input and treats "list" as a file name.
static const struct option long_opts[] = {
	// Operation mode
	{ "compress",     no_argument,       nullptr, 'z' },
	{ "decompress",   no_argument,       nullptr, 'd' },
	{ "uncompress",   no_argument,       nullptr, 'd' },
	{ "test",         no_argument,       nullptr, 't' },
	{ "list",         no_argument,       nullptr, 'l' },

	// Operation modifiers
	{ "keep",         no_argument,       nullptr, 'k' },
	{ "force",        no_argument,       nullptr, 'f' },
	{ "stdout",       no_argument,       nullptr, 'c' },
	{ "to-stdout",    no_argument,       nullptr, 'c' },
	{ "no-sparse",    no_argument,       nullptr, OPT_NO_SPARSE },
	{ "no-sync",      no_argument,       nullptr, OPT_NO_SYNC },
	{ "suffix",       required_argument, nullptr, 'S' },
	{ "files",        optional_argument, nullptr, OPT_FILES },
	{ "files0",       optional_argument, nullptr, OPT_FILES0 },
	{ "single-stream", no_argument,      nullptr, OPT_SINGLE_STREAM },
	{ "range",        required_argument, nullptr, OPT_RANGE },

	// Basic compression settings
	{ "format",       required_argument, nullptr, 'F' },
	{ "check",        required_argument, nullptr, 'C' },
	{ "ignore-check", no_argument,       nullptr, OPT_IGNORE_CHECK },
	{ "memlimit-compress",   required_argument, nullptr, OPT_MEM_COMPRESS },
	{ "memlimit-decompress", required_argument, nullptr, OPT_MEM_DECOMPRESS },
	{ "memlimit-mt-decompress", required_argument, nullptr,
			OPT_MEM_MT_DECOMPRESS },
	{ "memlimit",     required_argument, nullptr, 'M' },
	{ "memory",       required_argument, nullptr, 'M' },
	{ "no-adjust",    no_argument,       nullptr, OPT_NO_ADJUST },
	{ "threads",      required_argument, nullptr, 'T' },
	{ "block-size",   required_argument, nullptr, OPT_BLOCK_SIZE },
	{ "block-list",   required_argument, nullptr, OPT_BLOCK_LIST },
	{ "flush-timeout", required_argument, nullptr, OPT_FLUSH_TIMEOUT },

	{ "extreme",      no_argument,       nullptr, 'e' },
	{ "fast",         no_argument,       nullptr, '0' },
	{ "best",         no_argument,       nullptr, '9' },

	// Filters
	{ "filters",      required_argument, nullptr, OPT_FILTERS },
	{ "filters1",     required_argument, nullptr, OPT_FILTERS1 },
	{ "filters2",     required_argument, nullptr, OPT_FILTERS1 + 1 },
	{ "filters3",     required_argument, nullptr, OPT_FILTERS1 + 2 },
	{ "filters4",     required_argument, nullptr, OPT_FILTERS1 + 3 },
	{ "filters5",     required_argument, nullptr, OPT_FILTERS1 + 4 },
	{ "filters6",     required_argument, nullptr, OPT_FILTERS1 + 5 },
	{ "filters7",     required_argument, nullptr, OPT_FILTERS1 + 6 },
	{ "filters8",     required_argument, nullptr, OPT_FILTERS1 + 7 },
	{ "filters9",     required_argument, nullptr, OPT_FILTERS9 },
	{ "filters-help", no_argument,       nullptr, OPT_FILTERS_HELP },
	{ "lzma1",        optional_argument, nullptr, OPT_LZMA1 },
	{ "lzma2",        optional_argument, nullptr, OPT_LZMA2 },
	{ "x86",          optional_argument, nullptr, OPT_X86 },
	{ "powerpc",      optional_argument, nullptr, OPT_POWERPC },
	{ "ia64",         optional_argument, nullptr, OPT_IA64 },
	{ "arm",          optional_argument, nullptr, OPT_ARM },
	{ "armthumb",     optional_argument, nullptr, OPT_ARMTHUMB },
	{ "sparc",        optional_argument, nullptr, OPT_SPARC },
	{ "arm64",        optional_argument, nullptr, OPT_ARM64 },
	{ "delta",        optional_argument, nullptr, OPT_DELTA },

	// Other options
	{ "quiet",        no_argument,       nullptr, 'q' },
	{ "verbose",      no_argument,       nullptr, 'v' },
	{ "no-warn",      no_argument,       nullptr, 'Q' },
	{ "robot",        no_argument,       nullptr, OPT_ROBOT },
	{ "info-memory",  no_argument,       nullptr, OPT_INFO_MEMORY },
	{ "help",         no_argument,       nullptr, 'h' },
	{ "long-help",    no_argument,       nullptr, 'H' },
	{ "version",      no_argument,       nullptr, 'V' },

	{ nullptr,        0,                 nullptr, 0 },
};

struct format_name {
	std::string_view name;
	file_format format;
};

// Two names may map to one format, as "lzma" and "alone" do.
static constexpr format_name format_names[] = {
	{ "auto",  FMT_AUTO },
	{ "velk",  FMT_VELK },
	{ "lzma",  FMT_LZMA },
	{ "alone", FMT_LZMA },
	{ "raw",   FMT_RAW },
	{ "lzip",  FMT_LZIP },
};

struct check_name {
	std::string_view name;
	lzma_check check;
};

static constexpr check_name check_names[] = {
	{ "none",   LZMA_CHECK_NONE },
	{ "crc32",  LZMA_CHECK_CRC32 },
	{ "crc64",  LZMA_CHECK_CRC64 },
	{ "sha256", LZMA_CHECK_SHA256 },
};

// The names argument of a run without names and without a name list.
static char stdin_name[] = "-";
// Ends with a null pointer like argv, which it replaces in args_parse. It is static because the
// settings keep a pointer to it after parsing.
static char *stdin_names[] = { stdin_name, nullptr };

static void set_format(Settings &s, const char *name)
{
	// The comparison with the string_view covers the whole name and respects case, so neither "lz"
	// nor "LZMA" matches.
	for (const format_name &f : format_names)
		if (f.name == name) {
			s.format = f.format;
			return;
		}

	message_fatal(_("%s: Unknown file format type"), name);
}

static void set_check(filter_chain &chain, const char *name)
{
	for (const check_name &c : check_names)
		if (c.name == name) {
			// A known check that this liblzma was built without leaves the loop and ends in the
			// same error as an unknown name.
			if (!lzma_check_is_supported(c.check))
				break;

			coder_set_check(chain, c.check);
			return;
		}

	message_fatal(_("%s: Unsupported integrity check type"), name);
}

// --files and --files0: the list comes from the named file, or from
// standard input when no name is given.
static void set_name_list(arg_list &list, const char *file,
		bool nul_delim)
{
	// Only --files sets the delimiter; --files0 keeps the one already in the list settings.
	if (!nul_delim)
		list.list_delim = '\n';

	// The rule spans all sources: a list named in VELK_OPT makes a second one on the command line
	// an error, not an override.
	if (list.list_name != nullptr)
		message_fatal("%s", _("Only one file can be specified with "
				"`--files' or `--files0'."));

	if (file == nullptr) {
		list.list_name = stdin_filename;
		list.list_stream = stdin;
		return;
	}

	// The value may live in an environment copy that is freed later.
	list.list_name = xstrdup(file);
	// Opened while options are still being scanned, so an unreadable list ends the run before any
	// named file is processed. Binary mode goes with null-delimited names.
	list.list_stream = fopen(file, nul_delim ? "rb" : "r");
	if (list.list_stream == nullptr)
		message_fatal(_("%s: %s"), file, strerror(errno));
}

// Which limits a memory option sets.
enum memlimit_target {
	// Single bits, so that --memlimit can set all three limits in one call.
	MEM_COMPRESS = 1,
	MEM_DECOMPRESS = 2,
	MEM_MT_DECOMPRESS = 4,
};

// Accepts either a number or a percentage from 1 to 100. The two names let str_to_uint64 tell the
// forms apart in its messages. The value is modified in place, so it must be writable, as optarg
// is here.
static void parse_memlimit(const char *option_name, const char *percent_name,
		char *value, unsigned targets)
{
	const size_t len = strlen(value);
	// The length test keeps an empty value from being indexed at -1.
	const bool percent = len > 0 && value[len - 1] == '%';
	uint64_t limit;

	if (percent) {
		// "50%" becomes "50" and is stored as limit 50 with percent set; the hardware functions
		// get that flag along with the number.
		value[len - 1] = '\0';
		limit = str_to_uint64(percent_name, value, 1, 100);
	} else {
		limit = str_to_uint64(option_name, value, 0, UINT64_MAX);
	}

	// Skipped when only the multithreaded limit is wanted, so that --memlimit-mt-decompress leaves
	// the other two alone.
	if (targets & (MEM_COMPRESS | MEM_DECOMPRESS))
		hardware_memlimit_set(limit, targets & MEM_COMPRESS,
				targets & MEM_DECOMPRESS, percent);
	if (targets & MEM_MT_DECOMPRESS)
		hardware_memlimit_mt_set(limit, percent);
}

// --range=START[,LENGTH]; the last one given wins.
static void set_range(range_request &range, char *value)
{
	// Cutting at the first comma turns "100,50" into start 100 and length 50. A second comma stays
	// in the length text and goes to str_to_uint64 with it.
	char *const comma = strchr(value, ',');
	if (comma != nullptr)
		*comma = '\0';

	range.given = true;
	range.start = str_to_uint64("range", value, 0, UINT64_MAX);
	// Without a comma the length is UINT64_MAX, which stands for everything from start on. Both
	// fields are written each time, so no length survives from an earlier --range.
	range.length = comma == nullptr ? UINT64_MAX
			: str_to_uint64("range", comma + 1, 0, UINT64_MAX);
}

// Scans one source and applies its options to s in the order given. It does not look at words that
// are not options: optind is left at the first of them, for args_parse to use or parse_environment
// to discard.
static void parse_real(Settings &s, int argc, char **argv)
{
	int c;
	while ((c = getopt_long(argc, argv, short_opts, long_opts, nullptr))
			!= -1) {
		switch (c) {
		case '0': case '1': case '2': case '3': case '4':
		case '5': case '6': case '7': case '8': case '9':
			// --fast and --best arrive here too, as '0' and '9'.
			coder_set_preset(s.chain, static_cast<uint32_t>(c - '0'));
			break;

		case 'z':
			s.mode = OP_COMPRESS;
			break;

		case 'd':
			s.mode = OP_DECOMPRESS;
			break;

		case 't':
			s.mode = OP_TEST;
			break;

		case 'l':
			s.mode = OP_LIST;
			break;

		case 'k':
			s.keep_original = true;
			break;

		case 'f':
			s.force = true;
			break;

		case 'c':
			s.to_stdout = true;
			break;

		case OPT_NO_SPARSE:
			s.sparse = false;
			break;

		case OPT_NO_SYNC:
			s.sync = false;
			break;

		case 'S':
			suffix_set(s, optarg);
			break;

		case OPT_FILES:
			set_name_list(s.names, optarg, false);
			break;

		case OPT_FILES0:
			set_name_list(s.names, optarg, true);
			break;

		case 'F':
			set_format(s, optarg);
			break;

		case 'C':
			set_check(s.chain, optarg);
			break;

		case OPT_SINGLE_STREAM:
			s.single_stream = true;
			break;

		case OPT_RANGE:
			set_range(s.range, optarg);
			break;

		case OPT_IGNORE_CHECK:
			s.ignore_check = true;
			break;

		case OPT_MEM_COMPRESS:
			parse_memlimit("memlimit-compress", "memlimit-compress%",
					optarg, MEM_COMPRESS);
			break;

		case OPT_MEM_DECOMPRESS:
			parse_memlimit("memlimit-decompress",
					"memlimit-decompress%",
					optarg, MEM_DECOMPRESS);
			break;

		case OPT_MEM_MT_DECOMPRESS:
			parse_memlimit("memlimit-mt-decompress",
					"memlimit-mt-decompress%",
					optarg, MEM_MT_DECOMPRESS);
			break;

		case 'M':
			parse_memlimit("memlimit", "memlimit%", optarg,
					MEM_COMPRESS | MEM_DECOMPRESS
					| MEM_MT_DECOMPRESS);
			break;

		case OPT_NO_ADJUST:
			s.auto_adjust = false;
			break;

		case 'T':
			// The upper bound makes the cast to 32 bits lossless; 0 is accepted and passed on.
			hardware_threads_option(static_cast<uint32_t>(
					str_to_uint64("threads", optarg,
						0, UINT32_MAX)));
			break;

		case OPT_BLOCK_SIZE:
			// Zero is refused here, unlike in --block-list, where a final 0 has a meaning.
			coder_set_block_size(s.chain, str_to_uint64("block-size", optarg,
					1, coder_block_size_max));
			break;

		case OPT_BLOCK_LIST:
			blocklist_parse(s.chain, optarg);
			break;

		case OPT_FLUSH_TIMEOUT:
			s.flush_timeout = str_to_uint64("flush-timeout", optarg,
					0, UINT64_MAX);
			break;

		case 'e':
			coder_set_extreme(s.chain);
			break;

		case OPT_FILTERS: {
			// One element more than filters_max leaves room for the terminating entry that liblzma
			// expects at the end of a filter array.
			lzma_filter filters[filters_max + 1];
			filterstr_parse(filters, 0, optarg);
			coder_set_filters(s.chain, filters);
			break;
		}

		case OPT_FILTERS1: case OPT_FILTERS1 + 1: case OPT_FILTERS1 + 2:
		case OPT_FILTERS1 + 3: case OPT_FILTERS1 + 4:
		case OPT_FILTERS1 + 5: case OPT_FILTERS1 + 6:
		case OPT_FILTERS1 + 7: case OPT_FILTERS9: {
			// --filters3 has the code OPT_FILTERS1 + 2, which gives number 3. Plain --filters
			// passes 0 to filterstr_parse instead, and the numbers 1 to 9 are those that a
			// --block-list entry can name before its colon.
			const unsigned number = static_cast<unsigned>(
					c - OPT_FILTERS1) + 1;
			lzma_filter filters[filters_max + 1];
			filterstr_parse(filters, number, optarg);
			coder_set_block_chain(s.chain, number, filters);
			break;
		}

		case OPT_FILTERS_HELP:
			filterstr_help();

		case OPT_LZMA1:
			coder_add_filter(s.chain, LZMA_FILTER_LZMA1, options_lzma(optarg));
			break;

		case OPT_LZMA2:
			coder_add_filter(s.chain, LZMA_FILTER_LZMA2, options_lzma(optarg));
			break;

		case OPT_X86:
			coder_add_filter(s.chain, LZMA_FILTER_X86, options_bcj(optarg));
			break;

		case OPT_POWERPC:
			coder_add_filter(s.chain, LZMA_FILTER_POWERPC, options_bcj(optarg));
			break;

		case OPT_IA64:
			coder_add_filter(s.chain, LZMA_FILTER_IA64, options_bcj(optarg));
			break;

		case OPT_ARM:
			coder_add_filter(s.chain, LZMA_FILTER_ARM, options_bcj(optarg));
			break;

		case OPT_ARMTHUMB:
			coder_add_filter(s.chain, LZMA_FILTER_ARMTHUMB,
					options_bcj(optarg));
			break;

		case OPT_SPARC:
			coder_add_filter(s.chain, LZMA_FILTER_SPARC, options_bcj(optarg));
			break;

		case OPT_ARM64:
			coder_add_filter(s.chain, LZMA_FILTER_ARM64, options_arm64(optarg));
			break;

		case OPT_DELTA:
			coder_add_filter(s.chain, LZMA_FILTER_DELTA, options_delta(optarg));
			break;

		case 'q':
			message_verbosity_decrease();
			break;

		case 'v':
			message_verbosity_increase();
			break;

		case 'Q':
			s.no_warn = true;
			break;

		case OPT_ROBOT:
			// Numbers for scripts never carry a locale's marks.
			s.robot = true;
			setlocale(LC_NUMERIC, "C");
			break;

		// Uses the robot flag as it stands at this point, so --robot has to come earlier on the
		// command line or in one of the variables. The same holds for --version.
		case OPT_INFO_MEMORY:
			hardware_memlimit_show(s.robot);

		case 'h':
			message_help(false);

		case 'H':
			message_help(true);

		case 'V':
			message_version(s.robot);

		default:
			// An unknown option or a missing argument, which the
			// scanner has reported, or -r, which has no action.
			message_try_help();
			morlib_exit(STATUS_ERROR, STATUS_ERROR, false);
		}
	}
}

// The variable's value is split at white space only: quotes and
// backslashes are ordinary characters. Words that are not options are
// ignored, since only the command line names files.
static void parse_environment(Settings &s, char *program_name,
		const char *var_name)
{
	// An unset variable returns before optind is touched; an empty one runs through the code below
	// with the program name as its only word.
	const char *value = getenv(var_name);
	if (value == nullptr)
		return;

	// The copy is needed because the words are cut in place, and writing into the string from
	// getenv would change the environment itself.
	char *env = xstrdup(value);

	// Keeps the count within the int that parse_real takes and the byte size of the array below
	// from overflowing.
	constexpr size_t max_words = static_cast<size_t>(INT_MAX)
			< SIZE_MAX / sizeof(char *)
			? static_cast<size_t>(INT_MAX) : SIZE_MAX / sizeof(char *);
	// Starts at 1 for the program name, which getopt_long skips as argv[0]. For " -k  -9" the
	// count ends at 3.
	size_t count = 1;
	bool prev_was_space = true;
	for (const char *p = env; *p != '\0'; ++p) {
		// The cast matters for bytes above 127, which may be negative as char, and isspace is
		// undefined for such values.
		const bool space = isspace(static_cast<unsigned char>(*p));
		if (!space && prev_was_space) {
			++count;
			if (count == max_words)
				message_fatal(_("The environment variable %s "
						"contains too many arguments"),
						var_name);
		}

		prev_was_space = space;
	}

	// One slot more than count holds the null pointer that ends an argument vector.
	char **words = static_cast<char **>(
			xrealloc(nullptr, (count + 1) * sizeof(char *)));
	words[0] = program_name;
	words[count] = nullptr;

	// The second pass must use the same word rule as the first, so that it fills exactly the slots
	// 1 to count - 1. Each space becomes the terminator of the word before it.
	size_t i = 1;
	prev_was_space = true;
	for (char *p = env; *p != '\0'; ++p) {
		if (isspace(static_cast<unsigned char>(*p))) {
			*p = '\0';
			prev_was_space = true;
		} else if (prev_was_space) {
			words[i++] = p;
			prev_was_space = false;
		}
	}

	// The position that optind reaches is not used, which is how words that are not options drop
	// out.
	parse_real(s, static_cast<int>(count), words);

	// The next source is scanned from its start.
	optind = 0;

	// During the scan optarg pointed into env, so a value that must outlive this call needs its
	// own copy, as set_name_list makes.
	free(words);
	free(env);
}

// The name under which the program was started sets the default mode and
// format; the first matching name wins.
static void parse_program_name(Settings &s, const char *argv0)
{
	// Only the last path component counts, so a directory called "lzma" does not change the
	// format.
	const char *slash = strrchr(argv0, '/');
	const char *name = slash != nullptr ? slash + 1 : argv0;

	// The names are searched as substrings, so a prefix or suffix around them does no harm. Order
	// matters where one contains another: "unlzma" also contains "lzma" and would only get the
	// format, not the mode, if that were tested first.
	if (strstr(name, "velkcat") != nullptr) {
		s.mode = OP_DECOMPRESS;
		s.to_stdout = true;
	} else if (strstr(name, "unvelk") != nullptr) {
		s.mode = OP_DECOMPRESS;
	} else if (strstr(name, "lzcat") != nullptr) {
		s.format = FMT_LZMA;
		s.mode = OP_DECOMPRESS;
		s.to_stdout = true;
	} else if (strstr(name, "unlzma") != nullptr) {
		s.format = FMT_LZMA;
		s.mode = OP_DECOMPRESS;
	} else if (strstr(name, "lzma") != nullptr) {
		s.format = FMT_LZMA;
	}
}

void args_parse(Settings &s, int argc, char **argv)
{
	// Runs first so that options can override it: -z undoes the decompression mode implied by
	// "unvelk".
	parse_program_name(s, argv[0]);

	parse_environment(s, argv[0], "VELK_DEFAULTS");
	parse_environment(s, argv[0], "VELK_OPT");
	parse_real(s, argc, argv);

	// Tested before to_stdout is forced below, so it reflects what was asked for. A program name
	// containing "velkcat" satisfies both conditions without further options.
	if (s.range.given && (s.mode != OP_DECOMPRESS || !s.to_stdout))
		message_fatal("%s", _("--range works only when decompressing "
				"to standard output"));

	// Testing never creates or removes files, and output to standard
	// output never removes the source.
	if (s.to_stdout || s.mode == OP_TEST) {
		s.keep_original = true;
		s.to_stdout = true;
	}

	// Must come before the checks below, which compare with FMT_VELK and would otherwise treat a
	// default compression run as another format. When not compressing, FMT_AUTO stays.
	if (s.mode == OP_COMPRESS && s.format == FMT_AUTO)
		s.format = FMT_VELK;

	// liblzma reads lzip files but cannot write them.
	if (s.mode == OP_COMPRESS && s.format == FMT_LZIP)
		message_fatal("%s", _("Compression of lzip files (.lz) "
				"is not supported"));

	// The blocks of a list exist only in compressed .velk output.
	if (s.chain.block_count != 0
			&& (s.mode != OP_COMPRESS || s.format != FMT_VELK)) {
		message_warning("%s", _("--block-list is ignored unless "
				"compressing to the .velk format"));
		// Dropping the list makes block_count zero, so blocklist_start then yields a single
		// unlimited block. This happens before the compression settings are completed.
		coder_set_block_list(s.chain, nullptr, 0);
	}

	// The raw decoder needs the same chain as the encoder.
	if (s.mode == OP_COMPRESS || s.format == FMT_RAW)
		coder_set_compression_settings(s);

	// LZMA1 cannot flush, nor can the BCJ filters without the end of a
	// block, which raw data does not have.
	if (s.flush_timeout != 0 && s.mode == OP_COMPRESS
			&& (s.format == FMT_LZMA || (s.format == FMT_RAW
				&& coder_chain_has_bcj(s.chain)))) {
		// The BCJ test needs the completed chain, so this check has to follow
		// coder_set_compression_settings.
		message_warning("%s", _("--flush-timeout is ignored unless "
				"compressing to the .velk format or to the raw "
				"format without BCJ filters"));
		s.flush_timeout = 0;
	}

	// Standard input is the default only when neither names nor a list were given. With a list
	// alone, the other branch stores a count of zero; with both, the names and the list are kept
	// side by side.
	if (optind == argc && s.names.list_name == nullptr) {
		s.names.names = stdin_names;
		s.names.name_count = 1;
	} else {
		// Points into argv without copying, so argv must stay unchanged while the names are in
		// use.
		s.names.names = argv + optind;
		s.names.name_count = static_cast<size_t>(argc - optind);
	}
}
