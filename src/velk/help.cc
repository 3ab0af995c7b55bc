// Help and version texts.

#include "help.h"

#include <cstdio>
#include <lzma.h>

#include "message.h"
#include "morlib.h"
#include "package.h"

// The version in liblzma's decimal encoding: 5.0.4, stable.
static constexpr uint32_t velk_version_number = 50000042;

// Prints the versions of the program and of liblzma, then exits. The liblzma values come from
// calls into the library, so they describe the one in use at run time, which may differ from the
// headers this was built with. Neither form goes through the message catalog, so the output is the
// same in every locale.
void message_version(bool robot)
{
	// The robot form gives one NAME=number pair per line. In the decimal encoding the last digit
	// is the stability, the three before it the patch level, the next three the minor version and
	// the rest the major one: 50000042 splits into 5, 000, 004 and 2. Later versions therefore
	// compare as larger integers. The other form joins the package macros into the format string
	// itself, so they must be string literals without a percent sign.
	if (robot)
		printf("VELK_VERSION=%u\nLIBLZMA_VERSION=%u\n",
				velk_version_number, lzma_version_number());
	else
		printf("velk (" PACKAGE_NAME ") " PACKAGE_VERSION "\n"
				"liblzma %s\n", lzma_version_string());

	// The results of the print calls above are not looked at here; the end of the program is left
	// to this call, which gets STATUS_ERROR as its second status and false as its last argument at
	// silent verbosity.
	morlib_exit(STATUS_OK, STATUS_ERROR, message_verbosity_get() != VERB_SILENT);
}

// Tells which of the two help texts a block belongs to. HELP_BOTH avoids keeping two copies of a
// shared block; a block whose wording differs between the texts is entered once as HELP_SHORT and
// once as HELP_LONG, as the lines for -h and -H are.
enum help_scope { HELP_SHORT, HELP_LONG, HELP_BOTH };

// One piece of the help text, the unit that is chosen and translated as a whole. The order of the
// blocks in the table is the order on the screen, so a new option goes where it should appear.
struct help_block {
	help_scope scope;
	// Holds the untranslated text. N_ only marks it for extraction, since a constant table cannot
	// call the catalog; the lookup happens when the block is printed. Changing a text therefore
	// also changes its key in the catalog, and an old translation no longer matches.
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
	{ HELP_LONG, N_(
"      --range=START[,LENGTH]\n"
"                      decompress only LENGTH bytes from uncompressed offset\n"
"                      START (to the end without LENGTH)") },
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
"      --memlimit-mt-decompress=LIMIT\n"
"  -M, --memlimit=LIMIT\n"
"                      set memory usage limit for compression, decompression,\n"
"                      threaded decompression, or all of these; LIMIT is in\n"
"                      bytes, % of RAM, or 0 for defaults") },
	{ HELP_LONG, N_(
"      --no-adjust     if compression settings exceed the memory usage limit,\n"
"                      give an error instead of adjusting the settings downwards") },
	{ HELP_LONG, N_(
"  -T, --threads=NUM   use at most NUM threads; set to 0 to use as many threads\n"
"                      as there are processor cores; the default is 1 when\n"
"                      compressing and 0 when decompressing\n"
"      --block-size=SIZE\n"
"                      start a new .velk block after every SIZE bytes of input;\n"
"                      use this to set the block size for threaded compression\n"
"      --block-list=BLOCKS\n"
"                      start a new .velk block after the given comma-separated\n"
"                      sizes of input; N:SIZE compresses that block with filter\n"
"                      chain N (1-9 as set below, 0 the default chain)\n"
"      --flush-timeout=TIMEOUT\n"
"                      when compressing, if TIMEOUT milliseconds have passed\n"
"                      since the last flush and reading more input would wait,\n"
"                      make all input so far decodable from the output") },
	{ HELP_LONG, N_("\n Custom filter chain for compression "
			"(alternative for using presets):") },
	{ HELP_LONG, N_(
"\n"
"  --filters=FILTERS   set the filter chain in liblzma's filter-string syntax;\n"
"                      --filters-help shows the syntax and the filters\n"
"  --filters1=FILTERS ... --filters9=FILTERS\n"
"                      set the filter chains 1 to 9 for the block list, in the\n"
"                      same syntax\n"
"  --filters-help      display the filter-string syntax and exit") },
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

// Prints the usage line, the blocks of the chosen text and the two addresses, then exits. Both
// help texts come from the same table in one pass, so options they share cannot drift apart in
// order or wording.
void message_help(bool long_help)
{
	// A translation has to keep the %s, which takes the program name. The text ends with an empty
	// line of its own because printf, unlike the puts below, adds no newline.
	printf(_("Usage: %s [OPTION]... [FILE]...\n"
			"Compress or decompress FILEs in the .velk format.\n"
			"\n"), morlib_progname);

	// Names the one scope to leave out, so HELP_BOTH needs no test: it never equals skip. With
	// long_help set, HELP_SHORT is dropped and the long and shared blocks remain; without it,
	// HELP_LONG is dropped.
	const help_scope skip = long_help ? HELP_SHORT : HELP_LONG;
	// As puts ends each block with a newline, a block that ends in one itself leaves an empty line
	// after it, and one that starts with a newline leaves an empty line before it. The heading "
	// Operation mode:\n" is thus set off from its options, and the last block from the addresses.
	for (const help_block &block : help_blocks) {
		// In the short help this passes over the section headings as well, since they are
		// HELP_LONG, and the listing starts directly with -z.
		if (block.scope == skip)
			continue;

		// The empty string is never looked up: the catalog would give
		// its header.
		puts(block.text[0] == '\0' ? "" : _(block.text));
	}

	// The address is an argument and not part of the translated text, so it can change without
	// touching the translations.
	printf(_("Report bugs to <%s> (in English or Finnish).\n"),
			PACKAGE_BUGREPORT);
	// Both arguments are strings, so a translation that swaps them without numbered conversions
	// would print the address as the name.
	printf(_("%s home page: <%s>\n"), PACKAGE_NAME, PACKAGE_URL);

	// Asking for help counts as success, hence STATUS_OK.
	morlib_exit(STATUS_OK, STATUS_ERROR, message_verbosity_get() != VERB_SILENT);
}
