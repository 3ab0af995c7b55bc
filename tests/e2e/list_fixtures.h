// Helpers of the --list tests: container files with chosen block headers,
// liblzma's own reading of a file's index, and the texts that the listing
// derives from it (ratios, sizes, check names, block details).
#pragma once

#include "fixtures.h"
#include "harness.h"

#include <cinttypes>
#include <dirent.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

namespace lt {

inline const uint8_t *bytes(const std::string &s)
{
	return reinterpret_cast<const uint8_t *>(s.data());
}

inline std::string str(const uint8_t *p, size_t n)
{
	return std::string(reinterpret_cast<const char *>(p), n);
}

// How a block header is written: which sizes it stores ("cu", "c-", "-u",
// "--"), and how far its stored compressed size is off the real one.
struct HeaderLayout {
	std::string sizes = "cu";
	int64_t comp_delta = 0;
};

// Appends the index and the footer of a stream to out, frees the index and
// returns out.
inline std::string end_stream(std::string out, lzma_index *index,
		lzma_stream_flags flags)
{
	std::vector<uint8_t> ibuf(lzma_index_size(index));
	size_t ipos = 0;
	EXPECT_EQ(lzma_index_buffer_encode(index, ibuf.data(), &ipos, ibuf.size()),
			LZMA_OK);
	out += str(ibuf.data(), ipos);

	flags.backward_size = lzma_index_size(index);
	uint8_t foot[LZMA_STREAM_HEADER_SIZE];
	EXPECT_EQ(lzma_stream_footer_encode(&flags, foot), LZMA_OK);
	out += str(foot, sizeof(foot));
	lzma_index_end(index, nullptr);
	return out;
}

// One stream whose blocks hold the given pieces. filters defaults to
// LZMA2 at preset 1 (1 MiB dictionary). A check type that liblzma cannot
// compute gets a check field of made-up bytes 0x01, 0x02, ...
inline std::string stream_of_blocks(const std::vector<std::string> &pieces,
		lzma_check check, const HeaderLayout &layout = {},
		const lzma_filter *filters = nullptr)
{
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, 1);
	const lzma_filter lzma2[2] = {{LZMA_FILTER_LZMA2, &opt},
			{LZMA_VLI_UNKNOWN, nullptr}};
	if (filters == nullptr)
		filters = lzma2;

	lzma_stream_flags flags = {};
	flags.check = check;
	uint8_t head[LZMA_STREAM_HEADER_SIZE];
	EXPECT_EQ(lzma_stream_header_encode(&flags, head), LZMA_OK);
	std::string out = str(head, sizeof(head));

	const bool computed = lzma_check_is_supported(check);
	std::string made_up(lzma_check_size(check), '\0');
	for (size_t i = 0; i < made_up.size(); ++i)
		made_up[i] = char(i + 1);

	lzma_index *index = lzma_index_init(nullptr);
	for (const std::string &piece : pieces) {
		lzma_block block = {};
		block.check = computed ? check : LZMA_CHECK_NONE;
		block.filters = const_cast<lzma_filter *>(filters);
		block.compressed_size = LZMA_VLI_UNKNOWN;
		block.uncompressed_size = LZMA_VLI_UNKNOWN;
		std::vector<uint8_t> buf(lzma_block_buffer_bound(piece.size()));
		size_t pos = 0;
		EXPECT_EQ(lzma_block_buffer_encode(&block, nullptr, bytes(piece),
				piece.size(), buf.data(), &pos, buf.size()), LZMA_OK);

		// Rewrite the header; the data, padding and check after it stay.
		block.check = check;
		const uint32_t old_header = block.header_size;
		const lzma_vli comp = block.compressed_size;
		block.compressed_size = layout.sizes[0] == 'c'
				? comp + layout.comp_delta : LZMA_VLI_UNKNOWN;
		block.uncompressed_size = layout.sizes[1] == 'u'
				? piece.size() : LZMA_VLI_UNKNOWN;
		EXPECT_EQ(lzma_block_header_size(&block), LZMA_OK);
		std::vector<uint8_t> hdr(block.header_size);
		EXPECT_EQ(lzma_block_header_encode(&block, hdr.data()), LZMA_OK);
		out += str(hdr.data(), hdr.size());
		out += str(buf.data() + old_header, pos - old_header);
		if (!computed)
			out += made_up;
		EXPECT_EQ(lzma_index_append(index, nullptr, block.header_size + comp
				+ lzma_check_size(check), piece.size()), LZMA_OK);
	}

	return end_stream(out, index, flags);
}

// A stream whose index lists blocks of the given unpadded and uncompressed
// sizes, with zero bytes in their place: enough for listing below -vv,
// which never reads the blocks themselves.
struct Record {
	lzma_vli unpadded;
	lzma_vli uncompressed;
};

