#include "fixtures.h"
#include "harness.h"

#include <gtest/gtest.h>

// The build leaves every program and alias where the tests expect them.
TEST(Build, ProgramsAndAliasesExist)
{
	for (const char *name : {"velk", "unvelk", "velkcat", "lzma", "unlzma", "lzcat"})
		EXPECT_TRUE(vt::file_exists(vt::bin(name))) << name;
}

TEST(Fixtures, BlocksDecodeWithLiblzma)
{
	const std::string data = vt::text_data(100000);
	for (bool sizes : {true, false}) {
		bool ok = false;
		EXPECT_EQ(vt::velk_decode(vt::velk_blocks(data, 30000, LZMA_CHECK_CRC32, sizes), &ok), data);
		EXPECT_TRUE(ok);
	}
}
