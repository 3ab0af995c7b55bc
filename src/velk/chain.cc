// The filter chain and integrity check of compression: collected from the
// options, then completed, validated and fitted to the memory limit.

#include "chain.h"

#include <algorithm>
#include <cstdlib>

#include "hardware.h"
#include "message.h"
#include "morlib.h"
#include "numfmt.h"

void coder_set_check(filter_chain &chain, lzma_check type)
{
	chain.check = type;
	chain.check_default = false;
}

static void forget_filters(filter_chain &chain)
{
	while (chain.count > 0) {
		--chain.count;
		free(chain.filters[chain.count].options);
		chain.filters[chain.count].options = nullptr;
	}
	chain.from_string = false;
}

void coder_set_preset(filter_chain &chain, uint32_t level)
{
	chain.preset_number = level;

	// A preset replaces every filter option given before it.
	forget_filters(chain);
}

void coder_set_extreme(filter_chain &chain)
{
	chain.preset_extreme = true;
}

void coder_add_filter(filter_chain &chain, lzma_vli id, void *options)
{
	if (chain.from_string)
		forget_filters(chain);

	if (chain.count == filters_max)
		message_fatal("%s", _("Maximum number of filters is four"));

	chain.filters[chain.count].id = id;
	chain.filters[chain.count].options = options;
	++chain.count;
}

void coder_set_filters(filter_chain &chain, const lzma_filter *filters)
{
	forget_filters(chain);
	while (filters[chain.count].id != LZMA_VLI_UNKNOWN) {
		chain.filters[chain.count] = filters[chain.count];
		++chain.count;
	}
	chain.from_string = true;
}

void coder_set_block_chain(filter_chain &chain, unsigned number,
		const lzma_filter *filters)
{
	lzma_filter *dst = chain.block_chains[number];
	if (chain.block_chain_given[number])
		lzma_filters_free(dst, nullptr);

	size_t i = 0;
	do
		dst[i] = filters[i];
	while (filters[i++].id != LZMA_VLI_UNKNOWN);
	chain.block_chain_given[number] = true;
}

void coder_set_block_list(filter_chain &chain, block_entry *entries,
		size_t count)
{
	free(chain.block_list);
	chain.block_list = entries;
	chain.block_count = count;
}

bool coder_chain_has_bcj(const filter_chain &chain)
{
	for (size_t i = 0; i < chain.count; ++i)
		if (chain.filters[i].id >= LZMA_FILTER_X86
				&& chain.filters[i].id <= LZMA_FILTER_ARM64)
			return true;
	return false;
}

const lzma_filter *coder_chain_filters(const filter_chain &chain,
		unsigned number)
{
	return number == 0 ? chain.filters : chain.block_chains[number];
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
				uint64_to_str(round_up_to_mib(decoder_usage)).c_str());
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

static void check_chain_fits_format(const lzma_filter *filters,
		file_format format)
{
	size_t count = 0;
	while (filters[count].id != LZMA_VLI_UNKNOWN)
		++count;

	if (format == FMT_LZMA && (count != 1
			|| filters[0].id != LZMA_FILTER_LZMA1))
		message_fatal("%s", _("The .lzma format supports only "
				"the LZMA1 filter"));

	if (format == FMT_VELK)
		for (size_t i = 0; i < count; ++i)
			if (filters[i].id == LZMA_FILTER_LZMA1)
				message_fatal("%s", _("LZMA1 cannot be used "
						"with the .velk format"));
}

// The first LZMA1 or LZMA2 filter of the chain, or null.
static lzma_filter *find_lzma_filter(lzma_filter *filters)
{
	for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i)
		if (filters[i].id == LZMA_FILTER_LZMA2
				|| filters[i].id == LZMA_FILTER_LZMA1)
			return &filters[i];

	return nullptr;
}

