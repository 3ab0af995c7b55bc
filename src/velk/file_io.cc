#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "settings.h"
#include "message.h"
#include "morlib.h"
#include "signals.h"
#include "suffix.h"
#include "util.h"

// Only the superuser expects to be able to give a file any owner.
static bool warn_fchown = false;

// Written at close to give a file that ends in a hole its full length.
static constexpr uint8_t zero_byte = 0;

static char stdout_name[] = "(stdout)";

static bool io_write_buf(io_pair *pair, const uint8_t *buf, size_t size);

void io_init(void)
{
	morlib_open_stdxxx(STATUS_ERROR);
	warn_fchown = geteuid() == 0;
}

static void io_pair_reset(io_pair *pair, const char *name)
{
	pair->in_name = name;
	pair->out_name = nullptr;
	pair->tmp_name = nullptr;
	pair->out_link = DEST_UNNAMED;
	pair->in_fd = -1;
	pair->out_fd = -1;
	pair->in_eof = false;
	pair->out_sparse = false;
	pair->out_existed = false;
	pair->keep_src = false;
	pair->out_skipped = 0;
	pair->in_read = 0;
	memset(&pair->in_stat, 0, sizeof(pair->in_stat));
	memset(&pair->out_stat, 0, sizeof(pair->out_stat));
	pair->stdout_flags = 0;
	pair->carry_size = 0;
}

// Explains a failed open: a symbolic link that O_NOFOLLOW refused is a
// warning, everything else an error with the system's reason.
static void report_open_error(const io_pair *pair, bool follow_links)
{
	if (errno == ELOOP && !follow_links) {
		const int saved_errno = errno;
		struct stat st;
		const bool is_link = lstat(pair->in_name, &st) == 0
				&& S_ISLNK(st.st_mode);
		errno = saved_errno;
		if (is_link) {
			message_warning(_("%s: Is a symbolic link, skipping"),
					pair->in_name);
			return;
		}
	}
	message_error("%s: %s", pair->in_name, strerror(errno));
}

// The refusals that --force lifts; true when the file is refused.
static bool refuse_special_bits(const io_pair *pair)
{
	const struct stat &st = pair->in_stat;
	if (st.st_mode & (S_ISUID | S_ISGID)) {
		message_warning(_("%s: File has setuid or setgid bit set, "
				"skipping"), pair->in_name);
		return true;
	}
	if (st.st_mode & S_ISVTX) {
		message_warning(_("%s: File has sticky bit set, skipping"),
				pair->in_name);
		return true;
	}
	if (st.st_nlink > 1) {
		message_warning(_("%s: Input file has more than one hard link, "
				"skipping"), pair->in_name);
		return true;
	}
	return false;
}

// Checks the opened source; true when it is refused (the descriptor is
// left open for the caller to close).
static bool check_src(io_pair *pair, const io_src_policy &policy)
{
	if (policy.regular_only) {
		// The open must not wait for a writer or a device, but the
		// reads that follow should.
		const int flags = fcntl(pair->in_fd, F_GETFL);
		if (flags == -1 || fcntl(pair->in_fd, F_SETFL,
				flags & ~O_NONBLOCK) == -1) {
			message_error("%s: %s", pair->in_name, strerror(errno));
			return true;
		}
	}

	if (fstat(pair->in_fd, &pair->in_stat) != 0) {
		message_error("%s: %s", pair->in_name, strerror(errno));
		return true;
	}

	if (S_ISDIR(pair->in_stat.st_mode)) {
		message_warning(_("%s: Is a directory, skipping"),
				pair->in_name);
		return true;
	}

	if (policy.regular_only && !S_ISREG(pair->in_stat.st_mode)) {
		message_warning(_("%s: Not a regular file, skipping"),
				pair->in_name);
		return true;
	}

	return policy.regular_only && !policy.allow_special
			&& refuse_special_bits(pair);
}

