// Filter option strings ("name=value,...") into liblzma options records.
#pragma once

#include <lzma.h>

// str is the option's value or null. The records are heap allocated and
// owned by the filter chain. Errors are fatal.
lzma_options_delta *options_delta(const char *str);
lzma_options_bcj *options_bcj(const char *str);
// As options_bcj, with start offsets limited to multiples of 4.
lzma_options_bcj *options_arm64(const char *str);
lzma_options_lzma *options_lzma(const char *str);
