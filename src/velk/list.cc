#include "list.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lzma.h>

#include "settings.h"
#include "file_io.h"
#include "hardware.h"
#include "message.h"
#include "morlib.h"
#include "numfmt.h"
#include "util.h"

// What the index reading and the block inspection learn about one file.
struct list_file_info {
	lzma_index *index;          // all streams of the file, in file order
	uint64_t stream_padding;    // sum of the padding after each stream
	uint64_t memory_needed;     // largest block decoder memory (-vv only)
	bool sizes_in_headers;      // every block header stores both sizes
};

// The details of one block header, read at -vv.
struct block_header_report {
	uint32_t header_size;
	char size_flags[3];         // "cu", "c-", "-u" or "--"
	uint64_t compressed_size;
	uint64_t memory_usage;
	char filters_text[512];
};

// Sums over the files listed without error.
struct list_totals_record {
	uint64_t files;
	uint64_t streams;
	uint64_t blocks;
	uint64_t compressed_size;
	uint64_t uncompressed_size;
	uint64_t stream_padding;
	uint64_t memory_needed;
	uint32_t checks;            // bit n set for check id n
	bool sizes_in_headers;
};

// Stream header and footer size; also the size of the smallest stream,
// 24 bytes, is twice this.
static constexpr uint32_t flags_size = LZMA_STREAM_HEADER_SIZE;
static constexpr int64_t smallest_stream = 2 * flags_size;
static_assert(flags_size == 12);

// The working buffer of the index and block-header reads.
static constexpr size_t list_buf_size = 8192;

// The least that one block takes: two bytes of its record in the index (two
// size fields of at least a byte each), and eight bytes of the file (the
// smallest unpadded size liblzma accepts, five, padded to four).
static constexpr uint64_t record_size_min = 2;
static constexpr uint64_t block_size_min = 8;

// Room for the largest check (64 bytes) in hexadecimal.
static char check_value[2 * LZMA_CHECK_SIZE_MAX + 1];

static list_totals_record totals = {
	0, 0, 0, 0, 0, 0, 0, 0, true,
};

// Message ids; the human-readable forms translate them, --robot does not.
static const char check_names[LZMA_CHECK_ID_MAX + 1][12] = {
	N_("None"),
	N_("CRC32"),
	N_("Unknown-2"),
	N_("Unknown-3"),
	N_("CRC64"),
	N_("Unknown-5"),
	N_("Unknown-6"),
	N_("Unknown-7"),
	N_("Unknown-8"),
	N_("Unknown-9"),
	N_("SHA-256"),
	N_("Unknown-11"),
	N_("Unknown-12"),
	N_("Unknown-13"),
	N_("Unknown-14"),
	N_("Unknown-15"),
};

// The one-line table has its heading once, before the first listed file.
static bool heading_printed = false;

static char ratio_text[16];

static void report_corrupt(const io_pair *pair)
{
	message_error("%s: %s", pair->in_name, message_strm(LZMA_DATA_ERROR));
}

static void report_code(const io_pair *pair, lzma_ret code)
{
	message_error("%s: %s", pair->in_name, message_strm(code));
}

// Translated for people, as it is for --robot.
static const char *check_name(lzma_check check, bool robot)
{
	const char *name = check_names[static_cast<unsigned>(check)];
	return robot ? name : _(name);
}

static unsigned long long ull(uint64_t value)
{
	return static_cast<unsigned long long>(value);
}

// False when the 12 bytes at buf are a footer (their last word is not
// zero). Otherwise they end in stream padding: moves *pos back over the zero
// words of the window, last first, counting them in *pad_bytes.
static bool skip_padding_words(const uint8_t *buf, int64_t *pos,
		uint64_t *pad_bytes)
{
	uint32_t words[3];
	memcpy(words, buf, sizeof(words));
	if (words[2] != 0)
		return false;

	for (int i = 2; i >= 0 && words[i] == 0; --i) {
		*pad_bytes += 4;
		*pos -= 4;
	}

	return true;
}

// Reports a file whose index claims more blocks than the file can hold, as
// testing it would: a file that does not start with a stream header is not
// of the format at all, any other is corrupt.
static void report_damaged(io_pair *pair)
{
	uint8_t buf[flags_size];
	if (io_pread(pair, buf, sizeof(buf), 0))
		return;

	lzma_stream_flags header;
	const lzma_ret ret = lzma_stream_header_decode(&header, buf);
	report_code(pair, ret != LZMA_OK ? ret : LZMA_DATA_ERROR);
}

