// The help and version texts, byte for byte, and their exit status when
// standard output fails.

#include "harness.h"

#include <lzma.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vt::velk_run;

// Runs velk with its help and version options and compares what it prints with texts held here in
// full. The expected help is built in two parts: a usage line made from the program name, then a
// constant body that ends in the shared address lines. Table-driven tests run each argument list
// through the harness and check exit status, standard output and standard error. The last test
// sends standard output somewhere that cannot take it and checks the message and the status
// instead of the text.
std::string usage(const std::string &progname)
{
	return "Usage: " + progname + " [OPTION]... [FILE]...\n"
			"Compress or decompress FILEs in the .velk format.\n\n";
}

// Must stay above the two help texts. Strings at namespace scope in one source file are built in
// order of definition, so a help text defined earlier would append a string that is not yet
// constructed.
const std::string addresses =
R"(Report bugs to <velk-bugs@velk-utils.org> (in English or Finnish).
VELK Utils home page: <https://velk-utils.org/>
)";

// After the usage line: no headings, no gaps between the options.
const std::string short_help =
R"(  -z, --compress      force compression
  -d, --decompress    force decompression
  -t, --test          test compressed file integrity
  -l, --list          list information about .velk files
  -k, --keep          keep (don't delete) input files
  -f, --force         force overwrite of output file and (de)compress links
  -c, --stdout        write to standard output and don't delete input files
  -0 ... -9           compression preset; default is 6; take compressor *and*
                      decompressor memory usage into account before using 7-9!
  -e, --extreme       try to improve compression ratio by using more CPU time;
                      does not affect decompressor memory requirements
  -q, --quiet         suppress warnings; specify twice to suppress errors too
  -v, --verbose       be verbose; specify twice for even more verbose
  -h, --help          display this short help and exit
  -H, --long-help     display the long help (lists also the advanced options)
  -V, --version       display the version number and exit

With no FILE, or when FILE is -, read standard input.

)" + addresses;

