// The coding pass of one file: format detection, the coder's start, the
// loop between the file pair and liblzma, and pass-through of unknown data.

#include "coder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <lzma.h>
#include <poll.h>

#include "blocklist.h"
#include "blockscan.h"
#include "chain.h"
#include "file_io.h"
#include "hardware.h"
#include "message.h"
#include "progress.h"
#include "range.h"
#include "signals.h"

enum init_outcome {
	INIT_NORMAL = 0,
	INIT_PASSTHRU = 1,
	INIT_ERROR = 2,
};

// The one liblzma stream, reused for every file.
static lzma_stream strm = LZMA_STREAM_INIT;

// Reads and writes of whole buffers must be whole slices for sparse output
// and for reads from pipes.
static_assert(coder_buf_size % io_slice_size == 0,
		"coder buffers must hold whole slices");
alignas(8) static uint8_t in_buf[coder_buf_size];
alignas(8) static uint8_t out_buf[coder_buf_size];

// The six Header Magic Bytes of the container format.
static constexpr uint8_t velk_magic[6] = { 0xFD, '7', 'z', 'X', 'Z', 0x00 };

// The magic bytes that start every lzip member.
static constexpr uint8_t lzip_magic[4] = { 'L', 'Z', 'I', 'P' };

// The .lzma header: properties byte, dictionary size, uncompressed size.
constexpr size_t lzma_header_size = 13;

// Uncompressed sizes above this in a .lzma header are taken as not .lzma.
constexpr uint64_t lzma_max_known_size = UINT64_C(1) << 38;

// The coder of the current file runs threads of its own.
static bool coder_threaded = false;

// Decoded bytes that the current file's second decoding (in one thread,
// after the threads ran out of memory) drops, since the first has made
// them already: it makes the same bytes again from the start.
static uint64_t output_repeated = 0;

// The current file's unsupported check has been reported.
static bool check_warned = false;

// The last bytes that the decoder consumed before in_buf was refilled, kept
// when the end of the consumed input matters: a block header that the
// threaded decoder refuses for the memory limit ends where it stopped
// reading, and so does a cut lzip member header.
static bool keep_tail = false;
static uint8_t consumed_tail[LZMA_BLOCK_HEADER_SIZE_MAX];
static size_t consumed_tail_size = 0;

static bool is_format_velk(void)
{
	return strm.avail_in >= sizeof(velk_magic)
			&& memcmp(in_buf, velk_magic, sizeof(velk_magic)) == 0;
}

static bool is_format_lzip(void)
{
	return strm.avail_in >= sizeof(lzip_magic)
			&& memcmp(in_buf, lzip_magic, sizeof(lzip_magic)) == 0;
}

static uint64_t read_le64(const uint8_t *p)
{
	uint64_t v = 0;
	for (int i = 7; i >= 0; --i)
		v = (v << 8) | p[i];
	return v;
}

// The .lzma format has no magic bytes; accept only headers with valid
// properties, a dictionary size of 2^n or 2^n + 2^(n-1), and a plausible
// uncompressed size.
static bool is_format_lzma(void)
{
	if (strm.avail_in < lzma_header_size)
		return false;

	lzma_filter filter = { LZMA_FILTER_LZMA1, nullptr };
	if (lzma_properties_decode(&filter, nullptr, in_buf, 5) != LZMA_OK)
		return false;

	const uint32_t dict_size
			= static_cast<lzma_options_lzma *>(filter.options)->dict_size;
	free(filter.options);

	if (dict_size != UINT32_MAX) {
		uint32_t d = dict_size - 1;
		d |= d >> 2;
		d |= d >> 3;
		d |= d >> 4;
		d |= d >> 8;
		d |= d >> 16;
		++d;
		if (d != dict_size || dict_size == 0)
			return false;
	}

	const uint64_t uncompressed_size = read_le64(in_buf + 5);
	return uncompressed_size == UINT64_MAX
			|| uncompressed_size <= lzma_max_known_size;
}

// The threaded encoder's block size for this file. A block larger than a
// regular file would hold all of it, as one of its size does, with the
// same bytes and less memory.
static uint64_t file_block_size(const filter_chain &chain, const io_pair *pair)
{
	if (chain.block_size == 0 || !S_ISREG(pair->in_stat.st_mode))
		return chain.block_size;

	const uint64_t size = pair->in_stat.st_size > 0
			? static_cast<uint64_t>(pair->in_stat.st_size) : 1;
	return std::min(chain.block_size, size);
}

