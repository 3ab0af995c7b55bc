// Destination names: the suffix appended when compressing, the one
// stripped (or turned into .tar) when decompressing, --suffix, and the
// names that are refused.

#include "fixtures.h"
#include "harness.h"

#include <algorithm>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using vt::TempDir;

const std::string data = "some data to name\n";

// What the source holds.
enum Content { PLAIN, VELK, LZMA, LZIP, RAW };

std::string make_content(Content c)
{
	switch (c) {
	case PLAIN:
		return data;
	case VELK:
		return vt::velk_stream(data);
	case LZMA:
		return vt::lzma_alone(data);
	case LZIP:
		return vt::lzip_member(data);
	case RAW: {
		lzma_options_lzma opt;
		lzma_lzma_preset(&opt, 6);
		const lzma_filter chain[] = {
			{LZMA_FILTER_LZMA2, &opt},
			{LZMA_VLI_UNKNOWN, nullptr},
		};
		return vt::raw_encode(data, chain);
	}
	}
	return "";
}

// The raw format without filter options uses a preset and says so.
const std::string raw_notes =
		"velk: Using a preset in raw mode is discouraged.\n"
		"velk: The exact options of the presets may vary between software versions.\n";

struct Case {
	std::vector<std::string> args;
	std::string name;
	Content content;
	std::string dest;    // expected new file; empty when none
	std::string err;     // exact standard error
	int status;
};

std::string describe(const Case &c)
{
	std::string s;
	for (const std::string &a : c.args)
		s += a + " ";
	return s + c.name;
}

// What the new file must hold: the data, or the data compressed in the
// format the options ask for.
void check_dest(const Case &c, const std::string &got)
{
	const bool compressing = c.args.empty() || c.args[0] != "-d";
	if (!compressing) {
		EXPECT_EQ(got, data);
		return;
	}
	auto has = [&](const char *arg) {
		return std::find(c.args.begin(), c.args.end(), arg) != c.args.end();
	};
	bool ok = false;
	const bool raw = has("--format=raw");
	if (raw)
		EXPECT_FALSE(got.empty());
	else if (has("--format=lzma") || has("--format=alone"))
		EXPECT_EQ(vt::alone_decode(got, &ok), data);
	else
		EXPECT_EQ(vt::velk_decode(got, &ok), data);
	EXPECT_TRUE(ok || raw);
}

void run_cases(const std::vector<Case> &cases)
{
	for (const Case &c : cases) {
		SCOPED_TRACE(describe(c));
		TempDir dir;
		mkdir(dir.file("sub").c_str(), 0755);
		vt::write_file(dir.file(c.name), make_content(c.content));
		vt::Run r = vt::velk_run(c.args, dir.path());
		r.args.push_back(c.name);
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(c.status)) << res.status << " " << res.err;
		EXPECT_EQ(res.err, c.err);
		if (!c.dest.empty()) {
			check_dest(c, vt::read_file(dir.file(c.dest)));
			EXPECT_FALSE(vt::file_exists(dir.file(c.name)));
		} else {
			// Skipped: the source stays and nothing new appears
			// beside it.
			EXPECT_TRUE(vt::file_exists(dir.file(c.name)));
			for (const char *s : {".velk", ".lzma", ".raw", ".vz"})
				EXPECT_FALSE(vt::file_exists(dir.file(c.name + s))) << s;
		}
	}
}

std::string unknown(const std::string &name)
{
	return "velk: " + name + ": Filename has an unknown suffix, skipping\n";
}

std::string already(const std::string &name, const std::string &suffix)
{
	return "velk: " + name + ": File already has `" + suffix + "' suffix, skipping\n";
}

std::string raw_needs_suffix(const std::string &name)
{
	return "velk: " + name + ": With --format=raw, --suffix=.SUF is required unless writing to stdout\n";
}

