// The bash completion: bash loads completion/velk.bash, runs the function
// registered for a command line's program as readline would, and the test
// compares the words offered, in a directory of files with every suffix.
#include "harness.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

const std::string script = std::string(VELK_TEST_SOURCE_DIR) + "/completion/velk.bash";
const std::string default_breaks = " \t\n\"'@><=;|&(:";

// Sources the script, sets the variables bash gives a completion function
// for the line with the cursor at its end, calls the function registered
// for the line's program and prints the replies, one a line.
const char driver[] = R"(
source "$1" || exit 1
COMP_WORDBREAKS=$2
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
registered=$(complete -p "${COMP_WORDS[0]##*/}") || exit 1
fn=${registered#*-F }
fn=${fn%% *}
"$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

class Completion : public ::testing::Test {
protected:
	vt::TempDir dir;

	void SetUp() override
	{
		for (const char *f : {"a.txt", "b.velk", "c.tvelk", "d.lzma", "e.tlz", "f.lz",
				"g.gz", "h.raw", ".velk", "sub/i.velk", "sub/j.txt"}) {
			if (std::string(f).starts_with("sub/"))
				mkdir(dir.file("sub").c_str(), 0755);
			vt::write_file(dir.file(f), "");
		}
	}

	// The words offered for line, sorted.
	std::set<std::string> offered(const std::string &line,
			const std::string &breaks = default_breaks)
	{
		vt::Run r;
		r.program = VELK_TEST_BASH;
		r.args = {"--norc", "--noprofile", "-c", driver, "bash", script, breaks, line};
		r.cwd = dir.path();
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << line << ": " << res.err;
		EXPECT_EQ(res.err, "") << line;
		std::set<std::string> words;
		std::istringstream in(res.out);
		for (std::string w; std::getline(in, w);)
			if (!w.empty())
				words.insert(w);
		return words;
	}
};

using Words = std::set<std::string>;
const Words any_file = {"a.txt", "b.velk", "c.tvelk", "d.lzma", "e.tlz", "f.lz", "g.gz",
	"h.raw", ".velk", "sub"};
const Words compressed = {"b.velk", "c.tvelk", "d.lzma", "e.tlz", "f.lz", "sub"};
const Words velk_files = {"b.velk", "c.tvelk", "sub"};
const Words lzma_files = {"d.lzma", "e.tlz", "sub"};

} // namespace

// Compressing offers every file; decompressing, testing and listing offer
// directories and the suffixes of the format in use (all that velk
// decompresses when it detects the format), and a --suffix given earlier.
TEST_F(Completion, FileNamesFollowTheMode)
{
	Words with_gz = compressed;
	with_gz.insert("g.gz");
	const struct {
		std::string line;
		Words words;
	} cases[] = {
		{"velk ", any_file},
		{"velk -k ", any_file},
		{"lzma ", any_file},
		{"unvelk -z ", any_file},
		{"velk -d ", compressed},
		{"velk -t ", compressed},
		{"velk --decomp ", compressed},
		{"velk -kd ", compressed},
		{"velk -d -z ", any_file},
		{"unvelk ", compressed},
		{"velkcat ", compressed},
		{"/usr/local/bin/unvelk ", compressed},
		{"velk -l ", velk_files},
		{"unlzma ", lzma_files},
		{"lzcat ", lzma_files},
		{"velk -d --format=lzma ", lzma_files},
		{"velk -dF alone ", lzma_files},
		{"velkcat -F velk ", velk_files},
		{"velk -d --format=lzip ", {"f.lz", "sub"}},
		{"velk -d --suffix=.gz ", with_gz},
		{"velk -dS .gz ", with_gz},
		{"velk -d -S.gz ", with_gz},
		{"velk -d --format=raw --suffix=.raw ", {"h.raw", "sub"}},
		{"velk -d sub/", {"sub/i.velk"}},
		{"velk -d -- ", compressed},
		{"velk -d b", {"b.velk"}},
		{"hdrpeek ", lzma_files},
		{"velkdec ", velk_files},
		{"alonedec -q ", lzma_files},
	};
	for (const auto &c : cases)
		EXPECT_EQ(offered(c.line), c.words) << '"' << c.line << '"';
}