// A block larger than the machine's memory cannot be had: its buffers
// could never be allocated, and liblzma would fail after the stream header.
// True when that is so for this file (reported, as a limit would be).
static bool block_beyond_memory(const Settings &s, const io_pair *pair,
		uint64_t block_size)
{
	const uint64_t physmem = hardware_physmem();
	if (block_size <= physmem)
		return false;

	message_error("%s: %s", pair->in_name, message_strm(LZMA_MEMLIMIT_ERROR));
	message_mem_needed(VERB_ERROR, coder_encoder_mt_memusage(s.chain,
			s.chain.encoder_threads, block_size),
			std::min(hardware_memlimit_get(OP_COMPRESS), physmem));
	return true;
}

static lzma_ret init_encoder(const Settings &s, const io_pair *pair)
{
	switch (s.format) {
	case FMT_LZMA:
		return lzma_alone_encoder(&strm,
				static_cast<lzma_options_lzma *>(s.chain.filters[0].options));
	case FMT_RAW:
		return lzma_raw_encoder(&strm, s.chain.filters);
	default:
		if (s.chain.encoder_threads != 0) {
			lzma_mt mt = coder_encoder_mt_options(s.chain,
					s.chain.encoder_threads);
			mt.block_size = file_block_size(s.chain, pair);
			if (block_beyond_memory(s, pair, mt.block_size))
				return LZMA_MEMLIMIT_ERROR;
			coder_threaded = true;
			return lzma_stream_encoder_mt(&strm, &mt);
		}
		return lzma_stream_encoder(&strm, s.chain.filters,
				s.chain.check);
	}
}

enum detected_format {
	DETECTED_NONE,
	DETECTED_VELK,
	DETECTED_LZMA,
	DETECTED_LZIP,
	DETECTED_RAW,
};

// The format of the file being decoded.
static detected_format decoding_format = DETECTED_NONE;

// Flags of the container and lzip decoders. Concatenated streams (lzip
// members) are one file unless only the first is wanted; an unsupported
// check is reported unless no check is verified anyway.
static uint32_t decoder_flags(const Settings &s)
{
	uint32_t flags = s.single_stream ? 0 : LZMA_CONCATENATED;
	flags |= s.ignore_check ? LZMA_IGNORE_CHECK : LZMA_TELL_UNSUPPORTED_CHECK;
	return flags;
}

// The threaded decoder takes one thread per core unless -T says otherwise;
// -T1 takes the single-threaded decoder, and so does a count that follows
// the machine when the first blocks are too small to gain from threads or
// record no sizes, which the threaded decoder would decode in one thread
// too. Its working memory stays within the soft limit of
// --memlimit-mt-decompress (past that liblzma uses fewer threads); the
// decompression limit stays the point where decoding is refused.
static lzma_ret init_velk_decoder(const Settings &s, uint64_t memlimit,
		bool one_thread)
{
	// A range never needs more threads than it has blocks.
	const uint32_t threads = s.range.given
			? range_threads(hardware_decoder_threads_get())
			: hardware_decoder_threads_get();
	if (one_thread || threads == 1 || (hardware_decoder_threads_automatic()
			&& !blockscan_threads_pay(blockscan_read(
				in_buf, strm.avail_in))))
		return lzma_stream_decoder(&strm, memlimit, decoder_flags(s));

	lzma_mt mt = {};
	mt.flags = decoder_flags(s);
	mt.threads = std::min(threads, coder_threads_max);
	mt.timeout = coder_mt_timeout_ms;
	mt.memlimit_stop = memlimit;
	mt.memlimit_threading = std::min(memlimit, hardware_memlimit_mt_get());
	coder_threaded = true;
	keep_tail = true;
	return lzma_stream_decoder_mt(&strm, &mt);
}

