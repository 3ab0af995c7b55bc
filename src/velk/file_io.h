// The file being processed: safe opening and closing of named files and
// standard streams, reading, positioned reading and (sparse) writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

#include "settings.h"

// The unit of sparse output and of reads from pipes and terminals. Holes are
// made of whole slices of zeros at slice-aligned offsets of a file's output;
// a read from a source that is not a regular file hands over whole slices
// (or what is left at the end), so that output copied from it keeps that
// alignment.
constexpr size_t io_slice_size = 8192;

// Where a named destination stands while it is written: it gets its name
// only once it is complete.
enum io_dest_link {
	DEST_UNNAMED,   // an unnamed file in its directory (O_TMPFILE)
	DEST_TEMP,      // under tmp_name in its directory
	DEST_FINAL,     // under out_name
};

struct io_pair {
	const char *in_name;   // as given, or stdin_filename
	char *out_name;        // heap string, or the constant "(stdout)"
	char *tmp_name;        // heap string while the file has one, else null
	io_dest_link out_link;
	int in_fd;             // -1 when not open, 0 for standard input
	int out_fd;            // -1 when not open, 1 for standard output
	bool in_eof;
	bool out_sparse;
	bool out_existed;      // a file was at out_name when it was opened
	// The output is no verified copy of the whole source (salvaged data):
	// the source stays, as with --keep.
	bool keep_src;
	off_t out_skipped;     // zero bytes skipped, not yet covered by a seek
	off_t in_read;         // bytes read from the source so far
	struct stat in_stat;
	struct stat out_stat;
	int stdout_flags;      // of standard output, to put back at close; 0: none
	// What a pipe or terminal delivered beyond the last whole slice of a
	// read; the next read starts with it.
	size_t carry_size;
	uint8_t carry_buf[io_slice_size];
};

// Fills missing standard descriptors and notes whether we run as root.
void io_init(void);

// How a source is opened and which files are accepted.
struct io_src_policy {
	bool follow_links;    // open through a symbolic link
	bool regular_only;    // only regular files, and opening never waits
	bool allow_special;   // accept set-id and sticky bits and hard links
};

// The policy of compressing, decompressing and testing: -c follows links
// and takes any file, -f follows links and lifts the refusals.
io_src_policy io_src_policy_of(const Settings &settings);

// Opens the source into pair, which the caller keeps until io_close. True
// when the file is skipped or cannot be opened (already reported); then
// there is nothing to close.
[[nodiscard]] bool io_open_src(io_pair *pair, const char *name,
		const io_src_policy &policy);

// True on failure (already reported).
[[nodiscard]] bool io_open_dest(io_pair *pair, const Settings &settings);

// Finishes the file. On success the destination gets its name (replacing
// an existing file only with --force), and the source is removed (unless
// kept, or it or its destination changed meanwhile) once both are on the
// storage device. On failure the unfinished destination goes and an
// existing file of its name stays untouched.
void io_close(io_pair *pair, bool success, const Settings &settings);

// Fills buf from a regular file unless it ends. From other sources, once at
// least one slice (or all of size, when smaller) has arrived, returns the
// whole slices held and keeps the rest for the next call; less only at the
// end. SIZE_MAX on error or abort.
size_t io_read(io_pair *pair, uint8_t *buf, size_t size);

// Returns what the source has at once: a part of a slice kept by io_read,
// else the bytes of one read (0 at the end), without waiting for whole
// slices. For input that must go on as soon as it arrives. SIZE_MAX on
// error or abort.
size_t io_read_some(io_pair *pair, uint8_t *buf, size_t size);

// Goes back to the start of a regular source, to read it once more; true on
// failure (already reported).
bool io_rewind(io_pair *pair);

// Reads exactly size bytes at pos; true on failure (already reported).
bool io_pread(io_pair *pair, uint8_t *buf, size_t size, off_t pos);

// Writes buf; with sparse output its whole slices of zeros become holes. A
// file's output must arrive in whole slices but for its last write. True on
// failure (already reported, except broken pipes and aborts).
bool io_write(io_pair *pair, const uint8_t *buf, size_t size);

// Removes name unless it no longer refers to the file known (then reports
// that it seems to have been moved); with follow_links (-f) name may be a
// link to it. Used at close; open for tests.
void io_unlink(const char *name, const struct stat *known, bool follow_links);