// Opens the source with the hooked signals blocked; true on failure.
static bool io_open_src_real(io_pair *pair, const io_src_policy &policy)
{
	if (pair->in_name == stdin_filename) {
		pair->in_fd = STDIN_FILENO;
		return false;
	}

	const bool follow_links = policy.follow_links;
	const bool strict = policy.regular_only;

	int flags = O_RDONLY | O_NOCTTY;
	if (strict)
		flags |= O_NONBLOCK;
	if (!follow_links)
		flags |= O_NOFOLLOW;

	// An open that may block (a FIFO without writer, a device) must be
	// interruptible.
	if (!strict)
		signals_unblock();

	do {
		pair->in_fd = open(pair->in_name, flags);
	} while (pair->in_fd == -1 && errno == EINTR && !user_abort);

	if (!strict)
		signals_block();

	if (pair->in_fd == -1) {
		// EINTR here means the user asked to stop: no message.
		if (errno != EINTR)
			report_open_error(pair, follow_links);
		return true;
	}

	if (check_src(pair, policy)) {
		close(pair->in_fd);
		pair->in_fd = -1;
		return true;
	}

	return false;
}

io_src_policy io_src_policy_of(const Settings &settings)
{
	// Without --stdout only regular files are accepted, and opening
	// must never wait.
	io_src_policy policy;
	policy.follow_links = settings.to_stdout || settings.force;
	policy.regular_only = !settings.to_stdout;
	policy.allow_special = settings.force;
	return policy;
}

bool io_open_src(io_pair *pair, const char *name, const io_src_policy &policy)
{
	if (is_empty_filename(name))
		return true;

	io_pair_reset(pair, name);

	signals_block();
	const bool failed = io_open_src_real(pair, policy);
	signals_unblock();

	return failed;
}

// Standard output may take holes only when it is a regular file that can
// be positioned at its end. An append flag is taken off (after the seek
// to the end has worked) and put back by io_close.
static bool stdout_can_be_sparse(io_pair *pair)
{
	if (!S_ISREG(pair->out_stat.st_mode))
		return false;

	const int flags = fcntl(STDOUT_FILENO, F_GETFL);
	if (flags == -1)
		return false;

	if (flags & O_APPEND) {
		if (lseek(STDOUT_FILENO, 0, SEEK_END) == -1)
			return false;
		if (fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_APPEND) == -1)
			return false;
		pair->stdout_flags = flags;
		return true;
	}

	return lseek(STDOUT_FILENO, 0, SEEK_CUR) == pair->out_stat.st_size;
}

// Status of the opened destination and the decision on sparse output.
static void io_stat_dest(io_pair *pair, const Settings &settings)
{
	if (fstat(pair->out_fd, &pair->out_stat) != 0) {
		pair->out_stat.st_dev = 0;
		pair->out_stat.st_ino = 0;
		return;
	}

	if (!settings.sparse || settings.mode != OP_DECOMPRESS)
		return;

	pair->out_sparse = pair->out_fd != STDOUT_FILENO
			|| stdout_can_be_sparse(pair);
}

// Calls fn with the directory that holds name ("." when name has no
// slash): name is cut at the end of its directory part for the moment and
// then restored. "a//b" is in "a", "/b" in the root.
template <typename Fn>
static auto with_dir_of(char *name, Fn fn)
{
	char *end = strrchr(name, '/');
	if (end == nullptr)
		return fn(".");

	while (end > name && end[-1] == '/')
		--end;
	if (end == name)
		++end;

	const char saved = *end;
	*end = '\0';
	const auto result = fn(static_cast<const char *>(name));
	*end = saved;
	return result;
}

// Six characters that make a temporary name unlikely to be in use; a
// name that is taken after all is tried again with new ones.
static void random_suffix(char *dst)
{
	static constexpr char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
			"abcdefghijklmnopqrstuvwxyz0123456789";
	static uint64_t counter = 0;

	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	uint64_t x = static_cast<uint64_t>(ts.tv_nsec)
			^ (static_cast<uint64_t>(ts.tv_sec) << 30)
			^ (static_cast<uint64_t>(getpid()) << 40)
			^ (++counter * UINT64_C(0x9E3779B97F4A7C15));
	x ^= x >> 33;
	x *= UINT64_C(0xFF51AFD7ED558CCD);
	x ^= x >> 33;

	for (int i = 0; i < 6; ++i) {
		dst[i] = chars[x % (sizeof(chars) - 1)];
		x /= sizeof(chars) - 1;
	}
}

