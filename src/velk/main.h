// Process exit status and the driver of velk.
#pragma once

#include "morlib.h"

// The program; never returns.
[[noreturn]] void velk_main(int argc, char **argv);
