// The sandbox of the programs: once their input reaches liblzma, the probe
// (support/probe.h) finds every way out refused, while the run itself gives
// what it always gave (velk's files made and removed as without it); a
// kernel without Landlock or seccomp leaves the other in force, and a
// sandbox that fails stops the run. velk -vv says what is in force, and the
// catalogs loaded before the sandbox speak from inside it.

#include "fixtures.h"
#include "harness.h"
#include "probe.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string data1 = vt::text_data(40000, 1);
const std::string data2 = vt::binary_data(20000, 2);
const std::string data3 = vt::text_data(30000, 3);

// hdrpeek's report of a header that lzma_alone_encoder writes at preset 6.
const std::string preset6_report =
		"Uncompressed size:             Unknown\n"
		"Dictionary size:               8 MB (2^23 bytes)\n"
		"Literal context bits (lc):     3\n"
		"Literal pos bits (lp):         0\n"
		"Number of pos bits (pb):       2\n";

// The names in a directory, sorted.
std::vector<std::string> listing(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (const dirent *e = readdir(d))
			if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
				names.push_back(e->d_name);
		closedir(d);
	}
	std::sort(names.begin(), names.end());
	return names;
}

// The inputs of a run, in the directory that it runs in.
struct Inputs {
	vt::TempDir dir;
	Inputs()
	{
		vt::write_file(dir.file("a.velk"), vt::velk_stream(data1));
		vt::write_file(dir.file("b.velk"), vt::velk_stream(data2));
		vt::write_file(dir.file("a.lzma"), vt::lzma_alone(data1));
		vt::write_file(dir.file("b.lzma"), vt::lzma_alone(data2));
		vt::write_file(dir.file("c"), data3);
		vt::write_file(dir.file("list0"), std::string("a.velk\0b.velk\0", 14));
	}
};

// What a run may reach: the named files, or (with a name list) files
// anywhere; only reading them, or also writing beside them.
enum Reach { READ_NAMED, READ_ANYWHERE, IN_PLACE_NAMED, IN_PLACE_ANYWHERE };

struct Row {
	const char *what;
	const char *program;
	std::vector<std::string> args;
	const char *stdin_file;    // in the run's directory, or null
	std::string out;
	Reach reach = READ_NAMED;
	// The files that the run makes (with their data, decoded for .velk
	// files) and removes in its directory.
	std::vector<std::pair<std::string, std::string>> made = {};
	std::vector<std::string> gone = {};
};

// What velk -l --robot prints for one .velk file of data.
std::string robot_list(const std::string &name, const std::string &file, size_t data_size)
{
	char ratio[32];
	snprintf(ratio, sizeof(ratio), "%.3f", double(file.size()) / double(data_size));
	const std::string sizes = std::to_string(file.size()) + "\t"
			+ std::to_string(data_size) + "\t" + ratio + "\tCRC64\t0";
	return "name\t" + name + "\nfile\t1\t1\t" + sizes + "\ntotals\t1\t1\t"
			+ sizes + "\t1\n";
}

const std::vector<Row> &rows()
{
	static const std::vector<Row> r = {
		{"hdrpeek, named files", "hdrpeek", {"a.lzma", "b.lzma"}, nullptr,
			"\na.lzma\n" + preset6_report + "\nb.lzma\n" + preset6_report + "\n"},
		{"hdrpeek, standard input", "hdrpeek", {}, "a.lzma", preset6_report},
		{"velkdec, named files", "velkdec", {"a.velk", "b.velk"}, nullptr, data1 + data2},
		{"velkdec, standard input", "velkdec", {"-"}, "a.velk", data1},
		{"alonedec, named files", "alonedec", {"b.lzma", "a.lzma"}, nullptr, data2 + data1},
		{"alonedec, standard input", "alonedec", {}, "b.lzma", data2},
		{"velk -dc", "velk", {"-dc", "a.velk", "b.velk"}, nullptr, data1 + data2},
		{"velk -t", "velk", {"-t", "a.velk", "b.lzma"}, nullptr, ""},
		{"velk -l", "velk", {"-l", "--robot", "a.velk"}, nullptr,
			robot_list("a.velk", vt::velk_stream(data1), data1.size())},
		{"velk, standard input to standard output", "velk", {"-d"}, "b.velk", data2},
		{"velk -z, in place", "velk", {"-z", "c"}, nullptr, "", IN_PLACE_NAMED,
			{{"c.velk", data3}}, {"c"}},
		{"velk -d -k, in place", "velk", {"-d", "-k", "a.velk"}, nullptr, "",
			IN_PLACE_NAMED, {{"a", data1}}},
		{"velk -T4, in place", "velk", {"-T4", "-k", "c"}, nullptr, "", IN_PLACE_NAMED,
			{{"c.velk", data3}}},
		{"velk -dc --files0", "velk", {"-dc", "--files0=list0"}, nullptr, data1 + data2,
			READ_ANYWHERE},
		{"velk -d --files0, in place", "velk", {"-d", "--files0=list0"}, nullptr, "",
			IN_PLACE_ANYWHERE, {{"a", data1}, {"b", data2}}, {"a.velk", "b.velk"}},
	};
	return r;
}

