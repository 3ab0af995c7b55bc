// Termination signals: caught into user_abort, held off around critical
// sections, raised again at exit.
#pragma once

#include <csignal>

extern volatile sig_atomic_t user_abort;

void signals_init(void);

// Nesting hold and release of the hooked signals; errno is preserved.
void signals_block(void);
void signals_unblock(void);

// Raises a caught termination signal again with its default action.
void signals_exit(void);