// Memory that the index decoder would have needed, joined indexes included.
static uint64_t index_memory_needed(uint64_t memused, lzma_stream *decoder)
{
	const uint64_t used = lzma_memusage(decoder);
	return used > UINT64_MAX - memused ? UINT64_MAX : memused + used;
}

// An index that is freed on every path unless it is handed on.
struct index_owner {
	lzma_index *index = nullptr;

	index_owner() = default;
	index_owner(const index_owner &) = delete;
	index_owner &operator=(const index_owner &) = delete;
	~index_owner() { lzma_index_end(index, nullptr); }

	lzma_index *release()
	{
		lzma_index *const i = index;
		index = nullptr;
		return i;
	}
};

// The index decoder's stream, ended on every path.
struct index_stream {
	lzma_stream strm = LZMA_STREAM_INIT;

	index_stream() = default;
	index_stream(const index_stream &) = delete;
	index_stream &operator=(const index_stream &) = delete;
	~index_stream() { lzma_end(&strm); }
};

// Reads the footer of the stream that ends at *pos, stepping back over the
// stream padding after it (counted in *pad_bytes). On success *pos is the
// start of the footer. True on a reported failure.
static bool read_footer(io_pair *pair, uint8_t *buf, int64_t *pos,
		lzma_stream_flags *footer, uint64_t *pad_bytes)
{
	if (*pos < smallest_stream) {
		report_corrupt(pair);
		return true;
	}

	*pos -= flags_size;

	// The footer ends where the stream padding begins.
	while (true) {
		if (*pos < flags_size) {
			report_corrupt(pair);
			return true;
		}

		if (io_pread(pair, buf, flags_size, *pos))
			return true;

		if (!skip_padding_words(buf, pos, pad_bytes))
			break;
	}

	const lzma_ret ret = lzma_stream_footer_decode(footer, buf);
	if (ret != LZMA_OK) {
		report_code(pair, ret);
		return true;
	}

	return false;
}

// Decodes the index that lies before the footer at pos into *index, within
// what the indexes already read (joined, or null) leave of the memory
// limit. True on a reported failure.
static bool read_index(io_pair *pair, uint8_t *buf, int64_t pos,
		const lzma_stream_flags &footer, const lzma_index *joined,
		index_stream &decoder, lzma_index **index)
{
	uint64_t index_left = footer.backward_size;
	if (static_cast<uint64_t>(pos) < index_left + flags_size) {
		report_corrupt(pair);
		return true;
	}

	pos -= index_left;

	// The index of this stream may use what the indexes of the later
	// streams have left of the limit.
	uint64_t memlimit = hardware_memlimit_get(OP_LIST);
	uint64_t memused = 0;
	if (joined != nullptr) {
		memused = lzma_index_memused(joined);
		if (memused > memlimit)
			message_bug();

		memlimit -= memused;
	}

	// Nor can it list more blocks than its own bytes and the bytes before
	// it (after the stream header) can hold; that, not the memory its
	// claim would take, is what is wrong with an index that does.
	const uint64_t blocks_max = std::min(index_left / record_size_min,
			(static_cast<uint64_t>(pos) - flags_size) / block_size_min);
	const uint64_t size_limit = lzma_index_memusage(1, blocks_max);
	const bool size_bound = size_limit <= memlimit;

	lzma_ret ret = lzma_index_decoder(&decoder.strm, index,
			size_bound ? size_limit : memlimit);
	if (ret != LZMA_OK) {
		report_code(pair, ret);
		return true;
	}

	// Once the recorded size is used up, the decoder gets empty pieces
	// until liblzma answers LZMA_BUF_ERROR.
	do {
		const size_t chunk = index_left < list_buf_size
				? static_cast<size_t>(index_left) : list_buf_size;
		decoder.strm.avail_in = chunk;
		if (io_pread(pair, buf, chunk, pos))
			return true;

		pos += chunk;
		index_left -= chunk;
		decoder.strm.next_in = buf;
		ret = lzma_code(&decoder.strm, LZMA_RUN);
	} while (ret == LZMA_OK);

	// An index that ends before its recorded size is corrupt too.
	if (ret == LZMA_STREAM_END
			&& (index_left != 0 || decoder.strm.avail_in != 0))
		ret = LZMA_DATA_ERROR;

	if (ret != LZMA_STREAM_END) {
		if (ret == LZMA_BUF_ERROR)
			ret = LZMA_DATA_ERROR;

		if (ret == LZMA_MEMLIMIT_ERROR && size_bound) {
			report_damaged(pair);
			return true;
		}

		report_code(pair, ret);

		if (ret == LZMA_MEMLIMIT_ERROR)
			message_mem_needed(VERB_ERROR,
					index_memory_needed(memused,
					&decoder.strm),
					hardware_memlimit_get(OP_LIST));

		return true;
	}

	return false;
}

