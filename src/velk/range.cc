// --range: the part of the decoded data that goes out, and for a seekable
// container file the input made of the blocks that cover it.
//
// The stream decoders need a whole stream, so each stream of the file that
// holds covered blocks becomes one: its header (the flags hold only the
// check type, which the file's own header and footer agree on), the
// covered blocks as they lie in the file, then an index of just these
// blocks, with the records that the file's index has for them, and a
// footer that gives its size. The decoder then checks every block header,
// every block's check, and the blocks against the records, as it does
// when it reads the whole file; only the blocks and records outside the
// range go unseen. Streams follow one another without padding, and the
// decoder reads them as concatenated streams.

#include "range.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include "list.h"
#include "message.h"
#include "numfmt.h"
#include "signals.h"

// What range_read delivers next of the stream being made.
enum range_part {
	PART_HEADER,
	PART_BLOCKS,
	PART_INDEX,
	PART_FOOTER,
	PART_END,
};

struct range_state {
	uint64_t skip;            // decoded bytes still to drop
	uint64_t left;            // bytes of the range still to go out

	bool seekable;
	lzma_index *index;        // of the whole file
	lzma_index_iter next;     // the first covered block not yet delivered
	uint64_t blocks;          // covered blocks
	uint64_t blocks_left;     // of them not yet delivered
	uint64_t input_size;

	// The stream being delivered.
	range_part part;
	lzma_index *stream_index; // its covered blocks
	lzma_stream encoder;      // of stream_index
	lzma_stream_flags flags;
	uint8_t flags_buf[LZMA_STREAM_HEADER_SIZE];  // its header or footer
	size_t flags_pos;
	off_t file_pos;           // the next byte of its blocks in the file
	uint64_t file_left;
};

// All zero is also liblzma's initial value of the encoder's stream.
static range_state st = {};

// Copied data of no known format, collected for whole-slice writes.
static uint8_t copy_buf[64 << 10];
static size_t copy_held = 0;
static_assert(sizeof(copy_buf) % io_slice_size == 0);

static void report(const io_pair *pair, lzma_ret code)
{
	message_error("%s: %s", pair->in_name, message_strm(code));
}

// Whether the file is a container file whose index can tell where the
// range lies: a regular file in a container format that is read to its
// end, whose first 12 bytes are a stream header. Its first bytes are read
// without moving the file offset, so that anything else is decoded from
// the start as -dc decodes it, with its messages.
static bool has_index(const Settings &s, const io_pair *pair)
{
	if ((s.format != FMT_AUTO && s.format != FMT_VELK) || s.single_stream
			|| pair->in_name == stdin_filename
			|| !S_ISREG(pair->in_stat.st_mode)
			|| pair->in_stat.st_size < LZMA_STREAM_HEADER_SIZE)
		return false;

	uint8_t header[LZMA_STREAM_HEADER_SIZE];
	ssize_t got;
	do {
		got = pread(pair->in_fd, header, sizeof(header), 0);
	} while (got == -1 && errno == EINTR && !user_abort);

	// A header that is damaged rather than absent is the index's affair.
	lzma_stream_flags flags;
	return got == static_cast<ssize_t>(sizeof(header))
			&& lzma_stream_header_decode(&flags, header)
				!= LZMA_FORMAT_ERROR;
}

// The index of the covered blocks of the stream of the block at *it, from
// that block on, at most *blocks_left of them: moves *it to the first
// block of the next stream when some are left, adds the blocks' total
// size to *bytes. With no block left, an empty index.
static lzma_ret stream_index_of(lzma_index_iter *it, uint64_t *blocks_left,
		lzma_index **index, uint64_t *bytes)
{
	*index = lzma_index_init(nullptr);
	if (*index == nullptr)
		return LZMA_MEM_ERROR;

	if (*blocks_left == 0)
		return LZMA_OK;

	const lzma_vli stream = it->stream.number;
	while (true) {
		const lzma_ret ret = lzma_index_append(*index, nullptr,
				it->block.unpadded_size,
				it->block.uncompressed_size);
		if (ret != LZMA_OK)
			return ret;

		*bytes += it->block.total_size;
		if (--*blocks_left == 0)
			return LZMA_OK;

		// The blocks were counted by walking the same index.
		if (lzma_index_iter_next(it, LZMA_INDEX_ITER_BLOCK))
			return LZMA_PROG_ERROR;

		if (it->stream.number != stream)
			return LZMA_OK;
	}
}