TEST(Suffix, Decompressing)
{
	run_cases({
		{{"-d"}, "a.velk", VELK, "a", "", 0},
		{{"-d"}, "a.tvelk", VELK, "a.tar", "", 0},
		{{"-d"}, "a.lzma", LZMA, "a", "", 0},
		{{"-d"}, "a.tlz", LZMA, "a.tar", "", 0},
		{{"-d"}, "a.lz", LZIP, "a", "", 0},
		{{"-d"}, "a.tlz", LZIP, "a.tar", "", 0},
		{{"-d", "--format=lzip"}, "a.lz", LZIP, "a", "", 0},
		{{"-d"}, "a.lz", VELK, "a", "", 0},
		{{"-d"}, ".lz", LZIP, "", unknown(".lz"), 2},
		{{"-d"}, "sub/a.velk", VELK, "sub/a", "", 0},
		// The name of the data does not have to match its format.
		{{"-d"}, "a.lzma", VELK, "a", "", 0},
		{{"-d", "--format=lzma"}, "a.velk", LZMA, "a", "", 0},
		{{"-d"}, ".velk", VELK, "", unknown(".velk"), 2},
		{{"-d"}, "sub/.velk", VELK, "", unknown("sub/.velk"), 2},
		{{"-d"}, "a.gz", VELK, "", unknown("a.gz"), 2},
		{{"-d"}, "a.VELK", VELK, "", unknown("a.VELK"), 2},
		{{"-d"}, "a", VELK, "", unknown("a"), 2},
		{{"-d", "--suffix=.gz"}, "a.gz", VELK, "a", "", 0},
		{{"-d", "-S", ".gz"}, "a.velk", VELK, "a", "", 0},
		// The known suffixes are tried before --suffix.
		{{"-d", "-S", ".lk"}, "a.velk", VELK, "a", "", 0},
		{{"-d", "--suffix=.gz"}, "sub/.gz", VELK, "", unknown("sub/.gz"), 2},
		{{"-d", "--format=raw"}, "a.raw", RAW, "", raw_notes + raw_needs_suffix("a.raw"), 1},
		{{"-d", "--format=raw", "--suffix=.raw"}, "a.raw", RAW, "a", raw_notes, 0},
		// Raw data has no suffix of its own: only --suffix is stripped.
		{{"-d", "--format=raw", "--suffix=.raw"}, "a.velk", RAW, "",
			raw_notes + unknown("a.velk"), 2},
	});
}

TEST(Suffix, Compressing)
{
	run_cases({
		{{}, "a", PLAIN, "a.velk", "", 0},
		{{}, "sub/a", PLAIN, "sub/a.velk", "", 0},
		{{"--format=lzma"}, "a", PLAIN, "a.lzma", "", 0},
		{{"--format=alone"}, "a", PLAIN, "a.lzma", "", 0},
		{{"--suffix=.vz"}, "a", PLAIN, "a.vz", "", 0},
		{{"--format=lzma", "-S", ".vz"}, "a", PLAIN, "a.vz", "", 0},
		{{"-S", ".x", "-S", ".vz"}, "a", PLAIN, "a.vz", "", 0},
		{{}, "a.velk", PLAIN, "", already("a.velk", ".velk"), 2},
		{{}, "a.tvelk", PLAIN, "", already("a.tvelk", ".tvelk"), 2},
		{{"--format=lzma"}, "a.lzma", PLAIN, "", already("a.lzma", ".lzma"), 2},
		{{"--format=lzma"}, "a.tlz", PLAIN, "", already("a.tlz", ".tlz"), 2},
		{{"--suffix=.vz"}, "a.vz", PLAIN, "", already("a.vz", ".vz"), 2},
		{{"--suffix=.vz"}, "a.velk", PLAIN, "", already("a.velk", ".velk"), 2},
		{{"--suffix=.lk"}, "a.velk", PLAIN, "", already("a.velk", ".velk"), 2},
		// Another format's suffix, another case, or a name that is only
		// the suffix: not compressed yet.
		{{}, "a.lzma", PLAIN, "a.lzma.velk", "", 0},
		{{}, "a.lz", PLAIN, "a.lz.velk", "", 0},
		{{"--format=lzma"}, "a.velk", PLAIN, "a.velk.lzma", "", 0},
		{{}, "a.VELK", PLAIN, "a.VELK.velk", "", 0},
		{{}, ".velk", PLAIN, ".velk.velk", "", 0},
		{{"--format=raw"}, "a", PLAIN, "", raw_notes + raw_needs_suffix("a"), 1},
		{{"--format=raw", "--suffix=.raw"}, "a", PLAIN, "a.raw", raw_notes, 0},
		{{"--format=raw", "--suffix=.raw"}, "a.raw", PLAIN, "", raw_notes + already("a.raw", ".raw"), 2},
	});
}

// Writing to standard output needs no name, so raw data needs no suffix.
TEST(Suffix, RawToStandardOutput)
{
	TempDir dir;
	vt::write_file(dir.file("a"), make_content(RAW));
	vt::Run r = vt::velk_run({"-dc", "--format=raw", dir.file("a")});
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(res.err, raw_notes);
	EXPECT_EQ(res.out, data);

	r.args = {"-c", "--format=raw", dir.file("a")};
	EXPECT_TRUE(vt::run(r).exited(0));
}

// A suffix that is empty or holds a directory separator stops the program
// before any file is touched.
TEST(Suffix, InvalidSuffixIsFatal)
{
	for (const std::string &suffix : {std::string(""), std::string("a/b"), std::string("/")}) {
		SCOPED_TRACE(suffix);
		TempDir dir;
		vt::write_file(dir.file("a"), data);
		vt::Run r = vt::velk_run({"--suffix=" + suffix, "a"}, dir.path());
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "velk: " + suffix + ": Invalid filename suffix\n");
		EXPECT_EQ(vt::read_file(dir.file("a")), data);
		EXPECT_FALSE(vt::file_exists(dir.file("a.velk")));
	}
}

} // namespace