// Option names and the values after "=" (or in the next word): readline
// replaces the text after the last word-break character, so with bash's
// default breaks only the value is offered, without them the whole word.
TEST_F(Completion, OptionsAndTheirValues)
{
	const std::string no_equals = " \t\n\"'><;|&(:";
	const struct {
		std::string line, breaks;
		Words words;
	} cases[] = {
		{"velk --form", default_breaks, {"--format="}},
		{"velk --de", default_breaks, {"--decompress", "--delta"}},
		{"velk --format=", default_breaks, {"auto", "velk", "lzma", "alone", "lzip", "raw"}},
		{"velk --format=l", default_breaks, {"lzma", "lzip"}},
		{"velk --format=l", no_equals, {"--format=lzma", "--format=lzip"}},
		{"velk -F ", default_breaks, {"auto", "velk", "lzma", "alone", "lzip", "raw"}},
		{"velk --format r", default_breaks, {"raw"}},
		{"velk -kFl", default_breaks, {"-kFlzma", "-kFlzip"}},
		{"velk --check=", default_breaks, {"none", "crc32", "crc64", "sha256"}},
		{"velk -C c", default_breaks, {"crc32", "crc64"}},
		{"velk --lzma2=", default_breaks,
			{"preset=", "dict=", "lc=", "lp=", "pb=", "mode=", "nice=", "mf=", "depth="}},
		{"velk --lzma1=preset=6,l", default_breaks, {"6,lc=", "6,lp="}},
		{"velk --lzma1=preset=6,l", no_equals, {"--lzma1=preset=6,lc=", "--lzma1=preset=6,lp="}},
		{"velk --lzma2=mode=", default_breaks, {"fast", "normal"}},
		{"velk --lzma2=dict=8MiB,mf=bt", default_breaks, {"bt2", "bt3", "bt4"}},
		{"velk --lzma2=mf=h", no_equals, {"--lzma2=mf=hc3", "--lzma2=mf=hc4"}},
		{"velk --x86=", default_breaks, {"start="}},
		{"velk --arm64=s", default_breaks, {"start="}},
		{"velk --delta=", default_breaks, {"dist="}},
		{"velk --files=sub/", default_breaks, {"sub/i.velk", "sub/j.txt"}},
		{"velk --memlimit=", default_breaks, {}},
		{"velk -S ", default_breaks, {}},
		{"velk -- --", default_breaks, {}},
		{"hdrpeek -", default_breaks, {"--help", "--version"}},
		{"velkdec --q", default_breaks, {"--quiet"}},
		{"alonedec -", default_breaks, {"-c", "-d", "-k", "-q", "-Q", "-h", "-V", "--stdout",
			"--to-stdout", "--decompress", "--uncompress", "--keep", "--quiet", "--no-warn",
			"--help", "--version"}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(offered(c.line, c.breaks), c.words) << '"' << c.line << '"';
}

// Every option of the help texts is offered, with "=" where it needs a
// value, except those the help calls unsupported.
TEST_F(Completion, OffersEveryOptionOfTheHelp)
{
	const struct {
		std::string program, help_option, line;
	} programs[] = {
		{"velk", "--long-help", "velk -"},
		{"hdrpeek", "--help", "hdrpeek -"},
		{"velkdec", "--help", "velkdec -"},
	};
	const std::regex option("(^|[ ,\\[])(--?[a-zA-Z0-9][-a-z0-9]*)(=)?");
	for (const auto &p : programs) {
		if ((p.program == "hdrpeek" && !VELK_TEST_HAVE_HDRPEEK)
				|| (p.program == "velkdec" && !VELK_TEST_HAVE_SMALL))
			continue;
		vt::Run r;
		r.program = vt::bin(p.program);
		r.args = {p.help_option};
		const vt::Result help = vt::run(r);
		ASSERT_TRUE(help.exited(0)) << p.program << ": " << help.err;
		// An option that only fails (velkdec's -M) is not worth offering.
		const std::string text = std::regex_replace(help.out,
				std::regex(".*\\(not supported\\).*\n"), "");
		const Words words = offered(p.line);
		size_t seen = 0;
		for (std::sregex_iterator it(text.begin(), text.end(), option), end;
				it != end; ++it) {
			const std::string name = (*it)[2];
			if (name == "-" || name.starts_with("---"))
				continue;
			++seen;
			const std::string word = name + ((*it)[3].matched ? "=" : "");
			EXPECT_TRUE(words.count(word)) << word << " of " << p.program << " is not offered";
		}
		EXPECT_GT(seen, 0u) << p.program;
	}
}