// Checks the header of the stream that starts at pos against its footer.
// True on a reported failure.
static bool read_header(io_pair *pair, uint8_t *buf, int64_t pos,
		const lzma_stream_flags &footer)
{
	if (io_pread(pair, buf, flags_size, pos))
		return true;

	lzma_stream_flags header;
	lzma_ret ret = lzma_stream_header_decode(&header, buf);
	if (ret != LZMA_OK) {
		report_code(pair, ret);
		return true;
	}

	ret = lzma_stream_flags_compare(&header, &footer);
	if (ret != LZMA_OK) {
		report_code(pair, ret);
		return true;
	}

	return false;
}

// Reads the indexes of all streams from the end of the file towards its
// start and joins them into info->index. True on a reported failure.
static bool parse_indexes(list_file_info *info, io_pair *pair)
{
	const int64_t size = pair->in_stat.st_size;
	if (size <= 0) {
		message_error(_("%s: File is empty"), pair->in_name);
		return true;
	}

	if (size < smallest_stream) {
		message_error(_("%s: Too small to be a valid .velk file"),
				pair->in_name);
		return true;
	}

	// The padding test looks at the first 12 bytes as three words.
	alignas(uint32_t) uint8_t buf[list_buf_size];

	int64_t pos = size;
	index_stream decoder;
	index_owner joined;

	do {
		lzma_stream_flags footer;
		uint64_t pad_bytes = 0;
		if (read_footer(pair, buf, &pos, &footer, &pad_bytes))
			return true;

		index_owner current;
		if (read_index(pair, buf, pos, footer, joined.index, decoder,
				&current.index))
			return true;

		// pos is the start of the footer; the stream header lies
		// before the index and the blocks that the index lists.
		pos -= footer.backward_size + flags_size;
		if (static_cast<uint64_t>(pos)
				< lzma_index_total_size(current.index)) {
			report_corrupt(pair);
			return true;
		}

		pos -= lzma_index_total_size(current.index);

		if (read_header(pair, buf, pos, footer))
			return true;

		if (lzma_index_stream_flags(current.index, &footer) != LZMA_OK
				|| lzma_index_stream_padding(current.index,
					pad_bytes) != LZMA_OK)
			message_bug();

		if (joined.index != nullptr) {
			// On success the later streams become part of current.
			const lzma_ret ret = lzma_index_cat(current.index,
					joined.index, nullptr);
			if (ret != LZMA_OK) {
				report_code(pair, ret);
				return true;
			}
			joined.release();
		}

		joined.index = current.release();
		info->stream_padding += pad_bytes;
	} while (pos > 0);

	info->index = joined.release();
	return false;
}

bool list_read_indexes(io_pair *pair, lzma_index **index)
{
	list_file_info info = { nullptr, 0, 0, true };
	if (parse_indexes(&info, pair))
		return true;

	*index = info.index;
	return false;
}

// Frees the option records that lzma_block_header_decode allocated.
static void free_filter_options(lzma_filter *filters)
{
	for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i)
		free(filters[i].options);
}

