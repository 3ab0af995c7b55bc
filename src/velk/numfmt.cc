// Numbers as text for people.

#include "numfmt.h"

#include <array>
#include <cstdarg>
#include <cstdio>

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
static void check_thousand_sep(void)
{
	if (thousand != SEP_UNTESTED)
		return;

	char buf[16] = "";
	snprintf(buf, sizeof(buf), "%'u", 1U);
	thousand = buf[0] == '1' ? SEP_SUPPORTED : SEP_UNSUPPORTED;
}

num_text uint64_to_str(uint64_t value)
{
	check_thousand_sep();

	num_text text;
	const auto v = static_cast<unsigned long long>(value);
	if (thousand == SEP_SUPPORTED)
		snprintf(text.buf.data(), text.buf.size(), "%'llu", v);
	else
		snprintf(text.buf.data(), text.buf.size(), "%llu", v);

	return text;
}

num_text uint64_to_nicestr(uint64_t value, size_unit min_unit,
		size_unit max_unit, bool with_bytes)
{
	check_thousand_sep();

	num_text text;
	text.buf[0] = '\0';
	const bool grouping = thousand == SEP_SUPPORTED;
	const auto v = static_cast<unsigned long long>(value);
	char *pos = text.buf.data();
	size_t left = text.buf.size();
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

	return text;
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