bool in_place(const Row &row)
{
	return row.reach == IN_PLACE_NAMED || row.reach == IN_PLACE_ANYWHERE;
}

vt::Run row_run(const Row &row, const Inputs &in, vt::Probe &probe)
{
	vt::Run r;
	r.program = vt::bin(row.program);
	r.argv0 = row.program;
	r.args = row.args;
	r.cwd = in.dir.path();
	if (row.stdin_file != nullptr)
		r.stdin_file = in.dir.file(row.stdin_file);
	// Read only: nothing may be created beside the named files either.
	probe.attach(r, in_place(row) ? "" : in.dir.path());
	return r;
}

// What the probe finds in the full sandbox of the row: the file system
// as the row's reach allows it, everything else refused.
vt::ProbeOutcome sandboxed(const Row &row)
{
	vt::ProbeOutcome o;
	if (row.reach == READ_ANYWHERE || row.reach == IN_PLACE_ANYWHERE)
		o.read = "ok";
	if (row.reach == IN_PLACE_ANYWHERE)
		o.create = "ok";
	if (in_place(row))
		o.create_beside = "";
	return o;
}

// The directory after the run: its inputs, less what the run removed, and
// what it made, with the data that the row says.
void expect_files(const Row &row, const Inputs &in)
{
	Inputs fresh;
	std::vector<std::string> want = listing(fresh.dir.path());
	for (const std::string &name : row.gone)
		want.erase(std::remove(want.begin(), want.end(), name), want.end());
	for (const auto &[name, data] : row.made) {
		want.push_back(name);
		const std::string got = vt::read_file(in.dir.file(name));
		EXPECT_TRUE((name.ends_with(".velk") ? vt::velk_decode(got) : got) == data)
				<< name << " differs";
	}
	std::sort(want.begin(), want.end());
	EXPECT_EQ(listing(in.dir.path()), want);
}

// The probe itself: in a process without a sandbox every action succeeds,
// so what the table below sees is the sandbox's doing.
TEST(Sandbox, ProbeSucceedsWithoutASandbox)
{
	vt::Probe probe;
	vt::TempDir beside;
	vt::Run r;
	r.program = vt::probe_host();
	probe.attach(r, beside.path());
	const vt::Result res = vt::run(r);
	EXPECT_TRUE(res.exited(0)) << res.err;
	EXPECT_EQ(probe.report(), vt::probe_unconfined(true).text());
}

// Why the sandbox cannot be tested here (the build has none, the kernel
// lacks the Landlock ABI needed), or null.
const char *untestable(int abi_needed)
{
	if (!VELK_TEST_SANDBOX)
		return "built with VELK_SANDBOX off";
	if (vt::landlock_abi() < abi_needed)
		return "the kernel lacks the Landlock ABI needed";
	return nullptr;
}

TEST(Sandbox, EveryWayOutRefusedAndTheRunUnchanged)
{
	if (const char *why = untestable(6))
		GTEST_SKIP() << why;
	vt::Probe probe;
	for (const Row &row : rows()) {
		SCOPED_TRACE(row.what);
		Inputs in;
		vt::Run r = row_run(row, in, probe);
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == row.out) << "output differs, " << res.out.size() << " bytes";
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(probe.report(), sandboxed(row).text());
		expect_files(row, in);
	}
}

