// Numbers as text for people.

#include "numfmt.h"

#include <array>
#include <cstdarg>
#include <cstdio>

// Number texts; the caller picks the slot so that several numbers can
// appear in one message.
static char bufs[4][128];

// Whether printf's ' (thousands grouping) flag works; tested once.
static enum {
	SEP_UNTESTED,
	SEP_SUPPORTED,
	SEP_UNSUPPORTED,
} thousand = SEP_UNTESTED;

static constexpr std::array<char[4], 5> unit_names = {
	"B", "KiB", "MiB", "GiB", "TiB",
};

uint64_t round_up_to_mib(uint64_t n)
{
	return (n >> 20) + ((n & ((UINT64_C(1) << 20) - 1)) != 0);
}

// Decides once whether the grouping flag works. It must run after the
// locale has been set, so it is done on the first formatting call.
static void check_thousand_sep(uint32_t slot)
{
	if (thousand != SEP_UNTESTED)
		return;

	bufs[slot][0] = '\0';
	snprintf(bufs[slot], sizeof(bufs[slot]), "%'u", 1U);
	thousand = bufs[slot][0] == '1' ? SEP_SUPPORTED : SEP_UNSUPPORTED;
}

const char *uint64_to_str(uint64_t value, uint32_t slot)
{
	check_thousand_sep(slot);

	const auto v = static_cast<unsigned long long>(value);
	if (thousand == SEP_SUPPORTED)
		snprintf(bufs[slot], sizeof(bufs[slot]), "%'llu", v);
	else
		snprintf(bufs[slot], sizeof(bufs[slot]), "%llu", v);

	return bufs[slot];
}

const char *uint64_to_nicestr(uint64_t value, size_unit min_unit,
		size_unit max_unit, bool with_bytes, uint32_t slot)
{
	check_thousand_sep(slot);

	const bool grouping = thousand == SEP_SUPPORTED;
	const auto v = static_cast<unsigned long long>(value);
	char *pos = bufs[slot];
	size_t left = sizeof(bufs[slot]);
	int unit = UNIT_B;

	if ((min_unit == UNIT_B && value < 10000) || max_unit == UNIT_B) {
		if (grouping)
			my_snprintf(&pos, &left, "%'llu", v);
		else
			my_snprintf(&pos, &left, "%llu", v);
	} else {
		// At most four digits before the decimal point, unless the
		// largest unit has been reached.
		double d = static_cast<double>(value);
		do {
			d /= 1024.0;
			++unit;
		} while (unit < min_unit || (d > 9999.9 && unit < max_unit));

		if (grouping)
			my_snprintf(&pos, &left, "%'.1f", d);
		else
			my_snprintf(&pos, &left, "%.1f", d);
	}

	my_snprintf(&pos, &left, " %s", unit_names[unit]);

	if (with_bytes && value >= 10000) {
		if (grouping)
			my_snprintf(&pos, &left, " (%'llu B)", v);
		else
			my_snprintf(&pos, &left, " (%llu B)", v);
	}

	return bufs[slot];
}

void my_snprintf(char **pos, size_t *left, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const int len = vsnprintf(*pos, *left, fmt, ap);
	va_end(ap);

	// Once a piece has not fitted, nothing more is appended, so the
	// text is cut at one place only.
	if (len < 0 || static_cast<size_t>(len) >= *left) {
		*left = 0;
	} else {
		*pos += len;
		*left -= static_cast<size_t>(len);
	}
}

