// File names in everything velk prints: diagnostics, the file header, the
// plain progress summary, the list table and the --robot name line. Control
// characters, and for people bytes that are no character of the locale,
// are printed as "?"; the files themselves keep their names.

#include "fixtures.h"
#include "harness.h"
#include "odd_names.h"

#include <gtest/gtest.h>

namespace {

using vt::TempDir;

TEST(PrintedNames, VelkPrintsThePrintableForm)
{
	for (const vt::OddName &n : vt::odd_names()) {
		SCOPED_TRACE(n.what);
		TempDir dir;
		const std::string data = vt::text_data(3000);
		vt::write_file(dir.file(n.name), data);
		vt::write_file(dir.file(n.name + ".bad"), "not compressed");

		auto run = [&](std::vector<std::string> args) {
			vt::Run r = vt::velk_run(std::move(args), dir.path());
			vt::use_ctype(r, n);
			return vt::run(r);
		};

		vt::Result res = run({"-t", n.name + ".bad"});
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "velk: " + n.human + ".bad: File format not recognized\n");

		// Compressed under its own name, with the summary line for it.
		res = run({"-v", n.name});
		ASSERT_TRUE(res.exited(0)) << res.err;
		EXPECT_EQ(res.err.rfind(n.human + ": ", 0), 0u) << res.err;
		EXPECT_EQ(res.err.find('\n'), res.err.size() - 1) << res.err;
		EXPECT_EQ(vt::velk_decode(vt::read_file(dir.file(n.name + ".velk"))), data);
		EXPECT_FALSE(vt::file_exists(dir.file(n.name)));

		res = run({"-l", n.name + ".velk"});
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out.ends_with("  CRC64   " + n.human + ".velk\n")) << res.out;

		res = run({"-lv", n.name + ".velk"});
		EXPECT_EQ(res.out.rfind(n.human + ".velk (1/1)\n", 0), 0u) << res.out;

		res = run({"-l", "--robot", n.name + ".velk"});
		EXPECT_EQ(res.out.rfind("name\t" + n.robot + ".velk\nfile\t", 0), 0u) << res.out;
	}
}

} // namespace