// Tries at most this many temporary names before giving up.
constexpr int tmp_name_tries = 100;

// A temporary name beside out_name, ".NAME.XXXXXX", with NAME cut where the
// whole would be too long for the directory.
static char *tmp_name_for(char *out_name)
{
	const char *slash = strrchr(out_name, '/');
	const char *base = slash != nullptr ? slash + 1 : out_name;
	const size_t dir_len = static_cast<size_t>(base - out_name);

	long name_max = with_dir_of(out_name, [](const char *dir) {
		return pathconf(dir, _PC_NAME_MAX);
	});
	if (name_max <= 0)
		name_max = 255;

	// The dots and the suffix take eight bytes.
	size_t keep = strlen(base);
	const size_t room = name_max > 8 ? static_cast<size_t>(name_max) - 8 : 0;
	if (keep > room)
		keep = room;

	char *tmp = static_cast<char *>(xrealloc(nullptr, dir_len + keep + 9));
	memcpy(tmp, out_name, dir_len);
	char *p = tmp + dir_len;
	*p++ = '.';
	memcpy(p, base, keep);
	p += keep;
	*p++ = '.';
	random_suffix(p);
	p[6] = '\0';
	return tmp;
}

static void renew_tmp_name(char *tmp)
{
	random_suffix(tmp + strlen(tmp) - 6);
}

static void free_tmp_name(io_pair *pair)
{
	const int saved_errno = errno;
	free(pair->tmp_name);
	pair->tmp_name = nullptr;
	errno = saved_errno;
}

// The kernel (EISDIR) or the file system (EOPNOTSUPP; EINVAL or ENOSYS
// from some) has no O_TMPFILE. Any other failure would meet a named file
// in that directory as well.
static bool tmpfile_unsupported(int err)
{
	return err == EOPNOTSUPP || err == EISDIR || err == EINVAL
			|| err == ENOSYS;
}

// The descriptor's file under /proc, through which an unnamed file is
// given its name.
static void proc_fd_path(int fd, char (&buf)[32])
{
	snprintf(buf, sizeof(buf), "/proc/self/fd/%d", fd);
}

// An unnamed file in the directory of name, or -1 (errno set). Without
// /proc it could not be named, which counts as no O_TMPFILE.
static int open_unnamed(char *name)
{
	const int fd = with_dir_of(name, [](const char *dir) {
		return open(dir, O_TMPFILE | O_WRONLY | O_NOCTTY, 0600);
	});
	if (fd == -1)
		return -1;

	char proc[32];
	proc_fd_path(fd, proc);
	if (access(proc, F_OK) != 0) {
		close(fd);
		errno = EOPNOTSUPP;
		return -1;
	}
	return fd;
}

// Creates the new file, private to the owner until io_copy_attrs gives it
// the source's permissions, without a name of its own: unnamed where the
// file system allows, else under a temporary name beside it. True on
// failure (reported).
static bool create_dest(io_pair *pair)
{
	pair->out_fd = open_unnamed(pair->out_name);
	if (pair->out_fd != -1) {
		pair->out_link = DEST_UNNAMED;
		return false;
	}

	if (tmpfile_unsupported(errno)) {
		pair->tmp_name = tmp_name_for(pair->out_name);
		for (int tries = 1; ; ++tries) {
			pair->out_fd = open(pair->tmp_name, O_WRONLY | O_CREAT
					| O_EXCL | O_NOCTTY, 0600);
			if (pair->out_fd != -1) {
				pair->out_link = DEST_TEMP;
				return false;
			}
			if (errno != EEXIST || tries == tmp_name_tries)
				break;
			renew_tmp_name(pair->tmp_name);
		}
		free_tmp_name(pair);
	}

	// With --force a directory that refuses a new file refused the
	// removal of the old one first.
	if (pair->out_existed && (errno == EACCES || errno == EROFS))
		message_error(_("%s: Cannot remove: %s"), pair->out_name,
				strerror(errno));
	else
		message_error("%s: %s", pair->out_name, strerror(errno));
	return true;
}

