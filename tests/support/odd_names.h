// File names that a terminal or a line-based reader would misread, with the
// forms in which the programs print them: for people, and in --robot lines.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace vt {

struct OddName {
	const char *what;
	std::string name;
	const char *ctype;     // LC_CTYPE of the run; null: the harness's C locale
	std::string human;
	std::string robot;
};

inline const std::vector<OddName> &odd_names()
{
	static const std::vector<OddName> names = {
		{"escape sequence", "a\x1b[31mred", nullptr, "a?[31mred", "a?[31mred"},
		{"newline", "two\nlines", nullptr, "two?lines", "two?lines"},
		{"tab", "tab\there", nullptr, "tab?here", "tab?here"},
		{"DEL", "del\x7f", nullptr, "del?", "del?"},
		{"invalid UTF-8, UTF-8 locale", "bad\xff", "en_US.UTF-8", "bad?", "bad\xff"},
		{"valid UTF-8, UTF-8 locale", "Gr\xc3\xb6\xc3\x9f" "e", "en_US.UTF-8",
			"Gr\xc3\xb6\xc3\x9f" "e", "Gr\xc3\xb6\xc3\x9f" "e"},
		{"valid UTF-8, C locale", "Gr\xc3\xb6\xc3\x9f" "e", nullptr,
			"Gr????e", "Gr\xc3\xb6\xc3\x9f" "e"},
	};
	return names;
}

// Gives the run the name's character set.
inline void use_ctype(Run &r, const OddName &n)
{
	if (n.ctype != nullptr)
		format_locale(r, n.ctype);
}

} // namespace vt
