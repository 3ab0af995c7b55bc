// Compression settings and the coding pass of one file.

#include "coder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "hardware.h"
#include "message.h"
#include "morlib.h"
#include "numfmt.h"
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

// The last bytes that the decoder consumed before in_buf was refilled, kept
// when the end of the consumed input matters: a block header that the
// threaded decoder refuses for the memory limit ends where it stopped
// reading, and so does a cut lzip member header.
static bool keep_tail = false;
static uint8_t consumed_tail[LZMA_BLOCK_HEADER_SIZE_MAX];
static size_t consumed_tail_size = 0;

void coder_set_check(filter_chain &chain, lzma_check type)
{
	chain.check = type;
	chain.check_default = false;
}

void coder_set_preset(filter_chain &chain, uint32_t level)
{
	chain.preset_number = level;

	// A preset replaces every filter option given before it.
	while (chain.count > 0) {
		--chain.count;
		free(chain.filters[chain.count].options);
		chain.filters[chain.count].options = nullptr;
	}
}

void coder_set_extreme(filter_chain &chain)
{
	chain.preset_extreme = true;
}

void coder_add_filter(filter_chain &chain, lzma_vli id, void *options)
{
	if (chain.count == filters_max)
		message_fatal("%s", _("Maximum number of filters is four"));

	chain.filters[chain.count].id = id;
	chain.filters[chain.count].options = options;
	++chain.count;
}

void coder_set_block_size(filter_chain &chain, uint64_t size)
{
	chain.block_size = size;
}

// The -vv line of what decompression will need; nothing when the chain's
// decoder memory cannot be told.
static void show_decoder_usage(uint64_t decoder_usage)
{
	if (decoder_usage != UINT64_MAX)
		message(VERB_DEBUG, _("Decompression will need %s MiB of memory."),
				uint64_to_str(round_up_to_mib(decoder_usage), 0));
}

// What a refused chain needs, and for compression (refused before any
// adjustment could be used) what its decoder would have needed.
struct refusal {
	uint64_t memory_limit;
	uint64_t decoder_usage;   // UINT64_MAX when not told
};

[[noreturn]] static void memlimit_too_small(const refusal &r,
		uint64_t memory_usage)
{
	show_decoder_usage(r.decoder_usage);
	message(VERB_ERROR, "%s",
			_("Memory usage limit is too low for the given filter setup."));
	message_mem_needed(VERB_ERROR, memory_usage, r.memory_limit);
	morlib_exit(STATUS_ERROR, STATUS_ERROR, false);
}

static void build_preset_chain(filter_chain &chain, file_format format)
{
	if (format == FMT_RAW) {
		message(VERB_WARNING, "%s",
				_("Using a preset in raw mode is discouraged."));
		message(VERB_WARNING, "%s", _("The exact options of the presets "
				"may vary between software versions."));
	}

	if (chain.preset_extreme)
		chain.preset_number |= LZMA_PRESET_EXTREME;

	if (lzma_lzma_preset(&chain.preset_lzma, chain.preset_number))
		message_bug();

	chain.filters[0].id = format == FMT_LZMA
			? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
	chain.filters[0].options = &chain.preset_lzma;
	chain.count = 1;
}

static void check_chain_fits_format(const filter_chain &chain,
		file_format format)
{
	if (format == FMT_LZMA && (chain.count != 1
			|| chain.filters[0].id != LZMA_FILTER_LZMA1))
		message_fatal("%s", _("The .lzma format supports only "
				"the LZMA1 filter"));

	if (format == FMT_VELK)
		for (size_t i = 0; i < chain.count; ++i)
			if (chain.filters[i].id == LZMA_FILTER_LZMA1)
				message_fatal("%s", _("LZMA1 cannot be used "
						"with the .velk format"));
}

// The first LZMA1 or LZMA2 filter of the chain, or null.
static lzma_filter *find_lzma_filter(filter_chain &chain)
{
	for (size_t i = 0; chain.filters[i].id != LZMA_VLI_UNKNOWN; ++i)
		if (chain.filters[i].id == LZMA_FILTER_LZMA2
				|| chain.filters[i].id == LZMA_FILTER_LZMA1)
			return &chain.filters[i];

	return nullptr;
}

// Shrinks the dictionary of the first LZMA filter in whole MiB until the
// encoder fits in the limit; fatal when even 1 MiB does not fit.
static void adjust_dictionary(filter_chain &chain, const refusal &r,
		uint64_t memory_usage)
{
	lzma_filter *f = find_lzma_filter(chain);
	if (f == nullptr)
		memlimit_too_small(r, memory_usage);

	auto *opt = static_cast<lzma_options_lzma *>(f->options);
	const uint32_t orig_dict_size = opt->dict_size;
	opt->dict_size &= ~((UINT32_C(1) << 20) - 1);

	while (true) {
		if (opt->dict_size < (UINT32_C(1) << 20))
			memlimit_too_small(r, memory_usage);

		memory_usage = lzma_raw_encoder_memusage(chain.filters);
		if (memory_usage == UINT64_MAX)
			message_bug();

		if (memory_usage <= r.memory_limit)
			break;

		opt->dict_size -= UINT32_C(1) << 20;
	}

	message(VERB_WARNING, _("Adjusted LZMA%c dictionary size from %s MiB to "
			"%s MiB to not exceed the memory usage limit of %s MiB"),
			f->id == LZMA_FILTER_LZMA2 ? '2' : '1',
			uint64_to_str(orig_dict_size >> 20, 0),
			uint64_to_str(opt->dict_size >> 20, 1),
			uint64_to_str(round_up_to_mib(r.memory_limit), 2));
}