// Standard output that is the input file itself would be read while it is
// written.
static bool stdout_is_input(const io_pair *pair)
{
	struct stat out;
	if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode))
		return false;

	struct stat in = pair->in_stat;
	if (pair->in_fd == STDIN_FILENO && fstat(STDIN_FILENO, &in) != 0)
		return false;

	return S_ISREG(in.st_mode) && in.st_dev == out.st_dev
			&& in.st_ino == out.st_ino;
}

static void free_out_name(io_pair *pair)
{
	if (pair->out_name != stdout_name)
		free(pair->out_name);
	pair->out_name = nullptr;
}

// Opens the destination with the hooked signals blocked; true on failure.
static bool io_open_dest_real(io_pair *pair, const Settings &settings)
{
	if (settings.to_stdout || pair->in_fd == STDIN_FILENO) {
		if (stdout_is_input(pair)) {
			message_error(_("%s: The input file is also the "
					"standard output"), pair->in_name);
			return true;
		}

		pair->out_name = stdout_name;
		pair->out_fd = STDOUT_FILENO;
		io_stat_dest(pair, settings);
		return false;
	}

	pair->out_name = suffix_get_dest_name(settings, pair->in_name);
	if (pair->out_name == nullptr)
		return true;

	// A file of that name is refused before any work, and replaced with
	// --force only once the new file is complete (as a directory cannot
	// be, that is refused as well).
	struct stat st;
	if (lstat(pair->out_name, &st) == 0) {
		pair->out_existed = true;
		if (!settings.force || S_ISDIR(st.st_mode)) {
			if (settings.force)
				message_error(_("%s: Cannot remove: %s"),
						pair->out_name, strerror(EISDIR));
			else
				message_error("%s: %s", pair->out_name,
						strerror(EEXIST));
			free_out_name(pair);
			return true;
		}
	} else if (errno != ENOENT) {
		message_error("%s: %s", pair->out_name, strerror(errno));
		free_out_name(pair);
		return true;
	}

	if (create_dest(pair)) {
		free_out_name(pair);
		return true;
	}

	io_stat_dest(pair, settings);
	return false;
}

bool io_open_dest(io_pair *pair, const Settings &settings)
{
	signals_block();
	const bool failed = io_open_dest_real(pair, settings);
	signals_unblock();
	return failed;
}

// Removes name only while it still refers to the file that was opened.
void io_unlink(const char *name, const struct stat *known, bool follow_links)
{
	struct stat st;
	const int ret = follow_links ? stat(name, &st) : lstat(name, &st);
	if (ret != 0 || st.st_dev != known->st_dev
			|| st.st_ino != known->st_ino) {
		message_error(_("%s: File seems to have been moved, "
				"not removing"), name);
		return;
	}

	if (unlink(name) != 0)
		message_error(_("%s: Cannot remove: %s"), name,
				strerror(errno));
}

// Owner, group, permissions and times of the source, on the finished
// destination.
static void io_copy_attrs(const io_pair *pair)
{
	const struct stat &src = pair->in_stat;

	if (fchown(pair->out_fd, src.st_uid, (gid_t)-1) != 0 && warn_fchown)
		message_warning(_("%s: Cannot set the file owner: %s"),
				pair->out_name, strerror(errno));

	mode_t mode;
	if (fchown(pair->out_fd, (uid_t)-1, src.st_gid) != 0) {
		message_warning(_("%s: Cannot set the file group: %s"),
				pair->out_name, strerror(errno));
		// In a group it was not meant for, the file must not grant its
		// group more than the source granted everyone.
		const mode_t both = ((src.st_mode & 070) >> 3) & (src.st_mode & 07);
		mode = (src.st_mode & 0700) | (both << 3) | both;
	} else {
		mode = src.st_mode & 0777;
	}

	if (fchmod(pair->out_fd, mode) != 0)
		message_warning(_("%s: Cannot set the file permissions: %s"),
				pair->out_name, strerror(errno));

	const struct timespec times[2] = { src.st_atim, src.st_mtim };
	(void)futimens(pair->out_fd, times);
}

