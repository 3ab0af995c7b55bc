// Process exit status and the driver of velk.
#pragma once

#include "morlib.h"

// -Q: warnings do not affect the final exit status.
void set_exit_no_warn(void);

// The program; never returns.
[[noreturn]] void velk_main(int argc, char **argv);
