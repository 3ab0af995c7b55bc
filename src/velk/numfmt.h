// Numbers as text for people: thousands grouping where the locale has it,
// and sizes in the unit that keeps them short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum size_unit {
	UNIT_B,
	UNIT_KIB,
	UNIT_MIB,
	UNIT_GIB,
	UNIT_TIB,
};

uint64_t round_up_to_mib(uint64_t n);

// A number as text, held by value, so that any number of them can be alive
// at once. Keep the value, or pass c_str() within one expression.
struct num_text {
	std::array<char, 128> buf;
	const char *c_str() const { return buf.data(); }
};

// Digits, grouped in thousands where the locale does that.
[[nodiscard]] num_text uint64_to_str(uint64_t value);

// value in the unit from min_unit to max_unit that keeps at most four
// digits before the decimal point, with its unit name; with_bytes adds the
// exact byte count in parentheses to values of 10000 and more.
[[nodiscard]] num_text uint64_to_nicestr(uint64_t value, size_unit min_unit,
		size_unit max_unit, bool with_bytes);

// Appends to *pos, which has *left bytes of room; once a piece does not
// fit, *left becomes 0 and nothing more is appended.
void my_snprintf(char **pos, size_t *left, const char *fmt, ...)
		__attribute__((format(printf, 3, 4)));
