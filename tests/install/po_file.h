// A small reader of gettext PO files, enough for the template and the
// catalogs of this project: flags, msgid, msgid_plural, msgstr and
// msgstr[n], continued strings, and the escapes that xgettext writes.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace po {

struct Entry {
	std::string msgid;
	std::string msgid_plural;         // empty when the text has no plural
	std::vector<std::string> msgstr;  // one, or one per plural form
	bool fuzzy = false;
	bool c_format = false;
};

// Entries by msgid; the header (empty msgid) and obsolete entries are left
// out.
using Catalog = std::map<std::string, Entry>;

inline std::string unquote(const std::string &line, size_t from)
{
	std::string out;
	const size_t open = line.find('"', from);
	if (open == std::string::npos)
		return out;
	for (size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
		if (line[i] != '\\' || i + 1 == line.size()) {
			out += line[i];
			continue;
		}
		switch (line[++i]) {
		case 'n': out += '\n'; break;
		case 't': out += '\t'; break;
		case 'r': out += '\r'; break;
		case 'a': out += '\a'; break;
		default: out += line[i]; break;  // \" and \\ .
		}
	}
	return out;
}

inline Catalog parse(const std::string &text)
{
	Catalog cat;
	Entry cur;
	std::string *target = nullptr;
	// An entry is complete when a comment or the next msgid follows its
	// translation; the flags come in comments before the msgid.
	auto finish = [&] {
		if (!cur.msgstr.empty()) {
			if (!cur.msgid.empty())
				cat[cur.msgid] = cur;
			cur = Entry();
			target = nullptr;
		}
	};

	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line.rfind("#~", 0) == 0) {
			continue;
		} else if (line[0] == '#') {
			finish();
			if (line.rfind("#,", 0) == 0) {
				cur.fuzzy = line.find("fuzzy") != std::string::npos;
				cur.c_format = line.find(" c-format") != std::string::npos;
			}
		} else if (line.rfind("msgid_plural", 0) == 0) {
			cur.msgid_plural = unquote(line, 12);
			target = &cur.msgid_plural;
		} else if (line.rfind("msgid", 0) == 0) {
			finish();
			cur.msgid = unquote(line, 5);
			target = &cur.msgid;
		} else if (line.rfind("msgstr", 0) == 0) {
			cur.msgstr.push_back(unquote(line, 6));
			target = &cur.msgstr.back();
		} else if (line[0] == '"' && target != nullptr) {
			*target += unquote(line, 0);
		}
	}
	finish();
	return cat;
}

inline Catalog load(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return parse(ss.str());
}

// Display columns of a UTF-8 text without wide or combining characters:
// the number of characters.
inline size_t columns(const std::string &s)
{
	size_t n = 0;
	for (unsigned char c : s)
		n += (c & 0xC0) != 0x80;
	return n;
}

// Splits at newlines; a final newline gives no empty last line.
inline std::vector<std::string> lines(const std::string &s)
{
	std::vector<std::string> out;
	size_t start = 0;
	while (start < s.size()) {
		size_t nl = s.find('\n', start);
		if (nl == std::string::npos)
			nl = s.size();
		out.push_back(s.substr(start, nl - start));
		start = nl + 1;
	}
	return out;
}

} // namespace po