lzma_mt coder_encoder_mt_options(const filter_chain &chain, uint32_t threads)
{
	lzma_mt mt = {};
	mt.threads = threads;
	mt.block_size = chain.block_size;
	mt.timeout = coder_mt_timeout_ms;
	mt.filters = chain.filters;
	mt.check = chain.check;
	return mt;
}

static uint64_t encoder_mt_memusage(const filter_chain &chain,
		uint32_t threads)
{
	const lzma_mt mt = coder_encoder_mt_options(chain, threads);
	return lzma_stream_encoder_mt_memusage(&mt);
}

// Threads for compression to the container format: any -T other than 1, or
// a block size, takes the threaded encoder; 0 keeps the single-threaded one.
static uint32_t encoder_threads_wanted(const Settings &s)
{
	if (s.mode != OP_COMPRESS || s.format != FMT_VELK)
		return 0;

	const uint32_t threads = hardware_threads_get();
	if (threads == 1 && s.chain.block_size == 0)
		return 0;

	return std::min(threads, coder_threads_max);
}

// Takes threads away one by one until the threaded encoder fits in the
// compression limit, or, for -T0 without a limit, in a quarter of the
// memory. When not even one thread fits the limit, encoder_threads becomes
// 0: the single-threaded encoder and its dictionary adjustment take over.
static void fit_encoder_threads(filter_chain &chain, uint64_t memory_limit)
{
	const bool automatic = hardware_threads_automatic();
	uint64_t limit = memory_limit;
	if (limit == UINT64_MAX && automatic)
		limit = hardware_threading_memory();

	if (limit == UINT64_MAX)
		return;

	uint32_t &threads = chain.encoder_threads;
	const uint32_t wanted = threads;
	while (threads > 1 && encoder_mt_memusage(chain, threads) > limit)
		--threads;

	if (encoder_mt_memusage(chain, threads) > limit
			&& memory_limit != UINT64_MAX)
		threads = 0;

	// The count asked for is told, even beyond what liblzma takes.
	const uint32_t asked = hardware_threads_get();
	const uint32_t used = std::max(threads, UINT32_C(1));
	if (used < wanted)
		message(automatic ? VERB_DEBUG : VERB_WARNING,
				_("Reduced the number of threads from %s to %s to "
				"not exceed the memory usage limit of %s MiB"),
				uint64_to_str(asked, 0), uint64_to_str(used, 1),
				uint64_to_str(round_up_to_mib(limit), 2));
}

void coder_set_compression_settings(Settings &s)
{
	filter_chain &chain = s.chain;
	if (chain.count == 0)
		build_preset_chain(chain, s.format);

	chain.filters[chain.count].id = LZMA_VLI_UNKNOWN;
	chain.filters[chain.count].options = nullptr;

	check_chain_fits_format(chain, s.format);

	message_filters_show(VERB_DEBUG, chain.filters);

	const bool compressing = s.mode == OP_COMPRESS;
	refusal r = { hardware_memlimit_get(s.mode), UINT64_MAX };
	uint64_t memory_usage = compressing
			? lzma_raw_encoder_memusage(chain.filters)
			: lzma_raw_decoder_memusage(chain.filters);
	if (memory_usage == UINT64_MAX)
		message_fatal("%s", _("Unsupported filter chain or filter options"));

	if (compressing)
		r.decoder_usage = lzma_raw_decoder_memusage(chain.filters);

	chain.encoder_threads = encoder_threads_wanted(s);
	if (chain.encoder_threads != 0) {
		message_mem_needed(VERB_DEBUG, encoder_mt_memusage(chain,
				chain.encoder_threads), r.memory_limit);
		fit_encoder_threads(chain, r.memory_limit);
	} else {
		message_mem_needed(VERB_DEBUG, memory_usage, r.memory_limit);
	}

	if (chain.encoder_threads == 0 && memory_usage > r.memory_limit) {
		// Only compression to the container or .lzma format may adjust;
		// a raw chain must stay exactly what the decoder will be given.
		if (!s.auto_adjust || s.format == FMT_RAW)
			memlimit_too_small(r, memory_usage);

		adjust_dictionary(chain, r, memory_usage);
	}

	// For the chain as it will be used, after any adjustment.
	if (compressing)
		show_decoder_usage(lzma_raw_decoder_memusage(chain.filters));

	if (chain.encoder_threads != 0)
		message(VERB_DEBUG, _("Using up to %s threads."),
				uint64_to_str(chain.encoder_threads, 0));

	if (chain.check_default)
		chain.check = lzma_check_is_supported(LZMA_CHECK_CRC64)
				? LZMA_CHECK_CRC64 : LZMA_CHECK_CRC32;
}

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