// A kernel without one of the parts (Landlock not built in or turned off
// at boot, no seccomp as under valgrind): the run goes on as always under
// the other part alone.
TEST(Sandbox, KernelWithoutAPart)
{
	if (const char *why = untestable(6))
		GTEST_SKIP() << why;
	// The filter alone: the file system and signals are open.
	const auto filter_only = [](const Row &row) {
		vt::ProbeOutcome o = vt::probe_unconfined(!in_place(row));
		o.exec = o.tcp = o.unix_socket = "EPERM";
		return o;
	};
	// Landlock alone: a program is not executable, TCP is not connected
	// to, and a UNIX socket on a path is no file it guards.
	const auto landlock_only = [](const Row &row) {
		vt::ProbeOutcome o = sandboxed(row);
		o.exec = o.tcp = "EACCES";
		o.unix_socket = "ok";
		return o;
	};
	const struct {
		const char *call;
		int err;
		vt::ProbeOutcome (*outcome)(const Row &);
	} kernels[] = {
		{"landlock", ENOSYS, filter_only},
		{"landlock", EOPNOTSUPP, filter_only},
		{"seccomp", ENOSYS, landlock_only},
	};
	vt::Probe probe;
	for (const auto &k : kernels) {
		for (const Row &row : rows()) {
			SCOPED_TRACE(std::string(row.what) + ", " + k.call + " " + strerrorname_np(k.err));
			Inputs in;
			vt::Run r = row_run(row, in, probe);
			vt::Probe::fail_syscall(r, k.call, k.err);
			const vt::Result res = vt::run(r);
			EXPECT_TRUE(res.exited(0)) << res.err;
			EXPECT_TRUE(res.out == row.out) << "output differs, " << res.out.size() << " bytes";
			EXPECT_EQ(res.err, "");
			EXPECT_EQ(probe.report(), k.outcome(row).text());
			expect_files(row, in);
		}
	}
}

// Once the kernel has said that it has a part, a failure to set it up ends
// the run before any input reaches liblzma (the probe never runs).
TEST(Sandbox, FailureToEnableStopsTheRun)
{
	if (const char *why = untestable(1))
		GTEST_SKIP() << why;
	vt::Probe probe;
	const struct {
		const char *call;
		int err;
		bool needs_names;   // a run with no names adds no rule
	} failures[] = {
		{"landlock_add_rule", ENOMEM, true},
		{"landlock_restrict_self", EPERM, false},
		// Available, as far as the first question goes, and then not.
		{"seccomp", EFAULT, false},
	};
	for (const auto &f : failures) {
		for (const Row &row : rows()) {
			if (f.needs_names && row.stdin_file != nullptr)
				continue;
			SCOPED_TRACE(std::string(row.what) + ", " + f.call);
			Inputs in;
			vt::Run r = row_run(row, in, probe);
			vt::Probe::fail_syscall(r, f.call, f.err);
			const vt::Result res = vt::run(r);
			EXPECT_TRUE(res.exited(1));
			EXPECT_EQ(res.out, "");
			EXPECT_EQ(res.err, std::string(row.program) + ": Failed to enable the sandbox\n");
			EXPECT_EQ(probe.report(), "");
			expect_files(Row{}, in);
		}
	}
}