inline std::string fake_stream(const std::vector<Record> &records,
		lzma_check check = LZMA_CHECK_CRC32)
{
	lzma_stream_flags flags = {};
	flags.check = check;
	uint8_t head[LZMA_STREAM_HEADER_SIZE];
	EXPECT_EQ(lzma_stream_header_encode(&flags, head), LZMA_OK);
	std::string out = str(head, sizeof(head));

	lzma_index *index = lzma_index_init(nullptr);
	for (const Record &r : records)
		EXPECT_EQ(lzma_index_append(index, nullptr, r.unpadded, r.uncompressed),
				LZMA_OK);
	out += std::string(lzma_index_total_size(index), '\0');

	return end_stream(out, index, flags);
}

// Names and contents of a directory, to show that listing writes nothing.
inline std::map<std::string, std::string> snapshot(const std::string &dir)
{
	std::map<std::string, std::string> files;
	DIR *d = opendir(dir.c_str());
	while (const dirent *e = readdir(d))
		if (e->d_name[0] != '.')
			files[e->d_name] = vt::read_file(dir + "/" + e->d_name);
	closedir(d);
	return files;
}

// liblzma's reading of the whole file; null when it rejects the file.
inline lzma_index *read_index(const std::string &data)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_index *index = nullptr;
	if (lzma_file_info_decoder(&strm, &index, UINT64_MAX, data.size()) != LZMA_OK)
		return nullptr;
	strm.next_in = bytes(data);
	strm.avail_in = data.size();
	lzma_ret ret;
	do {
		ret = lzma_code(&strm, LZMA_RUN);
		if (ret == LZMA_SEEK_NEEDED) {
			strm.next_in = bytes(data) + strm.seek_pos;
			strm.avail_in = data.size() - strm.seek_pos;
			ret = LZMA_OK;
		}
	} while (ret == LZMA_OK);
	lzma_end(&strm);
	if (ret != LZMA_STREAM_END) {
		lzma_index_end(index, nullptr);
		return nullptr;
	}
	return index;
}

// Owns the index of a file for one test.
class Index {
public:
	explicit Index(const std::string &data) : idx_(read_index(data))
	{
		EXPECT_NE(idx_, nullptr) << "liblzma rejects the fixture";
	}
	~Index() { lzma_index_end(idx_, nullptr); }
	Index(const Index &) = delete;
	Index &operator=(const Index &) = delete;
	const lzma_index *get() const { return idx_; }

	uint64_t padding() const
	{
		uint64_t sum = 0;
		lzma_index_iter it;
		lzma_index_iter_init(&it, idx_);
		while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_STREAM))
			sum += it.stream.padding;
		return sum;
	}
private:
	lzma_index *idx_;
};

inline std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char *f, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

inline std::string num(uint64_t v)
{
	return fmt("%" PRIu64, v);
}

inline std::string ratio(uint64_t compressed, uint64_t uncompressed)
{
	if (uncompressed == 0)
		return "---";
	const double r = double(compressed) / double(uncompressed);
	return r > 9.999 ? "---" : fmt("%.3f", r);
}

// Sizes as the POSIX locale shows them: exact below 10000 bytes, else one
// decimal in the largest unit that keeps four digits before the point.
inline std::string nice(uint64_t v, bool with_bytes)
{
	if (v < 10000)
		return num(v) + " B";
	static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
	double d = double(v);
	int unit = 0;
	do {
		d /= 1024.0;
		++unit;
	} while (d > 9999.9 && unit < 4);
	std::string s = fmt("%.1f %s", d, units[unit]);
	if (with_bytes)
		s += " (" + num(v) + " B)";
	return s;
}

inline const char *check_name(unsigned id)
{
	static const char *const names[16] = {
		"None", "CRC32", "Unknown-2", "Unknown-3", "CRC64", "Unknown-5",
		"Unknown-6", "Unknown-7", "Unknown-8", "Unknown-9", "SHA-256",
		"Unknown-11", "Unknown-12", "Unknown-13", "Unknown-14", "Unknown-15",
	};
	return names[id];
}

inline std::string check_list(uint32_t mask, const std::string &sep)
{
	std::string s;
	for (unsigned id = 0; id < 16; ++id) {
		if (!(mask & (1u << id)))
			continue;
		if (!s.empty())
			s += sep;
		s += check_name(id);
	}
	return s;
}