// Called before in_buf is refilled, all of it consumed.
static void keep_consumed_tail(void)
{
	if (!keep_tail)
		return;

	const size_t chunk = static_cast<size_t>(strm.next_in - in_buf);
	if (chunk >= sizeof(consumed_tail)) {
		memcpy(consumed_tail, strm.next_in - sizeof(consumed_tail),
				sizeof(consumed_tail));
		consumed_tail_size = sizeof(consumed_tail);
		return;
	}

	const size_t keep = std::min(consumed_tail_size,
			sizeof(consumed_tail) - chunk);
	memmove(consumed_tail, consumed_tail + consumed_tail_size - keep, keep);
	memcpy(consumed_tail + keep, in_buf, chunk);
	consumed_tail_size = keep + chunk;
}

// Copies the last bytes consumed from the input, at most size of them, to
// dst in their order; returns how many there were.
static size_t last_consumed(uint8_t *dst, size_t size)
{
	const size_t from_buf = std::min(
			static_cast<size_t>(strm.next_in - in_buf), size);
	const size_t from_tail = std::min(consumed_tail_size, size - from_buf);
	memcpy(dst, consumed_tail + consumed_tail_size - from_tail, from_tail);
	memcpy(dst + from_tail, strm.next_in - from_buf, from_buf);
	return from_tail + from_buf;
}

// The memory that the refused data needs, for the memory-needed line. The
// threaded decoder reports only what it has allocated, so the need of the
// refused block is taken from its header as the single-threaded decoder
// reports it: the decoder memory of the block's filters. The header is
// found by its size byte and its CRC32, ending where the decoder stopped.
static uint64_t decoder_memory_needed(void)
{
	if (!coder_threaded)
		return lzma_memusage(&strm);

	uint8_t seen[LZMA_BLOCK_HEADER_SIZE_MAX];
	const size_t seen_size = last_consumed(seen, sizeof(seen));

	for (size_t size = 8; size <= seen_size
			&& size <= LZMA_BLOCK_HEADER_SIZE_MAX; size += 4) {
		const uint8_t *header = seen + seen_size - size;
		if (lzma_block_header_size_decode(header[0]) != size)
			continue;

		lzma_filter chain[LZMA_FILTERS_MAX + 1];
		lzma_block block = {};
		block.header_size = static_cast<uint32_t>(size);
		block.check = LZMA_CHECK_NONE;
		block.filters = chain;
		if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
			continue;

		const uint64_t need = lzma_raw_decoder_memusage(chain);
		lzma_filters_free(chain, nullptr);
		return need;
	}

	return lzma_memusage(&strm);
}

static detected_format detect_format(const Settings &s)
{
	switch (s.format) {
	case FMT_AUTO:
		if (is_format_velk())
			return DETECTED_VELK;
		if (is_format_lzip())
			return DETECTED_LZIP;
		return is_format_lzma() ? DETECTED_LZMA : DETECTED_NONE;
	case FMT_VELK:
		return is_format_velk() ? DETECTED_VELK : DETECTED_NONE;
	case FMT_LZMA:
		return is_format_lzma() ? DETECTED_LZMA : DETECTED_NONE;
	case FMT_LZIP:
		return is_format_lzip() ? DETECTED_LZIP : DETECTED_NONE;
	default:
		return DETECTED_RAW;
	}
}

// Stops a threaded coder's threads, so that none outlives its file.
static void end_threads(void)
{
	if (coder_threaded) {
		lzma_end(&strm);
		coder_threaded = false;
	}
}

