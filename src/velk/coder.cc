// STUB
#include "coder.h"
#include "message.h"
void coder_set_check(lzma_check) { message_bug(); }
void coder_set_preset(uint32_t) { message_bug(); }
void coder_set_extreme(void) { message_bug(); }
void coder_add_filter(lzma_vli, void *) { message_bug(); }
void coder_set_compression_settings(void) { message_bug(); }
void coder_run(const char *) { message_bug(); }
