#include "sandbox.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#ifndef MORLIB_NO_NLS
#include <libintl.h>
#endif

#ifdef MORLIB_SANDBOX
#include <climits>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The rights and calls of Landlock ABIs newer than the system's headers.
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif
// A build with AddressSanitizer, whose runtime needs a few things inside
// the sandbox (see below).
#if defined(__SANITIZE_ADDRESS__)
#define MORLIB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORLIB_SANITIZED 1
#endif
#endif
#ifdef MORLIB_SANITIZED
#include <link.h>
#include <sanitizer/common_interface_defs.h>
#endif
#endif // MORLIB_SANDBOX

void morlib_sandbox_preload(void)
{
#ifdef MORLIB_SANDBOX
	// strerror translates through the C library's catalog, which is
	// opened, and its conversion to the locale's character set set up,
	// at the first message it translates.
	(void)strerror(ENOENT);

	// The multibyte functions load the conversion of a character set
	// other than UTF-8 or ASCII at their first call.
	mbstate_t state;
	memset(&state, 0, sizeof(state));
	wchar_t wc;
	(void)mbrtowc(&wc, "", 1, &state);

#ifndef MORLIB_NO_NLS
	// The same for the program's own catalog: a text that it translates
	// (morlib_exit's).
	(void)gettext("Writing to standard output failed");
#endif

#ifdef MORLIB_SANITIZED
	// The sanitizer's runtime keeps its memory map for its reports.
	__sanitizer_sandbox_arguments args;
	memset(&args, 0, sizeof(args));
	__sanitizer_sandbox_on_notify(&args);
#endif
#endif
}

#ifndef MORLIB_SANDBOX

bool morlib_sandbox_enable(const morlib_sandbox_policy *, morlib_sandbox_status *status)
{
	*status = {false, 0, false};
	return false;
}

#else

namespace {

// landlock_ruleset_attr as of ABI 6; a kernel that knows fewer fields takes
// the larger record as long as the fields it does not know are 0.
struct ruleset_attr {
	uint64_t handled_access_fs;
	uint64_t handled_access_net;
	uint64_t scoped;
};

constexpr uint64_t fs_read = LANDLOCK_ACCESS_FS_READ_FILE;
// A named directory may be opened (and then fails to read as it always
// did), but what lies in it is not readable.
constexpr uint64_t fs_read_dir = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t fs_in_place = LANDLOCK_ACCESS_FS_READ_FILE
		| LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG
		| LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE
		| LANDLOCK_ACCESS_FS_READ_DIR;

// Every file system right of the ABI: those that are handled and not
// granted are denied.
uint64_t fs_handled(uint32_t abi)
{
	uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE
			| LANDLOCK_ACCESS_FS_WRITE_FILE
			| LANDLOCK_ACCESS_FS_READ_FILE
			| LANDLOCK_ACCESS_FS_READ_DIR
			| LANDLOCK_ACCESS_FS_REMOVE_DIR
			| LANDLOCK_ACCESS_FS_REMOVE_FILE
			| LANDLOCK_ACCESS_FS_MAKE_CHAR
			| LANDLOCK_ACCESS_FS_MAKE_DIR
			| LANDLOCK_ACCESS_FS_MAKE_REG
			| LANDLOCK_ACCESS_FS_MAKE_SOCK
			| LANDLOCK_ACCESS_FS_MAKE_FIFO
			| LANDLOCK_ACCESS_FS_MAKE_BLOCK
			| LANDLOCK_ACCESS_FS_MAKE_SYM;
	if (abi >= 2)
		rights |= LANDLOCK_ACCESS_FS_REFER;
	if (abi >= 3)
		rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
	if (abi >= 5)
		rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
	return rights;
}

// The Landlock ABI of the kernel, 0 when it has none: not built in
// (ENOSYS), turned off at boot (EOPNOTSUPP), or refused by a filter that
// the process runs under.
uint32_t landlock_abi(void)
{
	const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0,
			LANDLOCK_CREATE_RULESET_VERSION);
	return abi > 0 ? static_cast<uint32_t>(abi) : 0;
}