// The body of the long help, again without the usage line. The raw string starts right after its
// opening parenthesis, so there is no leading newline, and each space and line break inside is
// part of the comparison. Parentheses may appear freely, but one closing directly before a double
// quote would end the literal. The lines for -h and -H are worded differently from those in the
// short help, because each text calls itself "this", so the option lists cannot simply be shared.
const std::string long_help =
R"(Mandatory arguments to long options are mandatory for short options too.

 Operation mode:

  -z, --compress      force compression
  -d, --decompress    force decompression
  -t, --test          test compressed file integrity
  -l, --list          list information about .velk files

 Operation modifiers:

  -k, --keep          keep (don't delete) input files
  -f, --force         force overwrite of output file and (de)compress links
  -c, --stdout        write to standard output and don't delete input files
      --no-sparse     do not create sparse files when decompressing
      --no-sync       do not synchronize the output file to the storage device
                      before removing the input file
  -S, --suffix=.SUF   use the suffix `.SUF' on compressed files
      --files[=FILE]  read filenames to process from FILE; if FILE is
                      omitted, filenames are read from the standard input;
                      filenames must be terminated with the newline character
      --files0[=FILE] like --files but use the null character as terminator
      --single-stream decompress only the first stream, and silently
                      ignore possible remaining input data
      --range=START[,LENGTH]
                      decompress only LENGTH bytes from uncompressed offset
                      START (to the end without LENGTH)

 Basic file format and compression options:

  -F, --format=FMT    file format to encode or decode; possible values are
                      `auto' (default), `velk', `lzma', `lzip', and `raw'
  -C, --check=CHECK   integrity check type: `none' (use with caution),
                      `crc32', `crc64' (default), or `sha256'
      --ignore-check  don't verify the integrity check when decompressing
  -0 ... -9           compression preset; default is 6; take compressor *and*
                      decompressor memory usage into account before using 7-9!
  -e, --extreme       try to improve compression ratio by using more CPU time;
                      does not affect decompressor memory requirements
      --memlimit-compress=LIMIT
      --memlimit-decompress=LIMIT
      --memlimit-mt-decompress=LIMIT
  -M, --memlimit=LIMIT
                      set memory usage limit for compression, decompression,
                      threaded decompression, or all of these; LIMIT is in
                      bytes, % of RAM, or 0 for defaults
      --no-adjust     if compression settings exceed the memory usage limit,
                      give an error instead of adjusting the settings downwards
  -T, --threads=NUM   use at most NUM threads; set to 0 to use as many threads
                      as there are processor cores; the default is 1 when
                      compressing and 0 when decompressing
      --block-size=SIZE
                      start a new .velk block after every SIZE bytes of input;
                      use this to set the block size for threaded compression
      --block-list=BLOCKS
                      start a new .velk block after the given comma-separated
                      sizes of input; N:SIZE compresses that block with filter
                      chain N (1-9 as set below, 0 the default chain)
      --flush-timeout=TIMEOUT
                      when compressing, if TIMEOUT milliseconds have passed
                      since the last flush and reading more input would wait,
                      make all input so far decodable from the output

 Custom filter chain for compression (alternative for using presets):

  --filters=FILTERS   set the filter chain in liblzma's filter-string syntax;
                      --filters-help shows the syntax and the filters
  --filters1=FILTERS ... --filters9=FILTERS
                      set the filter chains 1 to 9 for the block list, in the
                      same syntax
  --filters-help      display the filter-string syntax and exit

  --lzma1[=OPTS]      LZMA1 or LZMA2; OPTS is a comma-separated list of zero or
  --lzma2[=OPTS]      more of the following options (valid values; default):
                        preset=PRE reset options to a preset (0-9[e])
                        dict=NUM   dictionary size (4KiB - 1536MiB; 8MiB)
                        lc=NUM     number of literal context bits (0-4; 3)
                        lp=NUM     number of literal position bits (0-4; 0)
                        pb=NUM     number of position bits (0-4; 2)
                        mode=MODE  compression mode (fast, normal; normal)
                        nice=NUM   nice length of a match (2-273; 64)
                        mf=NAME    match finder (hc3, hc4, bt2, bt3, bt4; bt4)
                        depth=NUM  maximum search depth; 0=automatic (default)

  --x86[=OPTS]        x86 BCJ filter (32-bit and 64-bit)
  --powerpc[=OPTS]    PowerPC BCJ filter (big endian only)
  --ia64[=OPTS]       IA-64 (Itanium) BCJ filter
  --arm[=OPTS]        ARM BCJ filter (little endian only)
  --armthumb[=OPTS]   ARM-Thumb BCJ filter (little endian only)
  --arm64[=OPTS]      ARM64 BCJ filter
  --sparc[=OPTS]      SPARC BCJ filter
                      Valid OPTS for all BCJ filters:
                        start=NUM  start offset for conversions (default=0)

  --delta[=OPTS]      Delta filter; valid OPTS (valid values; default):
                        dist=NUM   distance between bytes being subtracted
                                   from each other (1-256; 1)

 Other options:

  -q, --quiet         suppress warnings; specify twice to suppress errors too
  -v, --verbose       be verbose; specify twice for even more verbose
  -Q, --no-warn       make warnings not affect the exit status
      --robot         use machine-parsable messages (useful for scripts)

      --info-memory   display the total amount of RAM and the currently active
                      memory usage limits, and exit
  -h, --help          display the short help (lists only the basic options)
  -H, --long-help     display this long help and exit
  -V, --version       display the version number and exit

With no FILE, or when FILE is -, read standard input.

)" + addresses;

// An option is added or reworded in both the program and the constants above, or this test fails.
// The last two rows pin the rule that the first help option wins: -h before -H gives the short
// text, and an unknown option after -H causes no error.
TEST(Help, TextsByteForByte)
{
	// The text is held by reference, so a row must name a string that outlives the table. The
	// namespace constants do; a temporary would not.
	struct Case { std::vector<std::string> args; const std::string &text; };
	const std::vector<Case> cases = {
		{{"-h"}, short_help},
		{{"--help"}, short_help},
		{{"-H"}, long_help},
		{{"--long-help"}, long_help},
		// Printed as soon as the option is met: later ones are not read.
		{{"-h", "-H"}, short_help},
		{{"-H", "--no-such-option"}, long_help},
	};
	for (const Case &c : cases) {
		// Names both arguments when there are two, so the row "-h -H" can be told from plain "-h"
		// in a failure message.
		SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
		const vt::Result res = vt::run(velk_run(c.args));
		EXPECT_TRUE(res.exited(0));
		EXPECT_EQ(res.out, usage("velk") + c.text);
		EXPECT_EQ(res.err, "");
	}
}

// The name is printed exactly as passed in argv[0], with no directory removed and no fixed name
// put in its place.
TEST(Help, UsageLineShowsTheNameAsInvoked)
{
	for (const std::string &argv0 : {vt::bin("velk"), std::string("unvelk")}) {
		vt::Run r = velk_run({"-h"});
		// Replaced after the run is built, so the arguments stay the same and only the name
		// changes.
		r.argv0 = argv0;
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0));
		// Cuts the output after its first newline, which is kept. Without any newline, find gives
		// npos, adding 1 wraps to 0, and the empty string then fails the comparison.
		EXPECT_EQ(res.out.substr(0, res.out.find('\n') + 1),
				"Usage: " + argv0 + " [OPTION]... [FILE]...\n");
	}
}

TEST(Version, HumanAndRobotForms)
{
	// The liblzma version is asked of the library this test runs with, not written out, so velk
	// must be using the same one for the texts to agree.
	const std::string human = std::string("velk (VELK Utils) 5.0.4\nliblzma ")
			+ lzma_version_string() + "\n";
	// The velk numbers here and in the human form are literals and have to be changed together
	// when the program's version changes.
	const std::string robot = "VELK_VERSION=50000042\nLIBLZMA_VERSION="
			+ std::to_string(lzma_version_number()) + "\n";
	// Refers to the two local strings above, which therefore have to be declared before the table.
	struct Case { std::vector<std::string> args; const std::string &text; };
	const std::vector<Case> cases = {
		{{"--version"}, human},
		{{"-V"}, human},
		{{"--robot", "--version"}, robot},
		// --version ends the program before --robot is seen.
		{{"--version", "--robot"}, human},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args[0]);
		const vt::Result res = vt::run(velk_run(c.args));
		EXPECT_TRUE(res.exited(0));
		EXPECT_EQ(res.out, c.text);
		EXPECT_EQ(res.err, "");
	}
}

// Losing the output has to give exit status 1 even when nothing is reported. A single -q still
// leaves the message, since it is an error and not a warning; two, written apart or as -qq,
// silence it.
TEST(Help, FailedStandardOutputIsAnError)
{
	// Writes to /dev/full fail with ENOSPC, whose system text ends this message. The closed
	// descriptor gives EBADF instead, so those rows spell out their own text.
	const std::string full = "velk: Writing to standard output failed: "
			"No space left on device\n";
	struct Case {
		std::vector<std::string> args;
		bool closed;        // descriptor 1 closed instead of /dev/full
		// Held by value, unlike the texts in the tables above, because some rows build it from a
		// literal on the spot.
		std::string err;
	};
	const std::vector<Case> cases = {
		{{"-h"}, false, full},
		{{"-H"}, false, full},
		{{"--version"}, false, full},
		{{"--robot", "--version"}, false, full},
		{{"-q", "-h"}, false, full},
		{{"-q", "-q", "-h"}, false, ""},
		{{"-qq", "--version"}, false, ""},
		{{"-h"}, true, "velk: Writing to standard output failed: "
			"Bad file descriptor\n"},
		{{"-q", "-q", "-h"}, true, ""},
	};
	for (const Case &c : cases) {
		// The last argument is the one that prints, and the count tells the -h rows apart: "-q -q
		// -h" on the full device reads "-h full after 2 options".
		SCOPED_TRACE(c.args.back() + (c.closed ? " closed" : " full")
				+ " after " + std::to_string(c.args.size() - 1) + " options");
		vt::Run r = velk_run(c.args);
		if (c.closed)
			r.close_fds = {1};
		else
			r.stdout_file = "/dev/full";
		const vt::Result res = vt::run(r);
		// Checked for the silent rows too, where the status is the only sign of failure.
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, c.err);
	}
}

} // namespace
