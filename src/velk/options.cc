// STUB
#include "options.h"
#include "message.h"
lzma_options_delta *options_delta(const char *) { message_bug(); }
lzma_options_bcj *options_bcj(const char *) { message_bug(); }
lzma_options_lzma *options_lzma(const char *) { message_bug(); }