// Makes the next stream and starts delivering its header. True on a
// reported failure.
static bool begin_stream(const io_pair *pair)
{
	// A range that no block covers still gets a stream, an empty one, so
	// that the decoder runs as ever; it has no check to be unsupported.
	st.flags = {};
	st.flags.version = 0;
	st.flags.check = LZMA_CHECK_NONE;
	st.file_left = 0;
	if (st.blocks_left > 0) {
		st.flags.check = st.next.stream.flags->check;
		st.file_pos = static_cast<off_t>(
				st.next.block.compressed_file_offset);
	}

	lzma_ret ret = stream_index_of(&st.next, &st.blocks_left,
			&st.stream_index, &st.file_left);
	if (ret == LZMA_OK)
		ret = lzma_stream_header_encode(&st.flags, st.flags_buf);

	if (ret != LZMA_OK) {
		report(pair, ret);
		return true;
	}

	st.part = PART_HEADER;
	st.flags_pos = 0;
	return false;
}

// The stream's index is delivered: its footer follows. True on a
// reported failure.
static bool begin_footer(const io_pair *pair)
{
	st.flags.backward_size = lzma_index_size(st.stream_index);
	const lzma_ret ret = lzma_stream_footer_encode(&st.flags, st.flags_buf);
	if (ret != LZMA_OK) {
		report(pair, ret);
		return true;
	}

	st.part = PART_FOOTER;
	st.flags_pos = 0;
	return false;
}

// The size of all the streams that range_read will deliver; true on a
// reported failure.
static bool count_input(const io_pair *pair)
{
	lzma_index_iter it = st.next;
	uint64_t blocks_left = st.blocks_left;
	st.input_size = 0;

	do {
		lzma_index *index;
		uint64_t bytes = 0;
		const lzma_ret ret = stream_index_of(&it, &blocks_left, &index,
				&bytes);
		if (ret == LZMA_OK)
			st.input_size += 2 * LZMA_STREAM_HEADER_SIZE + bytes
					+ lzma_index_size(index);

		lzma_index_end(index, nullptr);
		if (ret != LZMA_OK) {
			report(pair, ret);
			return true;
		}
	} while (blocks_left > 0);

	return false;
}

bool range_open(const Settings &s, io_pair *pair)
{
	st.skip = s.range.start;
	st.left = s.range.length;
	copy_held = 0;

	if (!has_index(s, pair)) {
		message(VERB_DEBUG, _("%s: Decoding from the start for the range"),
				pair->in_name);
		return false;
	}

	if (list_read_indexes(pair, &st.index))
		return true;

	// Where the reads of the indexes ended says nothing of the coder's
	// input, which range_read ends.
	pair->in_eof = false;

	// The blocks from the one that holds the first byte of the range to
	// the last one that starts before its end.
	const uint64_t end = s.range.start
			+ std::min(s.range.length, UINT64_MAX - s.range.start);
	lzma_index_iter iter;
	lzma_index_iter_init(&iter, st.index);
	if (s.range.length > 0 && !lzma_index_iter_locate(&iter, s.range.start)) {
		st.next = iter;
		st.skip = s.range.start - iter.block.uncompressed_file_offset;
		do {
			++st.blocks;
		} while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)
				&& iter.block.uncompressed_file_offset < end);
	}

	st.blocks_left = st.blocks;
	message(VERB_DEBUG, _("%s: Reading %s blocks of %s for the range"),
			pair->in_name, uint64_to_str(st.blocks).c_str(),
			uint64_to_str(lzma_index_block_count(st.index)).c_str());

	st.seekable = true;
	return count_input(pair) || begin_stream(pair);
}

void range_close(void)
{
	lzma_end(&st.encoder);
	lzma_index_end(st.stream_index, nullptr);
	lzma_index_end(st.index, nullptr);
	st = {};
	copy_held = 0;
}