// Decodes the header of the block at iter into report and updates the
// file's memory need and size flags. True on a reported failure.
static bool parse_block_header(io_pair *pair, const lzma_index_iter *iter,
		block_header_report *report, list_file_info *info)
{
	const lzma_check check = iter->stream.flags->check;
	const uint32_t check_size = lzma_check_size(check);

	// A block without room for a header before its check is corrupt;
	// the subtraction below would otherwise wrap, or leave nothing read.
	if (iter->block.total_size <= check_size) {
		report_corrupt(pair);
		return true;
	}

	uint8_t buf[list_buf_size];
	const uint64_t room = iter->block.total_size - check_size;
	const size_t size = room < LZMA_BLOCK_HEADER_SIZE_MAX
			? static_cast<size_t>(room) : LZMA_BLOCK_HEADER_SIZE_MAX;
	if (io_pread(pair, buf, size, iter->block.compressed_file_offset))
		return true;

	// A zero byte would be an index indicator, not a block header.
	if (buf[0] == 0 || lzma_block_header_size_decode(buf[0]) > size) {
		report_corrupt(pair);
		return true;
	}

	lzma_filter filters[LZMA_FILTERS_MAX + 1];
	lzma_block block = {};
	block.version = 0;
	block.header_size = lzma_block_header_size_decode(buf[0]);
	block.check = check;
	block.filters = filters;

	switch (lzma_block_header_decode(&block, nullptr, buf)) {
	case LZMA_OK:
		break;

	case LZMA_OPTIONS_ERROR:
		report_code(pair, LZMA_OPTIONS_ERROR);
		return true;

	case LZMA_DATA_ERROR:
		report_corrupt(pair);
		return true;

	default:
		message_bug();
	}

	report->size_flags[0] = block.compressed_size != LZMA_VLI_UNKNOWN
			? 'c' : '-';
	report->size_flags[1] = block.uncompressed_size != LZMA_VLI_UNKNOWN
			? 'u' : '-';
	report->size_flags[2] = '\0';
	if (block.compressed_size == LZMA_VLI_UNKNOWN
			|| block.uncompressed_size == LZMA_VLI_UNKNOWN)
		info->sizes_in_headers = false;

	switch (lzma_block_compressed_size(&block, iter->block.unpadded_size)) {
	case LZMA_OK:
		break;

	case LZMA_DATA_ERROR:
		free_filter_options(filters);
		report_corrupt(pair);
		return true;

	default:
		message_bug();
	}

	report->header_size = block.header_size;
	report->compressed_size = block.compressed_size;
	report->memory_usage = lzma_raw_decoder_memusage(filters);
	if (report->memory_usage > info->memory_needed)
		info->memory_needed = report->memory_usage;

	message_filters_to_str(report->filters_text, filters, false);
	free_filter_options(filters);
	return false;
}

static uint64_t read_le(const uint8_t *buf, size_t n)
{
	uint64_t value = 0;
	for (size_t i = n; i > 0; --i)
		value = (value << 8) | buf[i - 1];

	return value;
}

// Reads the check field at the end of the block into check_value. CRC32
// and CRC64 are shown as the numbers they are, larger checks byte by byte.
static bool parse_check_value(io_pair *pair, const lzma_index_iter *iter)
{
	const lzma_check check = iter->stream.flags->check;
	if (check == LZMA_CHECK_NONE) {
		strcpy(check_value, "---");
		return false;
	}

	const uint32_t size = lzma_check_size(check);
	uint8_t buf[LZMA_CHECK_SIZE_MAX];
	if (io_pread(pair, buf, size, iter->block.compressed_file_offset
			+ iter->block.total_size - size))
		return true;

	if (size == 4) {
		snprintf(check_value, sizeof(check_value), "%08x",
				static_cast<unsigned>(read_le(buf, 4)));
	} else if (size == 8) {
		snprintf(check_value, sizeof(check_value), "%016llx",
				ull(read_le(buf, 8)));
	} else {
		for (uint32_t i = 0; i < size; ++i)
			snprintf(check_value + 2 * i, 3, "%02x", buf[i]);
	}

	return false;
}

static bool parse_details(io_pair *pair, const lzma_index_iter *iter,
		block_header_report *report, list_file_info *info)
{
	return parse_block_header(pair, iter, report, info)
			|| parse_check_value(pair, iter);
}

// "---" when there is nothing to compare with or the data grew more than
// ten-fold.
static const char *get_ratio(uint64_t compressed, uint64_t uncompressed)
{
	if (uncompressed == 0)
		return "---";

	const double ratio = static_cast<double>(compressed)
			/ static_cast<double>(uncompressed);
	if (ratio > 9.999)
		return "---";

	snprintf(ratio_text, sizeof(ratio_text), "%.3f", ratio);
	return ratio_text;
}