// Starts the coder of the file whose first buffer in_buf holds. one_thread
// keeps the .velk decoder in one thread.
static init_outcome coder_init(const Settings &s, io_pair *pair,
		bool one_thread)
{
	const size_t first_size = strm.avail_in;
	lzma_ret ret;
	coder_threaded = false;
	keep_tail = false;
	consumed_tail_size = 0;

	if (s.mode == OP_COMPRESS) {
		// No encoder knows a memory limit: this one was reported.
		ret = init_encoder(s, pair);
		if (ret == LZMA_MEMLIMIT_ERROR)
			return INIT_ERROR;
	} else {
		const detected_format format = detect_format(s);
		const uint64_t memlimit = hardware_memlimit_get(OP_DECOMPRESS);
		decoding_format = format;

		switch (format) {
		case DETECTED_NONE:
			if (s.mode == OP_DECOMPRESS && s.to_stdout && s.force) {
				// The copy loop counts from here; the stream
				// still holds the totals of the previous file.
				strm.total_in = 0;
				strm.total_out = 0;
				return INIT_PASSTHRU;
			}
			ret = LZMA_FORMAT_ERROR;
			break;
		case DETECTED_VELK:
			ret = init_velk_decoder(s, memlimit, one_thread);
			break;
		case DETECTED_LZMA:
			ret = lzma_alone_decoder(&strm, memlimit);
			break;
		case DETECTED_LZIP:
			keep_tail = !s.single_stream;
			ret = lzma_lzip_decoder(&strm, memlimit, decoder_flags(s));
			break;
		default:
			ret = lzma_raw_decoder(&strm, s.chain.filters);
			break;
		}

		// Let liblzma read the headers in the first buffer, so that a
		// too low memory limit or unsupported options are reported
		// before a destination file exists.
		if (ret == LZMA_OK && format != DETECTED_RAW) {
			strm.next_out = nullptr;
			strm.avail_out = 0;
			ret = lzma_code(&strm, LZMA_RUN);
			if (ret == LZMA_UNSUPPORTED_CHECK) {
				if (!check_warned)
					message_warning("%s: %s", pair->in_name,
							message_strm(
							LZMA_UNSUPPORTED_CHECK));
				check_warned = true;
				ret = LZMA_OK;
			}

			// A stream without blocks may end within the headers
			// (with --single-stream); liblzma says so again to
			// the coding loop, which finishes the file.
			if (ret == LZMA_STREAM_END)
				ret = LZMA_OK;
		}

		// Where the threads could not get their memory, one thread
		// may do: the first buffer is still there to start again.
		if (ret == LZMA_MEM_ERROR && coder_threaded) {
			end_threads();
			strm.next_in = in_buf;
			strm.avail_in = first_size;
			return coder_init(s, pair, true);
		}

		// Data that was not verified is no copy to replace its
		// source with.
		if (s.ignore_check)
			pair->keep_src = true;
	}

	if (ret != LZMA_OK) {
		message_error("%s: %s", pair->in_name, message_strm(ret));
		if (ret == LZMA_MEMLIMIT_ERROR)
			message_mem_needed(VERB_ERROR, decoder_memory_needed(),
					hardware_memlimit_get(s.mode));
		return INIT_ERROR;
	}

	return INIT_NORMAL;
}

// Whether the consumed input ends with the first bytes of an lzip magic:
// liblzma skips one to three of them after a whole member and reports a
// proper end, yet such an input ends in a cut member header. A whole member
// never ends so: its last byte is the top byte of its 64-bit member size,
// which is far below these letters.
static bool consumed_ends_in_lzip_magic(void)
{
	uint8_t tail[sizeof(lzip_magic) - 1];
	const size_t n = last_consumed(tail, sizeof(tail));
	for (size_t k = 1; k <= n; ++k)
		if (memcmp(tail + n - k, lzip_magic, k) == 0)
			return true;
	return false;
}

// The input: the file, or with --range what holds the blocks that cover it.
static size_t read_input(const Settings &s, io_pair *pair, uint8_t *buf,
		size_t size)
{
	return s.range.given && range_seekable()
			? range_read(pair, buf, size) : io_read(pair, buf, size);
}

// With --range: keeps, of the output that the coder put from fresh on, what
// lies inside the range.
static void cut_to_range(uint8_t *fresh)
{
	const size_t made = static_cast<size_t>(strm.next_out - fresh);
	const size_t kept = range_cut(fresh, made);
	strm.next_out = fresh + kept;
	strm.avail_out += made - kept;
}

// Writes what out_buf holds; true on failure. Nothing is written in test mode.
static bool write_out_buf(const Settings &s, io_pair *pair, size_t size)
{
	if (s.mode == OP_TEST || size == 0)
		return false;

	return io_write(pair, out_buf, size);
}

// A read from a pipe or terminal may wait long: the whole slices of output
// made so far go out before it, so that no more is held back than a slice,
// as with the small buffers of earlier versions. Only whole slices are
// written, so out_buf keeps starting at a slice boundary of the output and
// sparse output is decided on the same slices. True on failure.
static bool write_out_slices(const Settings &s, io_pair *pair)
{
	if (s.mode == OP_TEST || S_ISREG(pair->in_stat.st_mode))
		return false;

	const size_t used = coder_buf_size - strm.avail_out;
	const size_t whole = used - used % io_slice_size;
	if (whole == 0)
		return false;

	if (io_write(pair, out_buf, whole))
		return true;

	memmove(out_buf, out_buf + whole, used - whole);
	strm.next_out = out_buf + (used - whole);
	strm.avail_out = coder_buf_size - (used - whole);
	return false;
}