inline std::string right(const std::string &s, size_t w)
{
	return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

inline std::string left(const std::string &s, size_t w)
{
	return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

inline uint64_t le(const std::string &b)
{
	uint64_t v = 0;
	for (size_t i = b.size(); i > 0; --i)
		v = (v << 8) | uint8_t(b[i - 1]);
	return v;
}

// What the -vv listing reads from one block of the file, taken from the
// file's bytes with liblzma's header decoder.
struct BlockDetails {
	std::string check_value;
	uint32_t header_size = 0;
	std::string flags;
	uint64_t comp_size = 0;
	uint64_t memusage = 0;
	std::string filters;
};

inline std::string dict_text(uint32_t v)
{
	if (v % (1u << 20) == 0)
		return fmt("%uMiB", v >> 20);
	if (v % 1024 == 0)
		return fmt("%uKiB", v >> 10);
	return fmt("%u", v);
}

inline BlockDetails block_details(const std::string &file, const lzma_index_iter &it)
{
	BlockDetails d;
	const lzma_check check = it.stream.flags->check;
	const uint32_t csize = lzma_check_size(check);
	const std::string checkfield = file.substr(
			it.block.compressed_file_offset + it.block.total_size - csize, csize);
	if (check == LZMA_CHECK_NONE)
		d.check_value = "---";
	else if (csize == 4)
		d.check_value = fmt("%08" PRIx64, le(checkfield));
	else if (csize == 8)
		d.check_value = fmt("%016" PRIx64, le(checkfield));
	else
		for (unsigned char c : checkfield)
			d.check_value += fmt("%02x", c);

	const uint8_t *h = bytes(file) + it.block.compressed_file_offset;
	lzma_filter filters[LZMA_FILTERS_MAX + 1];
	lzma_block block = {};
	block.header_size = lzma_block_header_size_decode(h[0]);
	block.check = check;
	block.filters = filters;
	EXPECT_EQ(lzma_block_header_decode(&block, nullptr, h), LZMA_OK);
	d.header_size = block.header_size;
	d.flags = std::string(1, block.compressed_size != LZMA_VLI_UNKNOWN ? 'c' : '-')
			+ (block.uncompressed_size != LZMA_VLI_UNKNOWN ? 'u' : '-');
	d.comp_size = it.block.unpadded_size - block.header_size - csize;
	d.memusage = lzma_raw_decoder_memusage(filters);
	for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
		if (i > 0)
			d.filters += " ";
		const auto *bcj = static_cast<lzma_options_bcj *>(filters[i].options);
		if (filters[i].id == LZMA_FILTER_X86)
			d.filters += "--x86";
		else if (filters[i].id == LZMA_FILTER_ARM64)
			d.filters += "--arm64" + (bcj != nullptr && bcj->start_offset != 0
					? fmt("=start=%u", bcj->start_offset) : "");
		else if (filters[i].id == LZMA_FILTER_LZMA2)
			d.filters += "--lzma2=dict=" + dict_text(
					static_cast<lzma_options_lzma *>(filters[i].options)->dict_size);
		else
			ADD_FAILURE() << "fixture uses a filter the tests do not describe";
		free(filters[i].options);
	}
	return d;
}

// A file written into a fresh directory, listed by full path.
struct ListedFile {
	vt::TempDir dir;
	std::string path;
	ListedFile(const std::string &name, const std::string &data)
		: path(dir.file(name))
	{
		vt::write_file(path, data);
	}
};

// With a locale, numbers and widths follow it (the messages stay in English).
inline vt::Result list(const std::vector<std::string> &args,
		const char *locale = nullptr)
{
	vt::Run r = vt::velk_run(args);
	if (locale != nullptr)
		vt::format_locale(r, locale);
	return vt::run(r);
}

// The fixtures most tests walk through: every check type, padding between
// and after streams, several blocks, an empty stream, BCJ chains.
struct Case {
	const char *name;
	std::string data;
};

inline std::vector<Case> cases()
{
	const std::string text = vt::text_data(40000, 3);
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, 1);
	const lzma_filter bcj[3] = {{LZMA_FILTER_X86, nullptr},
			{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	lzma_options_bcj start = {64};
	const lzma_filter arm64[3] = {{LZMA_FILTER_ARM64, &start},
			{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	return {
		{"none", vt::velk_stream(text, 6, LZMA_CHECK_NONE)},
		{"crc32", vt::velk_stream(text, 6, LZMA_CHECK_CRC32)},
		{"crc64", vt::velk_stream(text, 6, LZMA_CHECK_CRC64)},
		{"sha256", vt::velk_stream(text, 6, LZMA_CHECK_SHA256)},
		{"blocks", vt::velk_blocks(text, 15000, LZMA_CHECK_CRC32, true)},
		{"blocks-nosizes", vt::velk_blocks(text, 15000, LZMA_CHECK_CRC64, false)},
		{"empty", vt::velk_stream("", 6, LZMA_CHECK_CRC64)},
		{"bcj", vt::velk_stream_filters(vt::binary_data(20000), bcj, LZMA_CHECK_CRC32)},
		{"arm64", vt::velk_stream_filters(vt::binary_data(20000), arm64, LZMA_CHECK_CRC64)},
		{"streams", vt::velk_stream(text.substr(0, 3000), 6, LZMA_CHECK_CRC32)
				+ vt::padding(4)
				+ vt::velk_blocks(text, 16000, LZMA_CHECK_SHA256, true)
				+ vt::velk_stream("", 6, LZMA_CHECK_NONE)
				+ vt::padding(16)
				+ stream_of_blocks({"x", text.substr(0, 700)}, LZMA_CHECK_CRC64, {"-u"})
				+ vt::padding(8)},
		// Check types without a name of their own, of every check size.
		{"unnamed-checks", stream_of_blocks({"a", "bc"}, lzma_check(2))
				+ stream_of_blocks({"d"}, lzma_check(5))
				+ stream_of_blocks({"e"}, lzma_check(7))
				+ stream_of_blocks({"f"}, lzma_check(11))
				+ stream_of_blocks({"g"}, lzma_check(15))},
	};
}

} // namespace lt