static void get_check_names(char buf[1024], uint32_t checks, bool comma_space,
		bool robot)
{
	char *pos = buf;
	size_t left = 1024;
	buf[0] = '\0';

	const char *sep = "";
	for (unsigned id = 0; id <= LZMA_CHECK_ID_MAX; ++id) {
		if (!(checks & (UINT32_C(1) << id)))
			continue;

		my_snprintf(&pos, &left, "%s%s", sep,
				check_name(static_cast<lzma_check>(id), robot));
		sep = comma_space ? ", " : ",";
	}
}

static bool print_info_basic(const list_file_info *info, io_pair *pair)
{
	if (!heading_printed) {
		heading_printed = true;
		puts(_("Strms  Blocks   Compressed Uncompressed  Ratio  "
				"Check   Filename"));
	}

	char checks[1024];
	get_check_names(checks, lzma_index_checks(info->index), false, false);

	const uint64_t file_size = lzma_index_file_size(info->index);
	const uint64_t uncompressed = lzma_index_uncompressed_size(info->index);
	const num_text nums[4] = {
		uint64_to_str(lzma_index_stream_count(info->index)),
		uint64_to_str(lzma_index_block_count(info->index)),
		uint64_to_nicestr(file_size, UNIT_B, UNIT_TIB, false),
		uint64_to_nicestr(uncompressed, UNIT_B, UNIT_TIB, false),
	};
	const char *cols[6] = {
		nums[0].c_str(), nums[1].c_str(), nums[2].c_str(), nums[3].c_str(),
		get_ratio(file_size, uncompressed),
		checks,
	};

	printf("%*s %*s  %*s  %*s  %*s  %-*s ",
			morlib_mbstr_fw(cols[0], 5), cols[0],
			morlib_mbstr_fw(cols[1], 7), cols[1],
			morlib_mbstr_fw(cols[2], 11), cols[2],
			morlib_mbstr_fw(cols[3], 11), cols[3],
			morlib_mbstr_fw(cols[4], 5), cols[4],
			morlib_mbstr_fw(cols[5], 7), cols[5]);
	morlib_fputs_printable(pair->in_name, stdout, true);
	putchar('\n');

	return false;
}

// The summary lines shared by the report of one file and the totals.
static void print_adv_helper(uint64_t streams, uint64_t blocks,
		uint64_t compressed, uint64_t uncompressed, uint32_t checks,
		uint64_t stream_padding)
{
	char names[1024];
	get_check_names(names, checks, true, false);

	printf(_("  Streams:            %s\n"), uint64_to_str(streams).c_str());
	printf(_("  Blocks:             %s\n"), uint64_to_str(blocks).c_str());
	printf(_("  Compressed size:    %s\n"), uint64_to_nicestr(compressed,
			UNIT_B, UNIT_TIB, true).c_str());
	printf(_("  Uncompressed size:  %s\n"), uint64_to_nicestr(uncompressed,
			UNIT_B, UNIT_TIB, true).c_str());
	printf(_("  Ratio:              %s\n"),
			get_ratio(compressed, uncompressed));
	printf(_("  Check:              %s\n"), names);
	printf(_("  Stream padding:     %s\n"), uint64_to_nicestr(stream_padding,
			UNIT_B, UNIT_TIB, true).c_str());
}

// The two -vv summary lines of a file and of the totals.
static void print_memory_and_sizes(uint64_t memory_needed,
		bool sizes_in_headers)
{
	printf(_("  Memory needed:      %s MiB\n"), uint64_to_str(
			round_up_to_mib(memory_needed)).c_str());
	printf(_("  Sizes in headers:   %s\n"),
			sizes_in_headers ? _("Yes") : _("No"));
}

// The first four cells of a line of the streams or blocks table: a stream
// number, a count or block number, and the two offsets.
static void print_leading_cells(uint64_t first, uint64_t second,
		uint64_t comp_offset, uint64_t uncomp_offset)
{
	const num_text cols[4] = {
		uint64_to_str(first),
		uint64_to_str(second),
		uint64_to_str(comp_offset),
		uint64_to_str(uncomp_offset),
	};
	printf("    %*s %*s %*s %*s ",
			morlib_mbstr_fw(cols[0].c_str(), 6), cols[0].c_str(),
			morlib_mbstr_fw(cols[1].c_str(), 9), cols[1].c_str(),
			morlib_mbstr_fw(cols[2].c_str(), 15), cols[2].c_str(),
			morlib_mbstr_fw(cols[3].c_str(), 15), cols[3].c_str());
}