// Grants access to the file or beneath the directory that fd refers to.
// False when the rule is in the ruleset or the object needs none: a pipe or
// socket (from /dev/stdin, say) is reached through a descriptor, which
// Landlock leaves alone.
bool add_rule(int ruleset, int fd, uint64_t file_access, uint64_t dir_access,
		uint64_t handled)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return true;
	// A link itself, opened without following it, is never read.
	if (S_ISLNK(st.st_mode))
		return false;

	landlock_path_beneath_attr rule;
	rule.allowed_access = (S_ISDIR(st.st_mode) ? dir_access : file_access)
			& handled;
	rule.parent_fd = fd;
	if (syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH,
			&rule, 0) == 0)
		return false;
	return errno != EBADFD;
}

// Adds a rule for what name resolves to (opened for its path only, which
// needs no permission but to search the directories on the way); a name
// that does not resolve gets none, nor one that is a symbolic link when
// links are not to be followed.
bool add_name_rule(int ruleset, const char *name, uint64_t file_access,
		uint64_t dir_access, uint64_t handled, bool no_follow = false)
{
	const int fd = open(name, O_PATH | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
	if (fd == -1)
		return false;
	const bool failed = add_rule(ruleset, fd, file_access, dir_access,
			handled);
	close(fd);
	return failed;
}

// Length of the directory part of name, the way the programs cut it for
// the directory's fsync: "a//b" is in "a", "/b" in "/", "b" in "." (0).
size_t dir_length(const char *name)
{
	const char *end = strrchr(name, '/');
	if (end == nullptr)
		return 0;
	while (end > name && end[-1] == '/')
		--end;
	return end == name ? 1 : static_cast<size_t>(end - name);
}

// The rights of the mode beneath the directory of each name; a directory
// that the name before had too gets no second rule.
bool add_dir_rules(int ruleset, const morlib_sandbox_policy *policy,
		uint64_t handled)
{
	const char *prev = nullptr;
	size_t prev_len = 0;
	for (size_t i = 0; i < policy->name_count; ++i) {
		const char *name = policy->names[i];
		if (name[0] == '\0' || strcmp(name, "-") == 0)
			continue;

		const size_t len = dir_length(name);
		if (prev != nullptr && len == prev_len
				&& memcmp(name, prev, len) == 0)
			continue;
		prev = name;
		prev_len = len;

		char dir[PATH_MAX];
		if (len >= sizeof(dir))
			continue; // no open of a name that long succeeds
		if (len == 0) {
			dir[0] = '.';
			dir[1] = '\0';
		} else {
			memcpy(dir, name, len);
			dir[len] = '\0';
		}

		const int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (fd == -1)
			continue;
		const bool failed = add_rule(ruleset, fd, 0, fs_in_place, handled);
		close(fd);
		if (failed)
			return true;
	}
	return false;
}

#ifdef MORLIB_SANITIZED
struct sanitizer_rules {
	int ruleset;
	uint64_t handled;
	bool failed;
};

int add_object_rule(dl_phdr_info *info, size_t, void *data)
{
	sanitizer_rules *r = static_cast<sanitizer_rules *>(data);
	// The program itself has no name here.
	const char *name = info->dlpi_name[0] != '\0'
			? info->dlpi_name : "/proc/self/exe";
	r->failed = r->failed || add_name_rule(r->ruleset, name, fs_read, 0,
			r->handled);
	return 0;
}

// What the sanitizer's runtime reads in the sanitizer build: a report
// symbolizes its stack traces from the files of the program and its
// libraries and from their separate debug information, and LeakSanitizer
// stops the threads at exit from a tracer that finds them in
// /proc/self/task (the filter then lets it trace them; Landlock allows
// that only within the sandbox).
bool add_sanitizer_rules(int ruleset, uint64_t handled)
{
	sanitizer_rules r = {ruleset, handled, false};
	dl_iterate_phdr(add_object_rule, &r);
	return r.failed
			|| add_name_rule(ruleset, "/usr/lib/debug", fs_read,
				fs_read | fs_read_dir, handled)
			|| add_name_rule(ruleset, "/proc/self/task", fs_read,
				fs_read | fs_read_dir, handled);
}
#endif

bool landlock_enable(const morlib_sandbox_policy *policy, uint32_t abi)
{
	ruleset_attr attr;
	attr.handled_access_fs = fs_handled(abi);
	attr.handled_access_net = abi >= 4 ? LANDLOCK_ACCESS_NET_BIND_TCP
			| LANDLOCK_ACCESS_NET_CONNECT_TCP : 0;
	attr.scoped = abi >= 6 ? LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
			| LANDLOCK_SCOPE_SIGNAL : 0;
	const uint64_t handled = attr.handled_access_fs;

	const int ruleset = static_cast<int>(syscall(
			SYS_landlock_create_ruleset, &attr, sizeof(attr), 0));
	if (ruleset == -1)
		return true;

	const bool in_place = policy->mode == MORLIB_SANDBOX_IN_PLACE;
	bool failed = false;
	if (policy->anywhere) {
		const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
		failed = root == -1 || add_rule(ruleset, root, 0, in_place
				? fs_in_place : fs_read | fs_read_dir, handled);
		if (root != -1)
			close(root);
	} else {
		for (size_t i = 0; i < policy->name_count && !failed; ++i) {
			const char *name = policy->names[i];
			if (name[0] != '\0' && strcmp(name, "-") != 0)
				failed = add_name_rule(ruleset, name, fs_read,
						fs_read_dir, handled, policy->no_follow);
		}
		if (in_place && !failed)
			failed = add_dir_rules(ruleset, policy, handled);
	}

#ifdef MORLIB_SANITIZED
	failed = failed || add_sanitizer_rules(ruleset, handled);
#endif

	failed = failed || syscall(SYS_landlock_restrict_self, ruleset, 0) != 0;
	close(ruleset);
	return failed;
}

// Calls that no program of the suite makes and that a decoder gone wrong
// would want: running programs, sockets, tracing and other processes'
// memory, io_uring (whose operations the filter would not see), and
// changing privileges or namespaces or loading code into the kernel.
const int denied_calls[] = {
	SCMP_SYS(execve), SCMP_SYS(execveat),
	SCMP_SYS(socket), SCMP_SYS(socketpair),
	SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
	SCMP_SYS(io_uring_setup),
	SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root),
	SCMP_SYS(chroot), SCMP_SYS(unshare), SCMP_SYS(setns),
	SCMP_SYS(bpf), SCMP_SYS(perf_event_open),
	SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load),
	SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module),
	SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key),
	SCMP_SYS(userfaultfd), SCMP_SYS(open_by_handle_at),
};

