/*
 * Turns option text into byte counts and wraps allocation so that callers need no null checks.
 * str_to_uint64 reads digits, scales them through suffix_multiplier and sends every overflow or
 * limit violation to range_error, which does not return. The allocation wrappers end in
 * message_fatal as well, while the file name and terminal checks only report and leave the
 * decision to the caller.
 */
#include "util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "message.h"

// Out of range or overflow: tell the valid range in plain digits.
[[noreturn]] static void range_error(const char *name, uint64_t min,
		uint64_t max)
{
	message_fatal(_("Value of the option `%s' must be in the range "
			"[%llu, %llu]"), name,
			static_cast<unsigned long long>(min),
			static_cast<unsigned long long>(max));
}

// The multiplier of a suffix such as "KiB", "Ki", "KB" or "k"; 0 when the
// suffix is not one of these.
static uint64_t suffix_multiplier(const char *suffix)
{
	uint64_t multiplier;
	switch (suffix[0]) {
	case 'k':
	case 'K':
		multiplier = UINT64_C(1) << 10;
		break;
	case 'm':
	case 'M':
		multiplier = UINT64_C(1) << 20;
		break;
	case 'g':
	case 'G':
		multiplier = UINT64_C(1) << 30;
		break;
	default:
		return 0;
	}

	// The comparison is case-sensitive after the first letter: "kiB" passes, "KIB" gives 0. "KB"
	// means 1024 too.
	const char *rest = suffix + 1;
	if (strcmp(rest, "") != 0 && strcmp(rest, "i") != 0
			&& strcmp(rest, "iB") != 0 && strcmp(rest, "B") != 0)
		return 0;

	return multiplier;
}

uint64_t str_to_uint64(const char *name, const char *value, uint64_t min,
		uint64_t max)
{
	while (*value == ' ' || *value == '\t')
		++value;

	// Returns the caller's upper limit directly, without the range check below.
	if (strcmp(value, "max") == 0)
		return max;

	if (*value < '0' || *value > '9')
		message_fatal(_("%s: Value is not a non-negative decimal integer"),
				value);

	uint64_t result = 0;
	do {
		const uint64_t digit = static_cast<uint64_t>(*value - '0');
		// Tested before multiplying, since unsigned arithmetic would wrap silently.
		// 18446744073709551615 passes; with a final 6 instead, 18446744073709551610 exceeds
		// UINT64_MAX - 6 and is refused.
		if (result > UINT64_MAX / 10 || result * 10 > UINT64_MAX - digit)
			range_error(name, min, max);
		result = result * 10 + digit;
		++value;
	} while (*value >= '0' && *value <= '9');

	if (*value != '\0') {
		const uint64_t multiplier = suffix_multiplier(value);
		if (multiplier == 0) {
			message(VERB_ERROR, _("%s: Invalid multiplier suffix"),
					value);
			message_fatal("%s", _("Valid suffixes are `KiB' (2^10), "
					"`MiB' (2^20), and `GiB' (2^30)."));
		}

		// Dividing avoids the wrap that the product could cause: with GiB, 17179869183 is the
		// largest count that fits.
		if (result > UINT64_MAX / multiplier)
			range_error(name, min, max);

		result *= multiplier;
	}

	if (result < min || result > max)
		range_error(name, min, max);

	return result;
}

void *xrealloc(void *ptr, size_t size)
{
	void *p = realloc(ptr, size);
	if (p == nullptr)
		message_fatal("%s", strerror(errno));

	return p;
}

char *xstrdup(const char *str)
{
	// The extra byte makes memcpy take the terminating null along.
	const size_t size = strlen(str) + 1;
	return static_cast<char *>(memcpy(xrealloc(nullptr, size), str, size));
}

bool is_empty_filename(const char *name)
{
	if (name[0] == '\0') {
		message_error("%s", _("Empty filename, skipping"));
		return true;
	}

	return false;
}

bool is_tty_stdin(void)
{
	const bool ret = isatty(STDIN_FILENO);
	if (ret)
		message_error("%s", _("Compressed data cannot be read "
				"from a terminal"));

	return ret;
}

bool is_tty_stdout(void)
{
	const bool ret = isatty(STDOUT_FILENO);
	if (ret)
		message_error("%s", _("Compressed data cannot be written "
				"to a terminal"));

	return ret;
}
