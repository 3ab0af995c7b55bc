// Filter option strings ("name=value,...") into liblzma options records.

#include "options.h"

#include <cstdlib>
#include <cstring>

#include "message.h"
#include "util.h"

namespace {

struct value_choice {
	const char *name;
	uint64_t value;
};

struct option_desc {
	const char *name;
	const value_choice *choices;  // null: a number in [min, max]
	uint64_t min;                 // UINT64_MAX: passed on as a string
	uint64_t max;
};

// key is the index of the option in its table; value is the number or the
// value of the chosen name (0 for string options).
using option_setter = void (*)(void *record, uint32_t key, uint64_t value,
		const char *value_string);

} // namespace

// Ends the program when an option string does not parse.
[[noreturn]] static void error_options_syntax(const char *str)
{
	message_fatal(_("%s: Options must be `name=value' pairs separated "
			"with commas"), str);
}

static const option_desc *find_option(const option_desc *table,
		const char *name, uint32_t *key)
{
	for (uint32_t i = 0; table[i].name != nullptr; ++i) {
		if (strcmp(table[i].name, name) == 0) {
			*key = i;
			return &table[i];
		}
	}

	message_fatal(_("%s: Invalid option name"), name);
}

static uint64_t choice_value(const value_choice *choices, const char *value)
{
	for (size_t i = 0; choices[i].name != nullptr; ++i)
		if (strcmp(choices[i].name, value) == 0)
			return choices[i].value;

	message_fatal(_("%s: Invalid option value"), value);
}

// Applies the comma-separated name=value pairs of str from left to right.
static void parse_options(const char *str, const option_desc *table,
		option_setter set, void *record)
{
	if (str == nullptr || str[0] == '\0')
		return;

	char *const copy = xstrdup(str);
	char *name = copy;

	while (*name != '\0') {
		// Empty items are allowed.
		if (*name == ',') {
			++name;
			continue;
		}

		char *const end = strchr(name, ',');
		if (end != nullptr)
			*end = '\0';

		char *value = strchr(name, '=');
		if (value == nullptr || value[1] == '\0')
			error_options_syntax(str);
		*value++ = '\0';

		uint32_t key;
		const option_desc *opt = find_option(table, name, &key);

		if (opt->choices != nullptr)
			set(record, key, choice_value(opt->choices, value), value);
		else if (opt->min == UINT64_MAX)
			set(record, key, 0, value);
		else
			set(record, key, str_to_uint64(name, value, opt->min,
					opt->max), value);

		if (end == nullptr)
			break;

		name = end + 1;
	}

	free(copy);
}

// Delta

enum { OPT_DIST };

static constexpr option_desc delta_table[] = {
	{ "dist", nullptr, LZMA_DELTA_DIST_MIN, LZMA_DELTA_DIST_MAX },
	{ nullptr, nullptr, 0, 0 },
};

static void set_delta(void *record, uint32_t key, uint64_t value,
		const char *)
{
	auto *opt = static_cast<lzma_options_delta *>(record);
	if (key == OPT_DIST)
		opt->dist = static_cast<uint32_t>(value);
}

lzma_options_delta *options_delta(const char *str)
{
	auto *opt = static_cast<lzma_options_delta *>(
			xrealloc(nullptr, sizeof(lzma_options_delta)));
	memset(opt, 0, sizeof(*opt));
	opt->type = LZMA_DELTA_TYPE_BYTE;
	opt->dist = LZMA_DELTA_DIST_MIN;

	parse_options(str, delta_table, &set_delta, opt);
	return opt;
}

// Branch filters

enum { OPT_START_OFFSET };

static constexpr option_desc bcj_table[] = {
	{ "start", nullptr, 0, UINT32_MAX },
	{ nullptr, nullptr, 0, 0 },
};

static void set_bcj(void *record, uint32_t key, uint64_t value, const char *)
{
	auto *opt = static_cast<lzma_options_bcj *>(record);
	if (key == OPT_START_OFFSET)
		opt->start_offset = static_cast<uint32_t>(value);
}

// ARM64 instructions are four bytes long, and liblzma takes only start
// offsets that are a multiple of that; any other is refused here, before
// a file is opened, rather than by the encoder of each file.
static void set_arm64(void *record, uint32_t key, uint64_t value,
		const char *value_string)
{
	if (key == OPT_START_OFFSET && value % 4 != 0)
		message_fatal(_("%s: Invalid option value"), value_string);

	set_bcj(record, key, value, value_string);
}

static lzma_options_bcj *new_bcj(const char *str, option_setter set)
{
	auto *opt = static_cast<lzma_options_bcj *>(
			xrealloc(nullptr, sizeof(lzma_options_bcj)));
	memset(opt, 0, sizeof(*opt));

	parse_options(str, bcj_table, set, opt);
	return opt;
}