// Whether the kernel installs filters on every thread: asked for one with
// no program, it tries to read the program (EFAULT) once it knows the
// call and the flag. Without the call (ENOSYS; also under emulators such
// as valgrind) or the flag (EINVAL) there is no filter to be had.
bool filter_available(void)
{
	return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
			SECCOMP_FILTER_FLAG_TSYNC, nullptr) == -1 && errno == EFAULT;
}

// A deny list: everything else is allowed, so that liblzma's threads, the
// C library and the sanitizers go on working. Every thread gets the filter.
// traced: ptrace stays allowed (for LeakSanitizer, when Landlock keeps it
// within the sandbox).
bool filter_enable(bool traced)
{
	const scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
	if (ctx == nullptr)
		return true;
	bool failed = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) != 0;
	for (const int call : denied_calls)
		if (!traced || call != SCMP_SYS(ptrace))
			failed = failed || seccomp_rule_add(ctx,
					SCMP_ACT_ERRNO(EPERM), call, 0) != 0;
	failed = failed || seccomp_load(ctx) != 0;
	seccomp_release(ctx);
	return failed;
}

} // namespace

bool morlib_sandbox_enable(const morlib_sandbox_policy *policy,
		morlib_sandbox_status *status)
{
	*status = {true, 0, false};

	// Asking changes nothing yet: a part that the kernel lacks is left
	// out, one that it has must then be enabled.
	const uint32_t abi = landlock_abi();
	const bool seccomp = filter_available();
	if (abi == 0 && !seccomp)
		return false;

	// Both need it in a process without privileges.
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return true;

	if (abi != 0) {
		if (landlock_enable(policy, abi))
			return true;
		status->landlock_abi = abi;
	}
	if (seccomp) {
#ifdef MORLIB_SANITIZED
		const bool traced = status->landlock_abi != 0;
#else
		const bool traced = false;
#endif
		if (filter_enable(traced))
			return true;
		status->syscalls_filtered = true;
	}
	return false;
}

#endif // MORLIB_SANDBOX