// Makes the directory entry of the new file durable: fsync of the directory
// that holds name, opened read-only. True on failure (reported); a file
// system that cannot sync directories (EINVAL, ENOTSUP) is no failure.
static bool io_sync_dir(char *name)
{
	return with_dir_of(name, [](const char *dir) {
		bool failed = false;
		const int fd = open(dir, O_RDONLY | O_DIRECTORY);
		if (fd == -1 || (fsync(fd) != 0 && errno != EINVAL
				&& errno != ENOTSUP)) {
			message_error(_("%s: Synchronizing the directory "
					"failed: %s"), dir, strerror(errno));
			failed = true;
		}
		if (fd != -1)
			close(fd);
		return failed;
	});
}

static bool name_taken(const char *name)
{
	struct stat st;
	return lstat(name, &st) == 0;
}

// Gives the unnamed file its name, or with --force over an existing file a
// temporary name beside it, which rename_temp then moves over the old one.
// True on failure (reported).
static bool link_unnamed(io_pair *pair, bool force)
{
	char proc[32];
	proc_fd_path(pair->out_fd, proc);

	if (!force || !pair->out_existed) {
		if (linkat(AT_FDCWD, proc, AT_FDCWD, pair->out_name,
				AT_SYMLINK_FOLLOW) == 0) {
			pair->out_link = DEST_FINAL;
			return false;
		}

		// A file that appeared meanwhile is refused as at the start.
		if (errno != EEXIST || !force) {
			message_error("%s: %s", pair->out_name, strerror(errno));
			return true;
		}
	}

	pair->tmp_name = tmp_name_for(pair->out_name);
	for (int tries = 1; ; ++tries) {
		if (linkat(AT_FDCWD, proc, AT_FDCWD, pair->tmp_name,
				AT_SYMLINK_FOLLOW) == 0) {
			pair->out_link = DEST_TEMP;
			return false;
		}
		if (errno != EEXIST || tries == tmp_name_tries)
			break;
		renew_tmp_name(pair->tmp_name);
	}

	message_error("%s: %s", pair->out_name, strerror(errno));
	free_tmp_name(pair);
	return true;
}

// rename that never replaces a file. Where the file system lacks
// RENAME_NOREPLACE a hard link does the same (the temporary name then
// goes); where it lacks hard links too, a name that appears between the
// check and the rename is replaced. -1 with errno on failure.
static int rename_noreplace(const char *from, const char *to)
{
	if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
		return -1;

	if (link(from, to) == 0) {
		if (unlink(from) != 0)
			message_error(_("%s: Cannot remove: %s"), from,
					strerror(errno));
		return 0;
	}
	if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
		return -1;

	if (name_taken(to)) {
		errno = EEXIST;
		return -1;
	}
	if (errno != ENOENT)
		return -1;
	return rename(from, to);
}

// Moves the file from its temporary name to its own: with --force over
// whatever is there, else only where nothing is. True on failure
// (reported).
static bool rename_temp(io_pair *pair, bool force)
{
	if (force) {
		if (rename(pair->tmp_name, pair->out_name) != 0) {
			message_error(_("%s: Cannot remove: %s"),
					pair->out_name, strerror(errno));
			return true;
		}
	} else if (rename_noreplace(pair->tmp_name, pair->out_name) != 0) {
		message_error("%s: %s", pair->out_name, strerror(errno));
		return true;
	}

	pair->out_link = DEST_FINAL;
	free_tmp_name(pair);
	return false;
}

