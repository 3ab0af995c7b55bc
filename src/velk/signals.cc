// STUB
#include "signals.h"
volatile sig_atomic_t user_abort = 0;
void signals_init(void) {}
void signals_block(void) {}
void signals_unblock(void) {}
void signals_exit(void) {}