// Drops what the coder put from fresh on as far as it was made before.
static void drop_repeated(uint8_t *fresh)
{
	if (output_repeated == 0)
		return;

	const size_t made = static_cast<size_t>(strm.next_out - fresh);
	const size_t drop = static_cast<size_t>(
			std::min<uint64_t>(made, output_repeated));
	memmove(fresh, fresh + drop, made - drop);
	strm.next_out -= drop;
	strm.avail_out += drop;
	output_repeated -= drop;
}

// The coding loop. *retry is set, and false returned, when the threaded
// decoder failed for want of memory while decoding a regular file, so that
// the file can be decoded again from its start in one thread: what has
// been decoded so far is then written, and the second decoding drops as
// much of its own output.
static bool coder_normal(const Settings &s, io_pair *pair, bool *retry)
{
	lzma_action action = pair->in_eof ? LZMA_FINISH : LZMA_RUN;
	bool success = false;

	// Members of an lzip file follow one another up to its end.
	const bool lzip_members = decoding_format == DETECTED_LZIP
			&& !s.single_stream;

	strm.next_out = out_buf;
	strm.avail_out = coder_buf_size;

	while (!user_abort) {
		if (strm.avail_in == 0 && !pair->in_eof) {
			keep_consumed_tail();
			if (write_out_slices(s, pair))
				break;
			strm.next_in = in_buf;
			strm.avail_in = read_input(s, pair, in_buf, coder_buf_size);
			if (strm.avail_in == SIZE_MAX)
				break;
			if (pair->in_eof)
				action = LZMA_FINISH;
		}

		uint8_t *const fresh = strm.next_out;
		lzma_ret ret = lzma_code(&strm, action);
		drop_repeated(fresh);

		if (s.range.given) {
			cut_to_range(fresh);

			// Once the range is out, the rest does not matter.
			if (range_done() && (ret == LZMA_OK
					|| ret == LZMA_STREAM_END)) {
				success = !write_out_buf(s, pair,
						coder_buf_size - strm.avail_out);
				break;
			}
		}

		if (strm.avail_out == 0) {
			if (write_out_buf(s, pair, coder_buf_size))
				break;
			strm.next_out = out_buf;
			strm.avail_out = coder_buf_size;
		}

		// Covered blocks come from range_read, which cannot start
		// again.
		if (ret == LZMA_MEM_ERROR && coder_threaded
				&& s.mode != OP_COMPRESS
				&& S_ISREG(pair->in_stat.st_mode)
				&& !(s.range.given && range_seekable())) {
			if (write_out_buf(s, pair, coder_buf_size - strm.avail_out))
				break;
			output_repeated = strm.total_out;
			*retry = true;
			break;
		}

		if (ret != LZMA_OK) {
			const bool stop = ret != LZMA_NO_CHECK
					&& ret != LZMA_UNSUPPORTED_CHECK;

			// Keep as much output as possible, also after an error.
			if (stop && write_out_buf(s, pair,
					coder_buf_size - strm.avail_out))
				break;

			if (ret == LZMA_STREAM_END) {
				// Whatever follows the first stream is ignored,
				// but a source that holds more stays.
				if (s.single_stream) {
					if (!s.keep_original && !pair->keep_src
							&& strm.avail_in == 0
							&& !pair->in_eof) {
						strm.next_in = in_buf;
						strm.avail_in = io_read(pair,
								in_buf, 1);
						if (strm.avail_in == SIZE_MAX)
							break;
					}
					if (strm.avail_in != 0)
						pair->keep_src = true;
					success = true;
					break;
				}

				// One more byte tells whether the input really
				// ends with the coded data.
				if (strm.avail_in == 0 && !pair->in_eof) {
					keep_consumed_tail();
					strm.next_in = in_buf;
					strm.avail_in = read_input(s, pair, in_buf, 1);
					if (strm.avail_in == SIZE_MAX)
						break;
				}

				if (strm.avail_in != 0) {
					ret = LZMA_DATA_ERROR;
				} else if (lzip_members
						&& consumed_ends_in_lzip_magic()) {
					ret = LZMA_BUF_ERROR;
				} else {
					success = true;
					break;
				}
			}

			if (stop)
				message_error("%s: %s", pair->in_name,
						message_strm(ret));
			else
				message_warning("%s: %s", pair->in_name,
						message_strm(ret));

			if (ret == LZMA_MEMLIMIT_ERROR)
				message_mem_needed(VERB_ERROR,
						decoder_memory_needed(),
						hardware_memlimit_get(s.mode));

			if (stop)
				break;
		}

		message_progress_update();
	}

	return success;
}

