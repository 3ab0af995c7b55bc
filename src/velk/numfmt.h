// Numbers as text for people: thousands grouping where the locale has it,
// and sizes in the unit that keeps them short.
#pragma once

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

// Texts live in one of four static slots (0-3) until that slot is reused.
const char *uint64_to_str(uint64_t value, uint32_t slot);
const char *uint64_to_nicestr(uint64_t value, size_unit min_unit,
		size_unit max_unit, bool with_bytes, uint32_t slot);

// Appends to *pos, which has *left bytes of room; once a piece does not
// fit, *left becomes 0 and nothing more is appended.
void my_snprintf(char **pos, size_t *left, const char *fmt, ...)
		__attribute__((format(printf, 3, 4)));