// Removes an unfinished destination by the name it has; an unnamed file
// goes with its descriptor.
static void discard_dest(io_pair *pair, bool follow_links)
{
	switch (pair->out_link) {
	case DEST_UNNAMED:
		break;
	case DEST_TEMP:
		io_unlink(pair->tmp_name, &pair->out_stat, false);
		free_tmp_name(pair);
		break;
	case DEST_FINAL:
		io_unlink(pair->out_name, &pair->out_stat, follow_links);
		break;
	}
}

// Closes the destination and, when it is complete, gives it its name. With
// sync_file (only for a finished file whose source is to go) its data is
// synchronized before it gets its name and its directory after; with
// sync_allowed (no --no-sync) a file that replaces another is synchronized
// before it takes its place. True when it failed (reported); an unfinished
// destination is removed and a file of its name left as it was.
static bool io_close_dest(io_pair *pair, bool success, bool sync_file,
		bool sync_allowed, bool force)
{
	if (pair->stdout_flags != 0) {
		const int ret = fcntl(STDOUT_FILENO, F_SETFL, pair->stdout_flags);
		pair->stdout_flags = 0;
		if (ret == -1) {
			message_error(_("Error restoring the O_APPEND flag to "
					"standard output: %s"), strerror(errno));
			return true;
		}
	}

	if (pair->out_fd == -1 || pair->out_fd == STDOUT_FILENO)
		return false;

	bool failed = false;
	if (success && (sync_file || (sync_allowed && force
			&& name_taken(pair->out_name)))
			&& fsync(pair->out_fd) != 0) {
		message_error(_("%s: Synchronizing the file failed: %s"),
				pair->out_name, strerror(errno));
		success = false;
		failed = true;
	}

	if (success && pair->out_link == DEST_UNNAMED
			&& link_unnamed(pair, force)) {
		success = false;
		failed = true;
	}

	// After a failed sync the close adds nothing worth a second message.
	const int ret = close(pair->out_fd);
	pair->out_fd = -1;
	if (ret != 0 && !failed) {
		message_error(_("%s: Closing the file failed: %s"),
				pair->out_name, strerror(errno));
		success = false;
		failed = true;
	}

	if (success && pair->out_link == DEST_TEMP
			&& rename_temp(pair, force)) {
		success = false;
		failed = true;
	}

	if (!success) {
		discard_dest(pair, force);
		return failed;
	}

	return sync_file && io_sync_dir(pair->out_name);
}

// The source goes only while the destination's name still refers to the
// file that was written: something may have removed or replaced it.
// True when it did (reported).
static bool io_dest_replaced(const io_pair *pair)
{
	struct stat st;
	if (lstat(pair->out_name, &st) == 0 && st.st_nlink >= 1
			&& st.st_dev == pair->out_stat.st_dev
			&& st.st_ino == pair->out_stat.st_ino)
		return false;

	message_warning(_("%s: The output file was removed or replaced while "
			"it was written; not removing the source"),
			pair->out_name);
	return true;
}

// A source that grew, shrank or was rewritten while it was read has data
// that its destination lacks: the open file must still have the size that
// was read to its end (or, when decoding stopped before the end, the size
// it had when opened) and the modification time it had when opened. True
// when it changed (reported).
static bool io_src_changed(const io_pair *pair)
{
	struct stat st;
	if (fstat(pair->in_fd, &st) != 0) {
		message_error("%s: %s", pair->in_name, strerror(errno));
		return true;
	}

	const off_t expected = pair->in_eof ? pair->in_read
			: pair->in_stat.st_size;
	if (st.st_size == expected
			&& st.st_mtim.tv_sec == pair->in_stat.st_mtim.tv_sec
			&& st.st_mtim.tv_nsec == pair->in_stat.st_mtim.tv_nsec)
		return false;

	message_warning(_("%s: File changed while it was being read; "
			"not removing"), pair->in_name);
	return true;
}

// Closes the source, removing it first when asked to.
static void io_close_src(io_pair *pair, bool remove, bool follow_links)
{
	if (pair->in_fd == -1 || pair->in_fd == STDIN_FILENO)
		return;

	if (remove)
		io_unlink(pair->in_name, &pair->in_stat, follow_links);

	close(pair->in_fd);
	pair->in_fd = -1;
}