// Milliseconds of a clock that only goes forward.
static uint64_t monotonic_ms(void)
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<uint64_t>(t.tv_sec) * 1000
			+ static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// Waits until the source has input or flush_at (a time of monotonic_ms)
// has come: 1 when a read would not block (or would report an error), 0
// when the time came first, -1 when a signal interrupted the wait.
static int wait_for_input(const io_pair *pair, uint64_t flush_at)
{
	const uint64_t now = monotonic_ms();
	const uint64_t wait = flush_at > now ? flush_at - now : 0;
	pollfd p = { pair->in_fd, POLLIN, 0 };
	const int ready = poll(&p, 1, static_cast<int>(
			std::min<uint64_t>(wait, INT_MAX)));
	if (ready == -1)
		return errno == EINTR ? -1 : 1;
	return ready;
}

// Compression that ends a block at every boundary of --block-list (a
// barrier, and the filters of the next block's chain when they differ) and,
// with --flush-timeout, makes everything read so far decodable once the
// time has passed and more input would have to be waited for.
static bool coder_compress_steered(const Settings &s, io_pair *pair,
		bool flushing)
{
	const filter_chain &chain = s.chain;
	block_cursor cursor = blocklist_start(chain);

	// The threaded encoder and the BCJ filters flush only by ending the
	// block; so does a block list, whose chains may hold BCJ filters.
	const lzma_action flush_action = coder_threaded
			|| chain.block_count != 0 || coder_chain_has_bcj(chain)
			? LZMA_FULL_FLUSH : LZMA_SYNC_FLUSH;

	// LZMA_RUN, or LZMA_FULL_BARRIER or flush_action until liblzma has
	// ended it with LZMA_STREAM_END.
	lzma_action phase = LZMA_RUN;
	uint64_t flush_at = monotonic_ms() + s.flush_timeout;
	bool unflushed = false;   // input went to the encoder since the flush
	bool success = false;

	strm.next_out = out_buf;
	strm.avail_out = coder_buf_size;

	while (!user_abort) {
		if (phase == LZMA_RUN && strm.avail_in == 0 && !pair->in_eof) {
			if (write_out_slices(s, pair))
				break;

			if (flushing && unflushed) {
				const int ready = wait_for_input(pair, flush_at);
				if (ready == 0)
					phase = flush_action;
				else if (ready == -1)
					message_progress_update();
				if (ready != 1)
					continue;
			}

			strm.next_in = in_buf;
			strm.avail_in = flushing
					? io_read_some(pair, in_buf, coder_buf_size)
					: io_read(pair, in_buf, coder_buf_size);
			if (strm.avail_in == SIZE_MAX)
				break;
		}

		// The encoder sees no input beyond the end of the current
		// block, and none while it ends a block or flushes.
		lzma_action action = phase;
		size_t held_back = 0;
		if (phase != LZMA_RUN) {
			held_back = strm.avail_in;
		} else if (strm.avail_in > cursor.left) {
			held_back = strm.avail_in - static_cast<size_t>(cursor.left);
		} else if (pair->in_eof) {
			action = LZMA_FINISH;
		}

		strm.avail_in -= held_back;
		const size_t given = strm.avail_in;
		const lzma_ret ret = lzma_code(&strm, action);
		const size_t used = given - strm.avail_in;
		strm.avail_in += held_back;

		if (cursor.left != UINT64_MAX)
			cursor.left -= used;
		unflushed |= used != 0;

		if (strm.avail_out == 0) {
			if (write_out_buf(s, pair, coder_buf_size))
				break;
			strm.next_out = out_buf;
			strm.avail_out = coder_buf_size;
		}

		if (ret == LZMA_STREAM_END && action != LZMA_FINISH) {
			if (phase == LZMA_FULL_BARRIER) {
				if (blocklist_advance(chain, cursor)) {
					const lzma_ret r = lzma_filters_update(
							&strm, coder_chain_filters(
							chain, cursor.chain));
					if (r != LZMA_OK) {
						message_error("%s: %s",
							pair->in_name,
							message_strm(r));
						break;
					}
				}
			} else {
				// What the flush made goes out at once.
				if (write_out_buf(s, pair,
						coder_buf_size - strm.avail_out))
					break;
				strm.next_out = out_buf;
				strm.avail_out = coder_buf_size;
				flush_at = monotonic_ms() + s.flush_timeout;
				unflushed = false;
			}
			phase = LZMA_RUN;
		} else if (ret != LZMA_OK) {
			// Keep as much output as possible, also after an error.
			if (write_out_buf(s, pair, coder_buf_size - strm.avail_out))
				break;

			if (ret == LZMA_STREAM_END) {
				success = true;
				break;
			}

			message_error("%s: %s", pair->in_name, message_strm(ret));
			break;
		} else if (phase == LZMA_RUN && action != LZMA_FINISH
				&& cursor.left == 0) {
			phase = LZMA_FULL_BARRIER;
		}

		message_progress_update();
	}

	return success;
}

