#include "file_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
	pair->in_fd = -1;
	pair->out_fd = -1;
	pair->in_eof = false;
	pair->out_sparse = false;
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

// Opens the destination with the hooked signals blocked; true on failure.
static bool io_open_dest_real(io_pair *pair, const Settings &settings)
{
	if (settings.to_stdout || pair->in_fd == STDIN_FILENO) {
		pair->out_name = stdout_name;
		pair->out_fd = STDOUT_FILENO;
		io_stat_dest(pair, settings);
		return false;
	}

	pair->out_name = suffix_get_dest_name(settings, pair->in_name);
	if (pair->out_name == nullptr)
		return true;

	if (settings.force && unlink(pair->out_name) != 0 && errno != ENOENT) {
		message_error(_("%s: Cannot remove: %s"), pair->out_name,
				strerror(errno));
		free(pair->out_name);
		pair->out_name = nullptr;
		return true;
	}

	// Always a new file, private to the owner until io_copy_attrs gives
	// it the source's permissions.
	pair->out_fd = open(pair->out_name,
			O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600);
	if (pair->out_fd == -1) {
		message_error("%s: %s", pair->out_name, strerror(errno));
		free(pair->out_name);
		pair->out_name = nullptr;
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
// that holds name, opened read-only. The name is cut at its last slash for
// the moment and then restored. True on failure (reported); a file system
// that cannot sync directories (EINVAL, ENOTSUP) is no failure.
static bool io_sync_dir(char *name)
{
	char *end = strrchr(name, '/');
	char saved = '\0';
	if (end != nullptr) {
		// "a//b" is in "a"; "/b" in the root.
		while (end > name && end[-1] == '/')
			--end;
		if (end == name)
			++end;
		saved = *end;
		*end = '\0';
	}
	const char *dir = end != nullptr ? name : ".";

	bool failed = false;
	const int fd = open(dir, O_RDONLY | O_DIRECTORY);
	if (fd == -1 || (fsync(fd) != 0 && errno != EINVAL
			&& errno != ENOTSUP)) {
		message_error(_("%s: Synchronizing the file failed: %s"), dir,
				strerror(errno));
		failed = true;
	}
	if (fd != -1)
		close(fd);

	if (end != nullptr)
		*end = saved;
	return failed;
}

// True when closing failed or the new file could not be made durable; an
// unsuccessful or unclosable destination file is removed. With sync (only
// for a finished file whose source is to go) its data is synchronized
// before the close and its directory after it.
static bool io_close_dest(io_pair *pair, bool success, bool sync,
		bool follow_links)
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
	if (sync && fsync(pair->out_fd) != 0) {
		message_error(_("%s: Synchronizing the file failed: %s"),
				pair->out_name, strerror(errno));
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

	if (!success)
		io_unlink(pair->out_name, &pair->out_stat, follow_links);
	else if (sync)
		failed = io_sync_dir(pair->out_name);

	free(pair->out_name);
	pair->out_name = nullptr;
	return failed;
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
	bool remove_src = success && !settings.keep_original
			&& pair->in_fd != -1 && pair->in_fd != STDIN_FILENO
			&& !io_src_changed(pair);
	const bool sync = remove_src && settings.sync;

	if (io_close_dest(pair, success, sync, settings.force))
		remove_src = false;

	// A writer may have gone on while the syncs waited for the device.
	if (remove_src && sync && io_src_changed(pair))
		remove_src = false;

	io_close_src(pair, remove_src, settings.force);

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
		const ssize_t amount = write(pair->out_fd, buf, size);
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