// Shrinks the dictionary of the first LZMA filter in whole MiB until the
// encoder fits in the limit; fatal when even 1 MiB does not fit.
static void adjust_dictionary(lzma_filter *filters, const refusal &r,
		uint64_t memory_usage)
{
	lzma_filter *f = find_lzma_filter(filters);
	if (f == nullptr)
		memlimit_too_small(r, memory_usage);

	auto *opt = static_cast<lzma_options_lzma *>(f->options);
	const uint32_t orig_dict_size = opt->dict_size;
	opt->dict_size &= ~((UINT32_C(1) << 20) - 1);

	while (true) {
		if (opt->dict_size < (UINT32_C(1) << 20))
			memlimit_too_small(r, memory_usage);

		memory_usage = lzma_raw_encoder_memusage(filters);
		if (memory_usage == UINT64_MAX)
			message_bug();

		if (memory_usage <= r.memory_limit)
			break;

		opt->dict_size -= UINT32_C(1) << 20;
	}

	message(VERB_WARNING, _("Adjusted LZMA%c dictionary size from %s MiB to "
			"%s MiB to not exceed the memory usage limit of %s MiB"),
			f->id == LZMA_FILTER_LZMA2 ? '2' : '1',
			uint64_to_str(orig_dict_size >> 20).c_str(),
			uint64_to_str(opt->dict_size >> 20).c_str(),
			uint64_to_str(round_up_to_mib(r.memory_limit)).c_str());
}

// Calls fn(filters, number) for every chain that compression uses: the main
// chain, or with a block list the chains that its entries name.
template <typename Chain, typename Fn>
static void for_each_used_chain(Chain &chain, Fn fn)
{
	if (chain.block_count == 0) {
		fn(chain.filters, 0u);
		return;
	}

	for (unsigned n = 0; n <= block_chains_max; ++n)
		if (chain.used_chains & (1u << n))
			fn(n == 0 ? chain.filters : chain.block_chains[n], n);
}

// The largest of f(filters) over the used chains; UINT64_MAX when f gives
// it for any of them.
template <typename F>
static uint64_t used_chains_max(const filter_chain &chain, F f)
{
	uint64_t most = 0;
	for_each_used_chain(chain, [&](const lzma_filter *filters, unsigned) {
		most = std::max(most, f(filters));
	});
	return most;
}

lzma_mt coder_encoder_mt_options(const filter_chain &chain, uint32_t threads)
{
	lzma_mt mt = {};
	mt.threads = threads;
	mt.block_size = chain.block_size;
	mt.timeout = coder_mt_timeout_ms;
	mt.filters = chain.block_count != 0
			? coder_chain_filters(chain, chain.block_list[0].chain)
			: chain.filters;
	mt.check = chain.check;
	return mt;
}

// What the threaded encoder of one chain needs with blocks of block_size.
// liblzma gives up on the largest block sizes: each thread then holds a
// block of input and about two of output.
static uint64_t one_chain_mt_memusage(lzma_mt mt, uint64_t block_size)
{
	mt.block_size = block_size;
	const uint64_t usage = lzma_stream_encoder_mt_memusage(&mt);

	constexpr uint64_t known_block = UINT64_C(1) << 20;
	if (usage != UINT64_MAX || block_size <= known_block)
		return usage;

	mt.block_size = known_block;
	const uint64_t base = lzma_stream_encoder_mt_memusage(&mt);
	const uint64_t per_thread = block_size - known_block;
	if (base == UINT64_MAX
			|| per_thread > (UINT64_MAX - base) / 3 / mt.threads)
		return UINT64_MAX;
	return base + UINT64_C(3) * per_thread * mt.threads;
}

// The most that the threaded encoder needs for any of the used chains.
uint64_t coder_encoder_mt_memusage(const filter_chain &chain, uint32_t threads,
		uint64_t block_size)
{
	lzma_mt mt = coder_encoder_mt_options(chain, threads);
	return used_chains_max(chain, [&mt, block_size](const lzma_filter *filters) {
		mt.filters = filters;
		return one_chain_mt_memusage(mt, block_size);
	});
}

static uint64_t encoder_mt_memusage(const filter_chain &chain,
		uint32_t threads)
{
	return coder_encoder_mt_memusage(chain, threads, chain.block_size);
}

// Threads for compression to the container format: any -T other than 1, a
// block size or a block list takes the threaded encoder; 0 keeps the
// single-threaded one.
static uint32_t encoder_threads_wanted(const Settings &s)
{
	if (s.mode != OP_COMPRESS || s.format != FMT_VELK)
		return 0;

	const uint32_t threads = hardware_threads_get();
	if (threads == 1 && s.chain.block_size == 0 && s.chain.block_count == 0)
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
	if (used >= wanted)
		return;

	// Without a limit only the quarter that -T0 keeps to applies.
	if (memory_limit == UINT64_MAX)
		message(VERB_DEBUG, _("Reduced the number of threads from %s to %s "
				"to use at most a quarter of the memory (%s MiB)"),
				uint64_to_str(asked).c_str(), uint64_to_str(used).c_str(),
				uint64_to_str(round_up_to_mib(limit)).c_str());
	else
		message(automatic ? VERB_DEBUG : VERB_WARNING,
				_("Reduced the number of threads from %s to %s to "
				"not exceed the memory usage limit of %s MiB"),
				uint64_to_str(asked).c_str(), uint64_to_str(used).c_str(),
				uint64_to_str(round_up_to_mib(limit)).c_str());
}