// Gives a file that ends in skipped zeros its length: a seek to the last
// of them and a write of that one byte. True on failure.
static bool io_finish_sparse(io_pair *pair)
{
	if (lseek(pair->out_fd, pair->out_skipped - 1, SEEK_CUR) == -1) {
		message_error(_("%s: Seeking failed when trying to create "
				"a sparse file: %s"), pair->out_name,
				strerror(errno));
		return true;
	}
	return io_write_buf(pair, &zero_byte, 1);
}

void io_close(io_pair *pair, bool success, const Settings &settings)
{
	if (success && pair->out_sparse && pair->out_skipped > 0
			&& io_finish_sparse(pair))
		success = false;

	// Held off until the source is removed or kept: an interrupt leaves
	// the source alone or both files, never neither.
	signals_block();

	if (success && pair->out_fd != -1 && pair->out_fd != STDOUT_FILENO)
		io_copy_attrs(pair);

	// The source goes only once its destination is complete and on the
	// storage device. A source that changed is kept, and then nothing
	// needs to be synchronized.
	bool remove_src = success && !settings.keep_original && !pair->keep_src
			&& pair->in_fd != -1 && pair->in_fd != STDIN_FILENO
			&& !io_src_changed(pair);
	const bool sync = remove_src && settings.sync;

	if (io_close_dest(pair, success, sync, settings.sync, settings.force))
		remove_src = false;

	// A writer may have gone on while the syncs waited for the device.
	if (remove_src && sync && io_src_changed(pair))
		remove_src = false;

	if (remove_src && io_dest_replaced(pair))
		remove_src = false;

	io_close_src(pair, remove_src, settings.force);

	free_out_name(pair);
	free_tmp_name(pair);

	signals_unblock();
}

size_t io_read(io_pair *pair, uint8_t *buf, size_t size)
{
	size_t held = pair->carry_size < size ? pair->carry_size : size;
	if (held > 0) {
		memcpy(buf, pair->carry_buf, held);
		pair->carry_size -= held;
		memmove(pair->carry_buf, pair->carry_buf + held,
				pair->carry_size);
	}

	// A regular file fills the buffer at once. A pipe or terminal gives
	// what it has: waiting for a whole buffer would hold back data that
	// the coder could use, so a read waits only until one slice is there.
	const bool whole = S_ISREG(pair->in_stat.st_mode)
			|| size < io_slice_size;
	const size_t enough = whole ? size : io_slice_size;

	while (held < enough) {
		if (user_abort)
			return SIZE_MAX;

		const ssize_t amount = read(pair->in_fd, buf + held, size - held);
		if (amount == 0) {
			pair->in_eof = true;
			return held;
		}
		if (amount == -1) {
			if (errno == EINTR) {
				if (user_abort)
					return SIZE_MAX;
				continue;
			}
			message_error(_("%s: Read error: %s"), pair->in_name,
					strerror(errno));
			pair->in_eof = true;
			return SIZE_MAX;
		}
		held += (size_t)amount;
		pair->in_read += amount;
	}

	// The part of a slice waits for the rest of it, so that this read
	// ends on a slice boundary of the input.
	if (!whole) {
		pair->carry_size = held % io_slice_size;
		held -= pair->carry_size;
		memcpy(pair->carry_buf, buf + held, pair->carry_size);
	}
	return held;
}

size_t io_read_some(io_pair *pair, uint8_t *buf, size_t size)
{
	if (pair->carry_size > 0) {
		const size_t held = pair->carry_size < size
				? pair->carry_size : size;
		memcpy(buf, pair->carry_buf, held);
		pair->carry_size -= held;
		memmove(pair->carry_buf, pair->carry_buf + held,
				pair->carry_size);
		return held;
	}

	while (true) {
		const ssize_t amount = read(pair->in_fd, buf, size);
		if (amount >= 0) {
			pair->in_eof = amount == 0;
			pair->in_read += amount;
			return (size_t)amount;
		}
		if (errno != EINTR) {
			message_error(_("%s: Read error: %s"), pair->in_name,
					strerror(errno));
			pair->in_eof = true;
			return SIZE_MAX;
		}
		if (user_abort)
			return SIZE_MAX;
	}
}