static bool coder_passthru(const Settings &s, io_pair *pair)
{
	while (strm.avail_in != 0) {
		if (user_abort)
			return false;

		if (s.range.given ? range_copy(pair, in_buf, strm.avail_in)
				: io_write(pair, in_buf, strm.avail_in))
			return false;

		strm.total_in += strm.avail_in;
		strm.total_out = strm.total_in;
		message_progress_update();

		if (s.range.given && range_done())
			break;

		strm.avail_in = io_read(pair, in_buf, coder_buf_size);
		if (strm.avail_in == SIZE_MAX)
			return false;
	}

	return !s.range.given || !range_copy_end(pair);
}

void coder_run(const Settings &s, const char *filename)
{
	message_filename(filename);

	io_pair file;
	if (io_open_src(&file, filename, io_src_policy_of(s)))
		return;

	io_pair *const pair = &file;
	bool success = false;
	output_repeated = 0;
	check_warned = false;

	// Input that arrives slowly is compressed as it comes when it is to
	// be flushed after a pause.
	const bool flushing = s.mode == OP_COMPRESS && s.flush_timeout != 0
			&& !S_ISREG(pair->in_stat.st_mode);
	const bool steered = flushing || (s.mode == OP_COMPRESS
			&& s.chain.block_count != 0);

	// A range is located before anything is read.
	const bool located = !s.range.given || !range_open(s, pair);
	if (located) {
		strm.next_in = in_buf;
		strm.avail_in = flushing
				? io_read_some(pair, in_buf, coder_buf_size)
				: read_input(s, pair, in_buf, coder_buf_size);
	}

	if (located && strm.avail_in != SIZE_MAX) {
		const init_outcome outcome = coder_init(s, pair, false);

		if (outcome != INIT_ERROR && !user_abort
				&& (s.mode == OP_TEST || !io_open_dest(pair, s))) {
			uint64_t in_size = pair->in_stat.st_size > 0
					? static_cast<uint64_t>(pair->in_stat.st_size)
					: 0;
			if (s.range.given && range_seekable())
				in_size = range_input_size();
			message_progress_start(&strm, in_size,
					s.mode == OP_COMPRESS, coder_threaded);

			bool retry = false;
			if (outcome == INIT_PASSTHRU)
				success = coder_passthru(s, pair);
			else if (steered)
				success = coder_compress_steered(s, pair, flushing);
			else
				success = coder_normal(s, pair, &retry);

			// The threads did not get their memory: once more
			// from the start, in one thread.
			if (retry) {
				end_threads();
				if (!io_rewind(pair)) {
					strm.next_in = in_buf;
					strm.avail_in = read_input(s, pair, in_buf,
							coder_buf_size);
					if (strm.avail_in != SIZE_MAX
							&& coder_init(s, pair, true)
							== INIT_NORMAL)
						success = coder_normal(s, pair,
								&retry);
				}
			}

			message_progress_end(success);
		}
	}

	end_threads();
	if (s.range.given)
		range_close();
	io_close(pair, success, s);
}