// liblzma's own block size for a chain in the threaded encoder: three times
// the LZMA2 dictionary, at least 1 MiB.
static uint64_t default_block_size(const lzma_filter *filters)
{
	uint64_t size = UINT64_C(1) << 20;
	for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i)
		if (filters[i].id == LZMA_FILTER_LZMA2)
			size = std::max(size, UINT64_C(3) * static_cast<
					const lzma_options_lzma *>(
					filters[i].options)->dict_size);
	return size;
}

// Checks the chains that the block list names, and fixes the block size:
// --block-size, or the largest of liblzma's sizes for the used chains
// (for one chain exactly what liblzma would choose).
static void prepare_block_list(filter_chain &chain, file_format format)
{
	chain.used_chains = 0;
	for (size_t i = 0; i < chain.block_count; ++i) {
		const unsigned n = chain.block_list[i].chain;
		if (n != 0 && !chain.block_chain_given[n])
			message_fatal(_("The filter chain %u used by --block-list "
					"is not specified with --filters%u"), n, n);
		chain.used_chains |= 1u << n;
	}

	for (unsigned n = 1; n <= block_chains_max; ++n) {
		if (!(chain.used_chains & (1u << n)))
			continue;

		const lzma_filter *filters = chain.block_chains[n];
		check_chain_fits_format(filters, format);
		if (message_verbosity_get() >= VERB_DEBUG) {
			char buf[512];
			message_filters_to_str(buf, filters, true);
			message(VERB_DEBUG, _("Filter chain %u: %s"), n, buf);
		}
		if (lzma_raw_encoder_memusage(filters) == UINT64_MAX)
			message_fatal("%s", _("Unsupported filter chain "
					"or filter options"));
	}

	if (chain.block_size == 0)
		chain.block_size = used_chains_max(chain, default_block_size);
}

void coder_set_compression_settings(Settings &s)
{
	filter_chain &chain = s.chain;
	if (chain.count == 0)
		build_preset_chain(chain, s.format);

	chain.filters[chain.count].id = LZMA_VLI_UNKNOWN;
	chain.filters[chain.count].options = nullptr;

	check_chain_fits_format(chain.filters, s.format);

	message_filters_show(VERB_DEBUG, chain.filters);

	const bool compressing = s.mode == OP_COMPRESS;
	refusal r = { hardware_memlimit_get(s.mode), UINT64_MAX };
	uint64_t memory_usage = compressing
			? lzma_raw_encoder_memusage(chain.filters)
			: lzma_raw_decoder_memusage(chain.filters);
	if (memory_usage == UINT64_MAX)
		message_fatal("%s", _("Unsupported filter chain or filter options"));

	if (chain.block_count != 0) {
		prepare_block_list(chain, s.format);
		memory_usage = used_chains_max(chain, lzma_raw_encoder_memusage);
	}

	if (compressing)
		r.decoder_usage = used_chains_max(chain, lzma_raw_decoder_memusage);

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

		for_each_used_chain(chain, [&r](lzma_filter *filters, unsigned) {
			const uint64_t usage = lzma_raw_encoder_memusage(filters);
			if (usage > r.memory_limit)
				adjust_dictionary(filters, r, usage);
		});
	}

	// For the chains as they will be used, after any adjustment.
	if (compressing)
		show_decoder_usage(used_chains_max(chain,
				lzma_raw_decoder_memusage));

	if (chain.encoder_threads != 0)
		message(VERB_DEBUG, _("Using up to %s threads."),
				uint64_to_str(chain.encoder_threads).c_str());

	if (chain.check_default)
		chain.check = lzma_check_is_supported(LZMA_CHECK_CRC64)
				? LZMA_CHECK_CRC64 : LZMA_CHECK_CRC32;
}