static lzma_ret init_encoder(const Settings &s)
{
	switch (s.format) {
	case FMT_LZMA:
		return lzma_alone_encoder(&strm,
				static_cast<lzma_options_lzma *>(s.chain.filters[0].options));
	case FMT_RAW:
		return lzma_raw_encoder(&strm, s.chain.filters);
	default:
		if (s.chain.encoder_threads != 0) {
			const lzma_mt mt = coder_encoder_mt_options(s.chain,
					s.chain.encoder_threads);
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

// Any -T other than 1 takes the threaded decoder. Its working memory stays
// within a quarter of the physical memory or the limit, whichever is lower;
// past that liblzma uses fewer threads. The limit itself stays the point
// where decoding is refused.
static lzma_ret init_velk_decoder(const Settings &s, uint64_t memlimit)
{
	const uint32_t threads = hardware_threads_get();
	if (threads == 1)
		return lzma_stream_decoder(&strm, memlimit, decoder_flags(s));

	lzma_mt mt = {};
	mt.flags = decoder_flags(s);
	mt.threads = std::min(threads, coder_threads_max);
	mt.timeout = coder_mt_timeout_ms;
	mt.memlimit_stop = memlimit;
	mt.memlimit_threading = std::min(memlimit, hardware_threading_memory());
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

static init_outcome coder_init(const Settings &s, io_pair *pair)
{
	lzma_ret ret;
	coder_threaded = false;
	keep_tail = false;
	consumed_tail_size = 0;

	if (s.mode == OP_COMPRESS) {
		ret = init_encoder(s);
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
			ret = init_velk_decoder(s, memlimit);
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
				message_warning("%s: %s", pair->in_name,
						message_strm(LZMA_UNSUPPORTED_CHECK));
				ret = LZMA_OK;
			}
		}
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

// Writes what out_buf holds; true on failure. Nothing is written in test mode.
static bool write_out_buf(const Settings &s, io_pair *pair, size_t size)
{
	return s.mode != OP_TEST && io_write(pair, out_buf, size);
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

static bool coder_normal(const Settings &s, io_pair *pair)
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
			strm.avail_in = io_read(pair, in_buf, coder_buf_size);
			if (strm.avail_in == SIZE_MAX)
				break;
			if (pair->in_eof)
				action = LZMA_FINISH;
		}

		lzma_ret ret = lzma_code(&strm, action);

		if (strm.avail_out == 0) {
			if (write_out_buf(s, pair, coder_buf_size))
				break;
			strm.next_out = out_buf;
			strm.avail_out = coder_buf_size;
		}

		if (ret != LZMA_OK) {
			const bool stop = ret != LZMA_NO_CHECK
					&& ret != LZMA_UNSUPPORTED_CHECK;

			// Keep as much output as possible, also after an error.
			if (stop && write_out_buf(s, pair,
					coder_buf_size - strm.avail_out))
				break;

			if (ret == LZMA_STREAM_END) {
				// Whatever follows the first stream is ignored.
				if (s.single_stream) {
					success = true;
					break;
				}

				// One more byte tells whether the input really
				// ends with the coded data.
				if (strm.avail_in == 0 && !pair->in_eof) {
					keep_consumed_tail();
					strm.next_in = in_buf;
					strm.avail_in = io_read(pair, in_buf, 1);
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

static bool coder_passthru(io_pair *pair)
{
	while (strm.avail_in != 0) {
		if (user_abort)
			return false;

		if (io_write(pair, in_buf, strm.avail_in))
			return false;

		strm.total_in += strm.avail_in;
		strm.total_out = strm.total_in;
		message_progress_update();

		strm.avail_in = io_read(pair, in_buf, coder_buf_size);
		if (strm.avail_in == SIZE_MAX)
			return false;
	}

	return true;
}

// Stops a threaded coder's threads, so that none outlives its file.
static void end_threads(void)
{
	if (coder_threaded) {
		lzma_end(&strm);
		coder_threaded = false;
	}
}

void coder_run(const Settings &s, const char *filename)
{
	message_filename(filename);

	io_pair *pair = io_open_src(filename, io_src_policy_of(s));
	if (pair == nullptr)
		return;

	bool success = false;

	strm.next_in = in_buf;
	strm.avail_in = io_read(pair, in_buf, coder_buf_size);

	if (strm.avail_in != SIZE_MAX) {
		const init_outcome outcome = coder_init(s, pair);

		if (outcome != INIT_ERROR && !user_abort
				&& (s.mode == OP_TEST || !io_open_dest(pair, s))) {
			const uint64_t in_size = pair->in_stat.st_size > 0
					? static_cast<uint64_t>(pair->in_stat.st_size)
					: 0;
			message_progress_start(&strm, in_size,
					s.mode == OP_COMPRESS, coder_threaded);

			success = outcome == INIT_NORMAL
					? coder_normal(s, pair)
					: coder_passthru(pair);

			message_progress_end(success);
		}
	}

	end_threads();
	io_close(pair, success, s);
}