// The streams table; returns the largest check size of the streams.
static uint32_t print_streams_table(const list_file_info *info)
{
	puts(_("  Streams:\n    Stream    Blocks      CompOffset    "
			"UncompOffset        CompSize      UncompSize  Ratio  "
			"Check      Padding"));

	uint32_t check_max = 0;
	lzma_index_iter iter;
	lzma_index_iter_init(&iter, info->index);
	while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_STREAM)) {
		const lzma_check check = iter.stream.flags->check;
		if (lzma_check_size(check) > check_max)
			check_max = lzma_check_size(check);

		print_leading_cells(iter.stream.number, iter.stream.block_count,
				iter.stream.compressed_offset,
				iter.stream.uncompressed_offset);

		const num_text nums[3] = {
			uint64_to_str(iter.stream.compressed_size),
			uint64_to_str(iter.stream.uncompressed_size),
			uint64_to_str(iter.stream.padding),
		};
		const char *cols2[5] = {
			nums[0].c_str(),
			nums[1].c_str(),
			get_ratio(iter.stream.compressed_size,
					iter.stream.uncompressed_size),
			check_name(check, false),
			nums[2].c_str(),
		};
		printf("%*s %*s  %*s  %-*s %*s\n",
				morlib_mbstr_fw(cols2[0], 15), cols2[0],
				morlib_mbstr_fw(cols2[1], 15), cols2[1],
				morlib_mbstr_fw(cols2[2], 5), cols2[2],
				morlib_mbstr_fw(cols2[3], 10), cols2[3],
				morlib_mbstr_fw(cols2[4], 7), cols2[4]);
	}

	return check_max;
}

// The -vv part of a block's line, after its check cell.
static void print_block_details(const lzma_index_iter *iter,
		const block_header_report *report, int check_width)
{
	const num_text cols[3] = {
		uint64_to_str(report->header_size),
		uint64_to_str(iter->block.unpadded_size - report->header_size
				- lzma_check_size(iter->stream.flags->check)),
		uint64_to_str(round_up_to_mib(report->memory_usage)),
	};
	printf("%-*s  %*s  %-5s %*s %*s MiB  %s",
			check_width, check_value,
			morlib_mbstr_fw(cols[0].c_str(), 6), cols[0].c_str(),
			report->size_flags,
			morlib_mbstr_fw(cols[1].c_str(), 15), cols[1].c_str(),
			morlib_mbstr_fw(cols[2].c_str(), 7), cols[2].c_str(),
			report->filters_text);
}

// The blocks table; true when a block header could not be inspected.
static bool print_blocks_table(list_file_info *info, io_pair *pair,
		uint32_t check_max)
{
	const bool detailed = message_verbosity_get() >= VERB_DEBUG;
	const int check_width = check_max * 2 > 8 ? int(check_max * 2) : 8;

	fputs(_("  Blocks:\n    Stream     Block      CompOffset    "
			"UncompOffset       TotalSize      UncompSize  Ratio  "
			"Check"), stdout);
	if (detailed)
		printf(_("      CheckVal %*s Header  Flags        CompSize    "
				"MemUsage  Filters"), check_width - 8, "");
	putchar('\n');

	block_header_report report;
	lzma_index_iter iter;
	lzma_index_iter_init(&iter, info->index);
	while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
		if (detailed && parse_details(pair, &iter, &report, info))
			return true;

		print_leading_cells(iter.stream.number,
				iter.block.number_in_stream,
				iter.block.compressed_file_offset,
				iter.block.uncompressed_file_offset);

		const num_text nums[2] = {
			uint64_to_str(iter.block.total_size),
			uint64_to_str(iter.block.uncompressed_size),
		};
		const char *cols2[4] = {
			nums[0].c_str(),
			nums[1].c_str(),
			get_ratio(iter.block.total_size,
					iter.block.uncompressed_size),
			check_name(iter.stream.flags->check, false),
		};
		printf("%*s %*s  %*s  %-*s",
				morlib_mbstr_fw(cols2[0], 15), cols2[0],
				morlib_mbstr_fw(cols2[1], 15), cols2[1],
				morlib_mbstr_fw(cols2[2], 5), cols2[2],
				morlib_mbstr_fw(cols2[3], detailed ? 11 : 1),
				cols2[3]);

		if (detailed)
			print_block_details(&iter, &report, check_width);

		putchar('\n');
	}

	return false;
}

