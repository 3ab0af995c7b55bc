// Tables of decoding runs and what each must give: standard output,
// standard error and exit status.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace vt {

struct Outcome {
	const char *name;
	std::vector<std::string> args;
	std::string input;
	int status;
	std::string out;
	std::string err;
};

// Runs every case as run(args, input) and compares all three; short
// outputs are shown when they differ, long ones only by their size.
template <size_t N, typename RunFn>
void expect_outcomes(const Outcome (&cases)[N], RunFn run)
{
	for (const Outcome &c : cases) {
		SCOPED_TRACE(c.name);
		const Result r = run(c.args, c.input);
		EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.err;
		EXPECT_EQ(r.err, c.err);
		if (c.out.size() < 100)
			EXPECT_EQ(r.out, c.out);
		else
			EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes";
	}
}

// The same with vt::velk as the run.
template <size_t N>
void expect_outcomes(const Outcome (&cases)[N])
{
	expect_outcomes(cases, [](const std::vector<std::string> &args, const std::string &input) {
		return velk(args, input);
	});
}

} // namespace vt
