// STUB
#include "hardware.h"
#include "message.h"
void hardware_init(void) {}
void hardware_memlimit_set(uint64_t, bool, bool, bool) { message_bug(); }
uint64_t hardware_memlimit_get(op_mode) { return UINT64_MAX; }
void hardware_memlimit_show(void) { message_bug(); }
void hardware_threadlimit_set(uint32_t) { message_bug(); }
uint32_t hardware_threadlimit_get(void) { return 1; }