// velk -vv tells in one line, before the first file, what the kernel gave.
TEST(Sandbox, VelkSaysWhatIsInForce)
{
	const std::string abi = std::to_string(vt::landlock_abi());
	const struct {
		const char *fail;        // the calls that fail with ENOSYS, or ""
		int err;
		int fake_abi;            // the ABI that the kernel claims, 0: its own
		std::string line;
	} kernels[] = {
		{"", 0, 0, "file system and network restricted (Landlock ABI " + abi
				+ "), system calls filtered"},
		{"landlock", ENOSYS, 0, "system calls filtered, no Landlock"},
		{"landlock", EOPNOTSUPP, 0, "system calls filtered, no Landlock"},
		{"seccomp", ENOSYS, 0, "file system and network restricted (Landlock ABI " + abi
				+ "), no system call filter"},
		{"landlock,seccomp", ENOSYS, 0, "not available on this system"},
		// TCP is restricted from ABI 4 on.
		{"", 0, 3, "file system restricted (Landlock ABI 3), system calls filtered"},
		{"seccomp", ENOSYS, 1, "file system restricted (Landlock ABI 1), no system call filter"},
	};
	Inputs in;
	const auto expect_line = [&in](vt::Run &r, const std::string &text) {
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(0)) << res.err;
		EXPECT_TRUE(res.out == data1 + data2) << "output differs, " << res.out.size() << " bytes";
		const std::string line = "velk: Sandbox: " + text + "\n";
		EXPECT_EQ(res.err.substr(0, line.size()), line);
		EXPECT_EQ(res.err.find("Sandbox", line.size()), std::string::npos) << res.err;
	};
	const std::vector<std::string> args = {"-vv", "-dc", "a.velk", "b.velk"};
	if (!VELK_TEST_SANDBOX) {
		vt::Run r = vt::velk_run(args, in.dir.path());
		expect_line(r, "not built in");
		return;
	}
	if (const char *why = untestable(4))
		GTEST_SKIP() << why;
	vt::Probe probe;
	for (const auto &k : kernels) {
		SCOPED_TRACE(k.line);
		vt::Run r = vt::velk_run(args, in.dir.path());
		probe.attach(r);
		if (k.err != 0)
			vt::Probe::fail_syscall(r, k.fail, k.err);
		if (k.fake_abi != 0)
			vt::Probe::fake_landlock_abi(r, k.fake_abi);
		expect_line(r, k.line);
	}
}

// A named symbolic link, which velk refuses without -f and -c, is not
// followed in setting up the sandbox either: the link keeps its access time,
// as it does without the sandbox. Where velk reads through it, it may.
TEST(Sandbox, VelkFollowsANamedLinkOnlyToReadThroughIt)
{
	Inputs in;
	const std::string link = in.dir.file("link.velk");
	ASSERT_EQ(symlink("a.velk", link.c_str()), 0);
	const struct timespec old_times[2] = {{1234567890, 0}, {1234567890, 0}};
	const auto run = [&](const std::vector<std::string> &args) {
		EXPECT_EQ(utimensat(AT_FDCWD, link.c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
		const vt::Result res = vt::run(vt::velk_run(args, in.dir.path()));
		struct stat st;
		EXPECT_EQ(lstat(link.c_str(), &st), 0);
		return std::make_pair(res, st.st_atim.tv_sec != old_times[0].tv_sec);
	};

	const auto [read, followed] = run({"-dc", "link.velk"});
	EXPECT_TRUE(read.exited(0)) << read.err;
	EXPECT_TRUE(read.out == data1);
	if (!followed)
		GTEST_SKIP() << "following a link leaves its access time here";

	const auto [refused, touched] = run({"-d", "link.velk"});
	EXPECT_TRUE(refused.exited(2));
	EXPECT_EQ(refused.err, "velk: link.velk: Is a symbolic link, skipping\n");
	EXPECT_FALSE(touched);
}

// The texts of velk's catalog and of the C library's come out in German
// from inside the sandbox: the reason why a name after a good file cannot
// be opened, and a corrupt file. The build's catalog lies beside velk.
TEST(Sandbox, VelkSpeaksGermanInside)
{
	Inputs in;
	std::string bad = vt::velk_stream(data1);
	bad[bad.size() / 2] ^= 0x55;
	vt::write_file(in.dir.file("bad.velk"), bad);
	const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
	ASSERT_NE(german, locale_t(nullptr)) << "no de_DE.UTF-8 locale";
	const std::string enoent = strerror_l(ENOENT, german);
	freelocale(german);
	ASSERT_NE(enoent, strerror(ENOENT)) << "the C library has no German catalog";

	vt::ProbeOutcome refused;
	refused.create_beside = "";
	vt::Probe probe;
	for (const char *mode : {"-dc", "-t"}) {
		SCOPED_TRACE(mode);
		vt::Run r = vt::velk_run({mode, "a.velk", "missing.velk", "bad.velk"}, in.dir.path());
		probe.attach(r);
		r.env["LC_ALL"] = "de_DE.UTF-8";
		const vt::Result res = vt::run(r);
		EXPECT_TRUE(res.exited(1));
		EXPECT_EQ(res.err, "velk: missing.velk: " + enoent
				+ "\nvelk: bad.velk: Komprimierte Daten sind beschädigt\n");
		if (VELK_TEST_SANDBOX && vt::landlock_abi() >= 6) {
			EXPECT_EQ(probe.report(), refused.text());
		}
	}
}

} // namespace