bool range_seekable(void)
{
	return st.seekable;
}

size_t range_read(io_pair *pair, uint8_t *buf, size_t size)
{
	size_t done = 0;
	while (done < size) {
		switch (st.part) {
		case PART_HEADER:
		case PART_FOOTER: {
			const size_t n = std::min(size - done,
					sizeof(st.flags_buf) - st.flags_pos);
			memcpy(buf + done, st.flags_buf + st.flags_pos, n);
			done += n;
			st.flags_pos += n;
			if (st.flags_pos < sizeof(st.flags_buf))
				break;

			if (st.part == PART_HEADER) {
				st.part = PART_BLOCKS;
				break;
			}

			lzma_index_end(st.stream_index, nullptr);
			st.stream_index = nullptr;
			if (st.blocks_left == 0)
				st.part = PART_END;
			else if (begin_stream(pair))
				return SIZE_MAX;
			break;
		}

		case PART_BLOCKS: {
			if (st.file_left == 0) {
				const lzma_ret ret = lzma_index_encoder(
						&st.encoder, st.stream_index);
				if (ret != LZMA_OK) {
					report(pair, ret);
					return SIZE_MAX;
				}
				st.part = PART_INDEX;
				break;
			}

			const size_t n = static_cast<size_t>(std::min<uint64_t>(
					size - done, st.file_left));
			if (io_pread(pair, buf + done, n, st.file_pos))
				return SIZE_MAX;

			done += n;
			st.file_pos += static_cast<off_t>(n);
			st.file_left -= n;
			break;
		}

		case PART_INDEX: {
			st.encoder.next_out = buf + done;
			st.encoder.avail_out = size - done;
			const lzma_ret ret = lzma_code(&st.encoder, LZMA_RUN);
			done = size - st.encoder.avail_out;
			if (ret == LZMA_STREAM_END) {
				if (begin_footer(pair))
					return SIZE_MAX;
			} else if (ret != LZMA_OK) {
				report(pair, ret);
				return SIZE_MAX;
			}
			break;
		}

		case PART_END:
			pair->in_eof = true;
			return done;
		}
	}

	return done;
}

uint64_t range_input_size(void)
{
	return st.input_size;
}

uint32_t range_threads(uint32_t threads)
{
	if (!st.seekable || st.blocks >= threads)
		return threads;

	return st.blocks == 0 ? 1 : static_cast<uint32_t>(st.blocks);
}

size_t range_cut(uint8_t *buf, size_t size)
{
	if (st.skip >= size) {
		st.skip -= size;
		return 0;
	}

	const size_t from = static_cast<size_t>(st.skip);
	st.skip = 0;
	const size_t kept = static_cast<size_t>(
			std::min<uint64_t>(size - from, st.left));
	st.left -= kept;
	if (from != 0 && kept != 0)
		memmove(buf, buf + from, kept);

	return kept;
}

bool range_done(void)
{
	return !st.seekable && st.left == 0;
}

bool range_copy(io_pair *pair, const uint8_t *buf, size_t size)
{
	while (size > 0) {
		const size_t n = std::min(size, sizeof(copy_buf) - copy_held);
		memcpy(copy_buf + copy_held, buf, n);
		copy_held += range_cut(copy_buf + copy_held, n);
		buf += n;
		size -= n;

		if (copy_held == sizeof(copy_buf)) {
			copy_held = 0;
			if (io_write(pair, copy_buf, sizeof(copy_buf)))
				return true;
		}
	}

	// What a pipe or terminal gave goes out before the next read waits,
	// but for a part of a slice.
	const size_t whole = copy_held - copy_held % io_slice_size;
	if (S_ISREG(pair->in_stat.st_mode) || whole == 0)
		return false;

	if (io_write(pair, copy_buf, whole))
		return true;

	copy_held -= whole;
	memmove(copy_buf, copy_buf + whole, copy_held);
	return false;
}

bool range_copy_end(io_pair *pair)
{
	const size_t held = copy_held;
	copy_held = 0;
	return io_write(pair, copy_buf, held);
}