lzma_options_bcj *options_bcj(const char *str)
{
	return new_bcj(str, &set_bcj);
}

lzma_options_bcj *options_arm64(const char *str)
{
	return new_bcj(str, &set_arm64);
}

// LZMA1 and LZMA2

enum {
	OPT_PRESET,
	OPT_DICT,
	OPT_LC,
	OPT_LP,
	OPT_PB,
	OPT_MODE,
	OPT_NICE,
	OPT_MF,
	OPT_DEPTH,
};

static constexpr value_choice mode_choices[] = {
	{ "fast", LZMA_MODE_FAST },
	{ "normal", LZMA_MODE_NORMAL },
	{ nullptr, 0 },
};

static constexpr value_choice mf_choices[] = {
	{ "hc3", LZMA_MF_HC3 },
	{ "hc4", LZMA_MF_HC4 },
	{ "bt2", LZMA_MF_BT2 },
	{ "bt3", LZMA_MF_BT3 },
	{ "bt4", LZMA_MF_BT4 },
	{ nullptr, 0 },
};

// 1.5 GiB, the largest dictionary that the encoders accept.
constexpr uint64_t dict_size_max = UINT64_C(1536) << 20;

static constexpr option_desc lzma_table[] = {
	{ "preset", nullptr, UINT64_MAX, 0 },
	{ "dict", nullptr, LZMA_DICT_SIZE_MIN, dict_size_max },
	{ "lc", nullptr, LZMA_LCLP_MIN, LZMA_LCLP_MAX },
	{ "lp", nullptr, LZMA_LCLP_MIN, LZMA_LCLP_MAX },
	{ "pb", nullptr, LZMA_PB_MIN, LZMA_PB_MAX },
	{ "mode", mode_choices, 0, 0 },
	{ "nice", nullptr, 2, 273 },
	{ "mf", mf_choices, 0, 0 },
	{ "depth", nullptr, 0, UINT32_MAX },
	{ nullptr, nullptr, 0, 0 },
};

[[noreturn]] static void error_lzma_preset(const char *value_string)
{
	message_fatal(_("Unsupported LZMA1/LZMA2 preset: %s"), value_string);
}

// A preset is one digit, optionally followed by "e" for extreme.
static void set_lzma_preset(lzma_options_lzma *opt, const char *value_string)
{
	if (value_string[0] < '0' || value_string[0] > '9')
		error_lzma_preset(value_string);

	uint32_t preset = static_cast<uint32_t>(value_string[0] - '0');

	if (value_string[1] != '\0') {
		if (value_string[1] != 'e' || value_string[2] != '\0')
			error_lzma_preset(value_string);
		preset |= LZMA_PRESET_EXTREME;
	}

	if (lzma_lzma_preset(opt, preset))
		error_lzma_preset(value_string);
}

static void set_lzma(void *record, uint32_t key, uint64_t value,
		const char *value_string)
{
	auto *opt = static_cast<lzma_options_lzma *>(record);
	const auto v32 = static_cast<uint32_t>(value);

	switch (key) {
	case OPT_PRESET:
		set_lzma_preset(opt, value_string);
		break;
	case OPT_DICT:
		opt->dict_size = v32;
		break;
	case OPT_LC:
		opt->lc = v32;
		break;
	case OPT_LP:
		opt->lp = v32;
		break;
	case OPT_PB:
		opt->pb = v32;
		break;
	case OPT_MODE:
		opt->mode = static_cast<lzma_mode>(value);
		break;
	case OPT_NICE:
		opt->nice_len = v32;
		break;
	case OPT_MF:
		opt->mf = static_cast<lzma_match_finder>(value);
		break;
	case OPT_DEPTH:
		opt->depth = v32;
		break;
	}
}

lzma_options_lzma *options_lzma(const char *str)
{
	auto *opt = static_cast<lzma_options_lzma *>(
			xrealloc(nullptr, sizeof(lzma_options_lzma)));
	memset(opt, 0, sizeof(*opt));
	if (lzma_lzma_preset(opt, LZMA_PRESET_DEFAULT))
		message_bug();

	parse_options(str, lzma_table, &set_lzma, opt);

	if (opt->lc + opt->lp > LZMA_LCLP_MAX)
		message_fatal("%s", _("The sum of lc and lp must not exceed 4"));

	// The low four bits of a match finder id are its shortest match.
	const uint32_t nice_min = static_cast<uint32_t>(opt->mf) & 0x0F;
	if (opt->nice_len < nice_min)
		message_fatal(_("The selected match finder requires at least "
				"nice=%u"), nice_min);

	return opt;
}
