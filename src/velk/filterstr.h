// Filter chains given as one string (--filters, --filters1 ... --filters9)
// in liblzma's filter-string syntax, and the help text of that syntax.
#pragma once

#include <lzma.h>

// Parses str into filters (filters_max + 1 entries, ended by
// LZMA_VLI_UNKNOWN, options on the heap). number is 0 for --filters, else
// the N of --filtersN. An error is fatal: four lines that show the string
// and where liblzma found the fault.
void filterstr_parse(lzma_filter *filters, unsigned number, const char *str);

// --filters-help: prints the syntax and the filters of the linked liblzma,
// and exits.
[[noreturn]] void filterstr_help(void);
