// What an install of this project puts below its prefix, what a directory
// tree holds, and which paths a traced install wrote to.
#pragma once

#include "harness.h"

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace layout {

namespace fs = std::filesystem;

// Installed files by path relative to the prefix: the target of a symbolic
// link, or "" for a regular file.
using Tree = std::map<std::string, std::string>;

// The languages of the catalogs: one for each po/LANG.po.
inline std::vector<std::string> languages()
{
	std::vector<std::string> out;
	for (const auto &e : fs::directory_iterator(std::string(VELK_TEST_SOURCE_DIR) + "/po"))
		if (e.path().extension() == ".po")
			out.push_back(e.path().stem().string());
	return out;
}

// Everything an install of this build writes, below a prefix whose catalog
// directory is localedir (relative to the prefix).
inline Tree expected(const std::string &localedir = VELK_TEST_INSTALL_LOCALEDIR)
{
	Tree t;
	t["bin/velk"] = "";
	if (VELK_TEST_HAVE_HDRPEEK)
		t["bin/hdrpeek"] = "";
	if (VELK_TEST_HAVE_SMALL)
		t["bin/velkdec"] = t["bin/alonedec"] = "";
	for (const char *alias : {"unvelk", "velkcat", "lzma", "unlzma", "lzcat"})
		t[std::string("bin/") + alias] = "velk";

	const std::string man = "share/man/man1/";
	t[man + "velk.1"] = t[man + "hdrpeek.1"] = t[man + "velkdec.1"] = "";
	for (const char *alias : {"unvelk", "velkcat", "lzma", "unlzma", "lzcat"})
		t[man + alias + ".1"] = "velk.1";
	t[man + "alonedec.1"] = "velkdec.1";

	for (const std::string &lang : languages())
		t[localedir + "/" + lang + "/LC_MESSAGES/velk.mo"] = "";

	const std::string completions = "share/bash-completion/completions/";
	t[completions + "velk"] = "";
	for (const char *name : {"unvelk", "velkcat", "lzma", "unlzma", "lzcat", "hdrpeek",
			"velkdec", "alonedec"})
		t[completions + name] = "velk";
	return t;
}

// The same paths below dir (relative to the root of a tree listing).
inline Tree under(const std::string &dir, const Tree &t)
{
	Tree out;
	for (const auto &[path, target] : t)
		out[dir + "/" + path] = target;
	return out;
}

// Every file and link below root, directories left out.
inline Tree list(const std::string &root)
{
	Tree t;
	if (!fs::exists(root))
		return t;
	for (const auto &e : fs::recursive_directory_iterator(root)) {
		if (e.is_directory() && !e.is_symlink())
			continue;
		const std::string rel = e.path().lexically_relative(root).string();
		t[rel] = e.is_symlink() ? fs::read_symlink(e.path()).string() : "";
	}
	return t;
}

inline bool below(const std::string &path, const std::string &dir)
{
	return path == dir || path.rfind(dir + "/", 0) == 0;
}

// The paths that the system calls in an strace log (-f -y -s with the calls
// of trace_calls) created, changed or removed. A relative path counts from
// the directory strace shows for its descriptor, or from cwd. Failed mkdir
// calls on existing directories are the install finding its way down and
// change nothing.
inline const char trace_calls[] =
	"trace=open,openat,creat,mkdir,mkdirat,symlink,symlinkat,link,linkat,"
	"rename,renameat,renameat2,unlink,unlinkat,rmdir,chmod,fchmodat,chown,"
	"lchown,fchownat,utimensat,truncate";

inline std::vector<std::string> written_paths(const std::string &log, const std::string &cwd)
{
	static const std::regex call("^(?:\\d+ +)?([a-z0-9_]+)\\((.*)$");
	static const std::regex dirfd("^(?:AT_FDCWD|\\d+)<(.*)>$");
	std::vector<std::string> out;
	std::istringstream in(log);
	std::string line;
	while (std::getline(in, line)) {
		std::smatch m;
		if (!std::regex_match(line, m, call))
			continue;
		const std::string name = m[1], rest = m[2];

		// Top-level arguments: split at commas outside quotes and brackets.
		std::vector<std::string> args;
		std::vector<bool> quoted;
		std::string cur, text;
		bool in_string = false, was_string = false;
		int depth = 0;
		size_t i = 0;
		for (; i < rest.size(); ++i) {
			const char c = rest[i];
			if (in_string) {
				if (c == '\\' && i + 1 < rest.size()) {
					const char e = rest[++i];
					text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
				} else if (c == '"') {
					in_string = false;
				} else {
					text += c;
				}
				continue;
			}
			if (c == '"') {
				in_string = was_string = true;
			} else if (c == '[' || c == '{' || c == '<' || c == '(') {
				++depth;
				cur += c;
			} else if ((c == ']' || c == '}' || c == '>') && depth > 0) {
				--depth;
				cur += c;
			} else if (c == ')' && depth == 0) {
				break;
			} else if (c == ')') {
				--depth;
				cur += c;
			} else if (c == ',' && depth == 0) {
				args.push_back(was_string ? text : cur);
				quoted.push_back(was_string);
				cur.clear();
				text.clear();
				was_string = false;
				while (i + 1 < rest.size() && rest[i + 1] == ' ')
					++i;
			} else {
				cur += c;
			}
		}
		args.push_back(was_string ? text : cur);
		quoted.push_back(was_string);
		const std::string result = i < rest.size() ? rest.substr(i) : "";

		if (name == "mkdir" || name == "mkdirat") {
			if (result.find("EEXIST") != std::string::npos)
				continue;
		} else if (name == "open" || name == "openat") {
			const std::string flags = name == "open" ? (args.size() > 1 ? args[1] : "")
					: (args.size() > 2 ? args[2] : "");
			if (!std::regex_search(flags, std::regex("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")))
				continue;
		}
		// The first name of a link call is what the link points to.
		bool skip_first = name == "symlink" || name == "symlinkat" || name == "link"
				|| name == "linkat";
		for (size_t a = 0; a < args.size(); ++a) {
			if (!quoted[a])
				continue;
			if (skip_first) {
				skip_first = false;
				continue;
			}
			std::string path = args[a];
			if (path.empty())
				continue;
			if (path[0] != '/') {
				std::smatch d;
				const std::string base = a > 0 && !quoted[a - 1]
						&& std::regex_match(args[a - 1], d, dirfd) ? std::string(d[1]) : cwd;
				path = base + "/" + path;
			}
			out.push_back(fs::path(path).lexically_normal().string());
			if (name == "open" || name == "openat")
				break;  // the only name of an open
		}
	}
	return out;
}

// Runs program with args under strace and returns the paths it wrote to;
// the run's result goes to *result. cwd is the directory it runs in.
inline std::vector<std::string> traced(const std::string &program,
		const std::vector<std::string> &args, const std::string &cwd,
		const std::string &log, vt::Result *result)
{
	vt::Run r;
	r.program = VELK_TEST_STRACE;
	r.args = {"-f", "-qq", "-y", "-s", "65535", "-e", trace_calls, "-o", log, program};
	r.args.insert(r.args.end(), args.begin(), args.end());
	r.cwd = cwd;
	r.timeout_ms = 240000;
	*result = vt::run(r);
	return written_paths(vt::read_file(log), cwd);
}

} // namespace layout