static bool print_info_adv(list_file_info *info, io_pair *pair)
{
	print_adv_helper(lzma_index_stream_count(info->index),
			lzma_index_block_count(info->index),
			lzma_index_file_size(info->index),
			lzma_index_uncompressed_size(info->index),
			lzma_index_checks(info->index),
			info->stream_padding);

	const uint32_t check_max = print_streams_table(info);

	if (lzma_index_block_count(info->index) > 0
			&& print_blocks_table(info, pair, check_max))
		return true;

	if (message_verbosity_get() >= VERB_DEBUG)
		print_memory_and_sizes(info->memory_needed,
				info->sizes_in_headers);

	return false;
}

static void print_robot_streams(lzma_index_iter *iter)
{
	while (!lzma_index_iter_next(iter, LZMA_INDEX_ITER_STREAM))
		printf("stream\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%s\t%s\t%llu\n",
				ull(iter->stream.number),
				ull(iter->stream.block_count),
				ull(iter->stream.compressed_offset),
				ull(iter->stream.uncompressed_offset),
				ull(iter->stream.compressed_size),
				ull(iter->stream.uncompressed_size),
				get_ratio(iter->stream.compressed_size,
					iter->stream.uncompressed_size),
				check_name(iter->stream.flags->check, true),
				ull(iter->stream.padding));
}

// True when a block header could not be inspected (-vv).
static bool print_robot_blocks(list_file_info *info, io_pair *pair,
		lzma_index_iter *iter)
{
	const bool detailed = message_verbosity_get() >= VERB_DEBUG;
	block_header_report report;
	while (!lzma_index_iter_next(iter, LZMA_INDEX_ITER_BLOCK)) {
		if (detailed && parse_details(pair, iter, &report, info))
			return true;

		printf("block\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%s\t%s",
				ull(iter->stream.number),
				ull(iter->block.number_in_stream),
				ull(iter->block.number_in_file),
				ull(iter->block.compressed_file_offset),
				ull(iter->block.uncompressed_file_offset),
				ull(iter->block.total_size),
				ull(iter->block.uncompressed_size),
				get_ratio(iter->block.total_size,
					iter->block.uncompressed_size),
				check_name(iter->stream.flags->check, true));

		if (detailed)
			printf("\t%s\t%u\t%s\t%llu\t%llu\t%s", check_value,
					report.header_size, report.size_flags,
					ull(report.compressed_size),
					ull(report.memory_usage),
					report.filters_text);

		putchar('\n');
	}

	return false;
}

static bool print_info_robot(list_file_info *info, io_pair *pair)
{
	char checks[1024];
	get_check_names(checks, lzma_index_checks(info->index), false, true);

	const uint64_t file_size = lzma_index_file_size(info->index);
	const uint64_t uncompressed = lzma_index_uncompressed_size(info->index);

	// Control characters would break the line or its fields.
	fputs("name\t", stdout);
	morlib_fputs_printable(pair->in_name, stdout, false);
	putchar('\n');
	printf("file\t%llu\t%llu\t%llu\t%llu\t%s\t%s\t%llu\n",
			ull(lzma_index_stream_count(info->index)),
			ull(lzma_index_block_count(info->index)),
			ull(file_size), ull(uncompressed),
			get_ratio(file_size, uncompressed), checks,
			ull(info->stream_padding));

	if (message_verbosity_get() >= VERB_VERBOSE) {
		// All stream lines come before all block lines.
		lzma_index_iter iter;
		lzma_index_iter_init(&iter, info->index);
		print_robot_streams(&iter);
		lzma_index_iter_rewind(&iter);
		if (print_robot_blocks(info, pair, &iter))
			return true;
	}

	if (message_verbosity_get() >= VERB_DEBUG)
		printf("summary\t%llu\t%s\n", ull(info->memory_needed),
				info->sizes_in_headers ? "yes" : "no");

	return false;
}

