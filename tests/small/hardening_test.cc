// The hardened build, as readelf sees the programs: bound at load time with
// read-only relocations, position-independent, no executable stack, stack
// protector and fortified calls linked in, wherever this build applies them;
// and none of them loads the C++ runtime.

#include "harness.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string readelf(const std::string &option, const std::string &program)
{
	vt::Run r;
	r.program = VELK_TEST_READELF;
	r.args = {option, "-W", program};
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	return res.out;
}

bool has_line(const std::string &text, const std::string &a, const std::string &b)
{
	for (size_t pos = 0, end; pos < text.size(); pos = end + 1) {
		end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		const std::string line = text.substr(pos, end - pos);
		if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
			return true;
	}
	return false;
}

// A fortified call: __printf_chk, __memcpy_chk, ...
bool has_fortified_call(const std::string &symbols)
{
	for (size_t pos = symbols.find(" __"); pos != std::string::npos;
			pos = symbols.find(" __", pos + 1)) {
		const size_t end = symbols.find_first_of(" @\n", pos + 1);
		const std::string name = symbols.substr(pos + 1, end - pos - 1);
		if (name.size() > 6 && name.compare(name.size() - 4, 4, "_chk") == 0
				&& name != "__stack_chk_fail")
			return true;
	}
	return false;
}

TEST(Hardening, ProgramsCarryTheHardeningOfTheBuild)
{
	if (!VELK_TEST_HARDEN)
		GTEST_SKIP() << "built with VELK_HARDEN off";
	for (const char *name : {"velk", "hdrpeek", "velkdec", "alonedec"}) {
		SCOPED_TRACE(name);
		const std::string program = vt::bin(name);
		const std::string dynamic = readelf("--dynamic", program);
		const std::string segments = readelf("--segments", program);
		const std::string symbols = readelf("--dyn-syms", program);

		if (VELK_TEST_RELRO_NOW) {
			EXPECT_TRUE(has_line(dynamic, "(FLAGS)", "BIND_NOW")) << dynamic;
			EXPECT_TRUE(has_line(segments, "GNU_RELRO", "")) << segments;
		}
		if (VELK_TEST_PIE) {
			EXPECT_TRUE(has_line(segments, "Elf file type is DYN", "")) << segments;
			EXPECT_TRUE(has_line(dynamic, "(FLAGS_1)", "PIE")) << dynamic;
		}
		if (VELK_TEST_NOEXECSTACK) {
			EXPECT_TRUE(has_line(segments, "GNU_STACK", " RW ")) << segments;
			EXPECT_FALSE(has_line(segments, "GNU_STACK", " RWE ")) << segments;
		}
		if (VELK_TEST_STACK_PROTECTOR) {
			EXPECT_TRUE(has_line(symbols, "UND", " __stack_chk_fail")) << symbols;
		}
		if (VELK_TEST_FORTIFY) {
			EXPECT_TRUE(has_fortified_call(symbols)) << symbols;
		}
	}
}

// Built without exceptions, the programs need neither libstdc++ nor
// libgcc_s, whose loading would cost every run more than the rest of its
// start-up.
TEST(Hardening, ProgramsNeedNoCppRuntime)
{
	if (VELK_TEST_SANITIZE)
		GTEST_SKIP() << "the sanitizer runtimes bring the C++ runtime";
	for (const char *name : {"velk", "hdrpeek", "velkdec", "alonedec"}) {
		SCOPED_TRACE(name);
		const std::string dynamic = readelf("--dynamic", vt::bin(name));
		EXPECT_TRUE(has_line(dynamic, "(NEEDED)", "[libc.so")) << dynamic;
		EXPECT_FALSE(has_line(dynamic, "(NEEDED)", "[libstdc++")) << dynamic;
		EXPECT_FALSE(has_line(dynamic, "(NEEDED)", "[libgcc_s")) << dynamic;
	}
}

} // namespace
