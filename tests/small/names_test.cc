// File names as hdrpeek, velkdec and alonedec print them: in the printable
// form, in report lines and in messages alike.

#include "fixtures.h"
#include "harness.h"
#include "odd_names.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintedNames, SmallProgramsPrintThePrintableForm)
{
	for (const vt::OddName &n : vt::odd_names()) {
		SCOPED_TRACE(n.what);
		vt::TempDir dir;
		vt::write_file(dir.file(n.name + ".lzma"), vt::lzma_alone("data"));
		// Twelve bytes: too short for a .lzma header, no container header.
		vt::write_file(dir.file(n.name), "twelve bytes");

		auto run = [&](const std::string &program, const std::string &file) {
			vt::Run r;
			r.program = vt::bin(program);
			r.argv0 = program;
			r.args = {file};
			r.cwd = dir.path();
			vt::use_ctype(r, n);
			return vt::run(r);
		};

		vt::Result res = run("hdrpeek", n.name + ".lzma");
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.out.rfind("\n" + n.human + ".lzma\nUncompressed size:", 0), 0u) << res.out;

		res = run("hdrpeek", n.name);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "hdrpeek: " + n.human + ": File is too small to be a .lzma file\n");

		res = run("velkdec", n.name);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "velkdec: " + n.human + ": File format not recognized\n");

		res = run("alonedec", n.name + ".missing");
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "alonedec: " + n.human + ".missing: No such file or directory\n");
	}
}

} // namespace
