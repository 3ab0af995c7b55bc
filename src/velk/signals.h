// Termination signals: caught into user_abort, held off around critical
// sections, raised again at exit.
#pragma once

#include <csignal>

extern volatile sig_atomic_t user_abort;

// Signals that ask for a progress update, zero-terminated. They are held
// off with the termination signals.
extern const int signals_progress[];

// Installs the handlers of the termination signals; true on failure.
[[nodiscard]] bool signals_init(void);

// Nesting hold and release of the hooked signals; errno is preserved.
void signals_block(void);
void signals_unblock(void);

// Raises a caught termination signal again with its default action.
void signals_exit(void);