static void update_totals(const list_file_info *info)
{
	++totals.files;
	totals.streams += lzma_index_stream_count(info->index);
	totals.blocks += lzma_index_block_count(info->index);
	totals.compressed_size += lzma_index_file_size(info->index);
	totals.uncompressed_size += lzma_index_uncompressed_size(info->index);
	totals.stream_padding += info->stream_padding;
	totals.checks |= lzma_index_checks(info->index);
	if (info->memory_needed > totals.memory_needed)
		totals.memory_needed = info->memory_needed;

	if (!info->sizes_in_headers)
		totals.sizes_in_headers = false;
}

// The count argument of ngettext; a count too large for it keeps its last
// six digits, which choose the same plural form in every language.
static unsigned long plural_count(uint64_t n)
{
	if constexpr (sizeof(unsigned long) < sizeof(uint64_t)) {
		if (n > ULONG_MAX)
			return static_cast<unsigned long>(n % 1000000 + 1000000);
	}

	return static_cast<unsigned long>(n);
}

static void print_totals_basic(void)
{
	char checks[1024];

	for (int i = 0; i < 79; ++i)
		putchar('-');

	putchar('\n');

	get_check_names(checks, totals.checks, false, false);
	printf("%5s %7s  %11s  %11s  %5s  %-7s ",
			uint64_to_str(totals.streams).c_str(),
			uint64_to_str(totals.blocks).c_str(),
			uint64_to_nicestr(totals.compressed_size,
				UNIT_B, UNIT_TIB, false).c_str(),
			uint64_to_nicestr(totals.uncompressed_size,
				UNIT_B, UNIT_TIB, false).c_str(),
			get_ratio(totals.compressed_size,
				totals.uncompressed_size),
			checks);

	printf(ngettext("%s file\n", "%s files\n",
			plural_count(totals.files)),
			uint64_to_str(totals.files).c_str());
}

static void print_totals_adv(void)
{
	putchar('\n');
	puts(_("Totals:"));
	printf(_("  Number of files:    %s\n"), uint64_to_str(totals.files).c_str());
	print_adv_helper(totals.streams, totals.blocks,
			totals.compressed_size, totals.uncompressed_size,
			totals.checks, totals.stream_padding);

	if (message_verbosity_get() >= VERB_DEBUG)
		print_memory_and_sizes(totals.memory_needed,
				totals.sizes_in_headers);
}

static void print_totals_robot(void)
{
	char checks[1024];
	get_check_names(checks, totals.checks, false, true);

	printf("totals\t%llu\t%llu\t%llu\t%llu\t%s\t%s\t%llu\t%llu",
			ull(totals.streams), ull(totals.blocks),
			ull(totals.compressed_size),
			ull(totals.uncompressed_size),
			get_ratio(totals.compressed_size,
				totals.uncompressed_size),
			checks, ull(totals.stream_padding), ull(totals.files));

	if (message_verbosity_get() >= VERB_DEBUG)
		printf("\t%llu\t%s", ull(totals.memory_needed),
				totals.sizes_in_headers ? "yes" : "no");

	putchar('\n');
}

void list_file(const Settings &settings, const char *filename)
{
	if (settings.format != FMT_VELK && settings.format != FMT_AUTO)
		message_fatal(_("--list works only on .velk files "
				"(--format=velk or --format=auto)"));

	message_filename(filename);

	if (filename == stdin_filename) {
		message_error(_("--list does not support reading from "
				"standard input"));
		return;
	}

	// Follow links and accept any regular file: nothing is written or
	// removed here.
	io_src_policy policy;
	policy.follow_links = true;
	policy.regular_only = true;
	policy.allow_special = true;

	io_pair file;
	if (io_open_src(&file, filename, policy))
		return;

	io_pair *const pair = &file;
	list_file_info info = { nullptr, 0, 0, true };

	if (!parse_indexes(&info, pair)) {
		bool fail;
		if (settings.robot)
			fail = print_info_robot(&info, pair);
		else if (message_verbosity_get() >= VERB_VERBOSE)
			fail = print_info_adv(&info, pair);
		else
			fail = print_info_basic(&info, pair);

		if (!fail)
			update_totals(&info);

		lzma_index_end(info.index, nullptr);
	}

	io_close(pair, false, settings);
}

void list_totals(const Settings &settings)
{
	if (settings.robot)
		print_totals_robot();
	else if (totals.files > 1) {
		if (message_verbosity_get() >= VERB_VERBOSE)
			print_totals_adv();
		else
			print_totals_basic();
	}
}
