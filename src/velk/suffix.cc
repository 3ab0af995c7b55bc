#include "suffix.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <span>

#include "settings.h"
#include "message.h"
#include "util.h"

struct suffix_pair {
	const char *suffix;       // recognised at the end of a name
	const char *replacement;  // what takes its place
};

// Every format but raw recognises all of these when decompressing, tried
// in this order.
static constexpr std::array<suffix_pair, 5> uncompressed_suffixes = {{
	{ ".velk", "" },
	{ ".tvelk", ".tar" },
	{ ".lzma", "" },
	{ ".tlz", ".tar" },
	{ ".lz", "" },
}};

// Per format: the first is appended when compressing; all are refused as
// already compressed.
static constexpr std::array<const char *, 2> velk_suffixes = {
	".velk", ".tvelk",
};
static constexpr std::array<const char *, 2> lzma_suffixes = {
	".lzma", ".tlz",
};

static bool is_dir_sep(char c)
{
	return c == '/';
}

static bool has_dir_sep(const char *str)
{
	return strchr(str, '/') != nullptr;
}

// Length of src_name without suffix, or 0 when it does not end with it.
// A name that is only the suffix, or whose last component is, does not
// match: dir/.velk is not the compressed form of dir/.
static size_t test_suffix(const char *suffix, const char *src_name,
		size_t src_len)
{
	const size_t suffix_len = strlen(suffix);
	if (src_len <= suffix_len
			|| is_dir_sep(src_name[src_len - suffix_len - 1]))
		return 0;

	if (strcmp(suffix, src_name + src_len - suffix_len) != 0)
		return 0;

	return src_len - suffix_len;
}

// A new string: the first prefix_len bytes of name, then tail.
static char *join_name(const char *name, size_t prefix_len,
		const char *tail)
{
	const size_t tail_len = strlen(tail);
	char *dest = static_cast<char *>(xrealloc(nullptr,
			prefix_len + tail_len + 1));
	memcpy(dest, name, prefix_len);
	memcpy(dest + prefix_len, tail, tail_len + 1);
	return dest;
}

static void raw_needs_suffix(const char *src_name)
{
	message_error(_("%s: With --format=raw, --suffix=.SUF is required "
			"unless writing to stdout"), src_name);
}

static char *uncompressed_name(const Settings &settings,
		const char *src_name, size_t src_len)
{
	size_t new_len = 0;
	const char *replacement = "";

	if (settings.format == FMT_RAW) {
		if (settings.suffix == nullptr) {
			raw_needs_suffix(src_name);
			return nullptr;
		}
	} else {
		for (const suffix_pair &s : uncompressed_suffixes) {
			new_len = test_suffix(s.suffix, src_name, src_len);
			if (new_len != 0) {
				replacement = s.replacement;
				break;
			}
		}
	}

	if (new_len == 0 && settings.suffix != nullptr)
		new_len = test_suffix(settings.suffix, src_name, src_len);

	if (new_len == 0) {
		message_warning(_("%s: Filename has an unknown suffix, "
				"skipping"), src_name);
		return nullptr;
	}

	return join_name(src_name, new_len, replacement);
}

static void already_has_suffix(const char *src_name, const char *suffix)
{
	message_warning(_("%s: File already has `%s' suffix, skipping"),
			src_name, suffix);
}

// The suffixes of the format being written; the raw format has none.
static std::span<const char *const> format_suffixes(file_format format)
{
	switch (format) {
	case FMT_LZMA:
		return lzma_suffixes;
	case FMT_RAW:
		return {};
	default:
		return velk_suffixes;
	}
}

static char *compressed_name(const Settings &settings,
		const char *src_name, size_t src_len)
{
	const std::span<const char *const> suffixes
			= format_suffixes(settings.format);
	for (const char *suffix : suffixes) {
		if (test_suffix(suffix, src_name, src_len) != 0) {
			already_has_suffix(src_name, suffix);
			return nullptr;
		}
	}

	if (settings.suffix != nullptr
			&& test_suffix(settings.suffix, src_name, src_len) != 0) {
		already_has_suffix(src_name, settings.suffix);
		return nullptr;
	}

	if (settings.suffix != nullptr)
		return join_name(src_name, src_len, settings.suffix);

	if (suffixes.empty()) {
		raw_needs_suffix(src_name);
		return nullptr;
	}

	return join_name(src_name, src_len, suffixes.front());
}

char *suffix_get_dest_name(const Settings &settings, const char *src_name)
{
	const size_t src_len = strlen(src_name);
	return settings.mode == OP_COMPRESS
			? compressed_name(settings, src_name, src_len)
			: uncompressed_name(settings, src_name, src_len);
}

void suffix_set(Settings &settings, const char *suffix)
{
	if (suffix[0] == '\0' || has_dir_sep(suffix))
		message_fatal(_("%s: Invalid filename suffix"), suffix);

	free(settings.suffix);
	settings.suffix = xstrdup(suffix);
}