bool io_rewind(io_pair *pair)
{
	if (lseek(pair->in_fd, -pair->in_read, SEEK_CUR) == -1) {
		message_error(_("%s: Error seeking the file: %s"),
				pair->in_name, strerror(errno));
		return true;
	}

	pair->in_read = 0;
	pair->in_eof = false;
	pair->carry_size = 0;
	return false;
}

bool io_pread(io_pair *pair, uint8_t *buf, size_t size, off_t pos)
{
	// A failed seek is a failure also when pos itself is -1.
	const off_t reached = lseek(pair->in_fd, pos, SEEK_SET);
	if (reached == -1 || reached != pos) {
		message_error(_("%s: Error seeking the file: %s"),
				pair->in_name, strerror(errno));
		return true;
	}

	const size_t amount = io_read(pair, buf, size);
	if (amount == SIZE_MAX)
		return true;

	if (amount != size) {
		message_error(_("%s: Unexpected end of file"), pair->in_name);
		return true;
	}

	return false;
}

// True when all io_slice_size bytes are zero. Tests 64 bytes at a time, as
// the OR of eight words: one branch where words one by one took eight.
static bool is_sparse(const uint8_t *buf)
{
	constexpr size_t block = 8 * sizeof(uint64_t);
	static_assert(io_slice_size % block == 0);

	for (size_t i = 0; i < io_slice_size; i += block) {
		uint64_t any = 0;
		for (size_t j = 0; j < block; j += sizeof(uint64_t)) {
			uint64_t word;
			memcpy(&word, buf + i + j, sizeof(word));
			any |= word;
		}
		if (any != 0)
			return false;
	}
	return true;
}

static bool io_write_buf(io_pair *pair, const uint8_t *buf, size_t size)
{
	while (size > 0) {
		if (user_abort)
			return true;

		const ssize_t amount = write(pair->out_fd, buf, size);

		// Nothing written and no error: retrying would spin.
		if (amount == 0) {
			message_error(_("%s: Write error: %s"), pair->out_name,
					strerror(EIO));
			return true;
		}

		if (amount == -1) {
			if (errno == EINTR) {
				if (user_abort)
					return true;
				continue;
			}
			// A broken pipe ends the program by SIGPIPE, whose
			// handler has run by now; a message would only repeat
			// that. When SIGPIPE was left ignored, though, nothing
			// else tells of the lost output.
			if (errno != EPIPE || !user_abort)
				message_error(_("%s: Write error: %s"),
						pair->out_name, strerror(errno));
			return true;
		}
		buf += amount;
		size -= (size_t)amount;
	}
	return false;
}

// Writes the data that follows skipped zeros: first the seek over them.
static bool io_write_data(io_pair *pair, const uint8_t *buf, size_t size)
{
	if (size == 0)
		return false;

	if (pair->out_skipped > 0) {
		if (lseek(pair->out_fd, pair->out_skipped, SEEK_CUR) == -1) {
			message_error(_("%s: Seeking failed when trying "
					"to create a sparse file: %s"),
					pair->out_name, strerror(errno));
			return true;
		}
		pair->out_skipped = 0;
	}

	return io_write_buf(pair, buf, size);
}

bool io_write(io_pair *pair, const uint8_t *buf, size_t size)
{
	if (!pair->out_sparse)
		return io_write_buf(pair, buf, size);

	// Each whole slice of zeros is skipped; the slices between them go
	// out in one write, and so does a last part of a slice, zero or not.
	size_t data = 0;
	for (size_t pos = 0; size - pos >= io_slice_size; pos += io_slice_size) {
		if (!is_sparse(buf + pos))
			continue;
		if (io_write_data(pair, buf + data, pos - data))
			return true;
		pair->out_skipped += (off_t)io_slice_size;
		data = pos + io_slice_size;
	}

	return io_write_data(pair, buf + data, size - data);
}
