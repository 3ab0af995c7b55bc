// Which catalog a program found: velk (or a link to it) and hdrpeek are run
// on a file that is not compressed, and the reason they give is compared
// with the English text and with its translation in a catalog.
#pragma once

#include "harness.h"
#include "po_file.h"

#include <string>
#include <vector>

namespace probe {

inline bool is_hdrpeek(const std::string &program)
{
	return program.ends_with("/hdrpeek");
}

// The untranslated reason that program gives.
inline std::string english(const std::string &program)
{
	return is_hdrpeek(program) ? "Not a .lzma file" : "File format not recognized";
}

// The reason in the catalog po/CODE.po of the sources.
inline std::string translated(const std::string &program, const std::string &code)
{
	const po::Catalog cat = po::load(std::string(VELK_TEST_SOURCE_DIR) + "/po/" + code + ".po");
	const auto it = cat.find(english(program));
	return it == cat.end() || it->second.msgstr.empty() ? "" : it->second.msgstr[0];
}

// The reason that program (a full path) gives with LC_ALL=locale and, when
// language is not empty, LANGUAGE=language.
inline std::string reason(const std::string &program, const std::string &locale,
		const std::string &language = "")
{
	vt::TempDir dir;
	// 0xFF is neither the container's magic nor a .lzma properties byte.
	vt::write_file(dir.file("f"), "\xff not compressed\n");
	vt::Run r;
	r.program = program;
	r.argv0 = "p";
	r.args = is_hdrpeek(program) ? std::vector<std::string>{"f"}
			: std::vector<std::string>{"-t", "f"};
	r.cwd = dir.path();
	r.env["LC_ALL"] = locale;
	if (!language.empty())
		r.env["LANGUAGE"] = language;
	const vt::Result res = vt::run(r);
	const std::string head = "p: f: ";
	if (!res.exited(1) || !res.err.starts_with(head) || !res.err.ends_with("\n"))
		return "unexpected outcome: " + res.err;
	return res.err.substr(head.size(), res.err.size() - head.size() - 1);
}

} // namespace probe
