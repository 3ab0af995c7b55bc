// STUB: replaced by the real driver.
#include "main.h"
#include <cstdlib>
static int exit_status = STATUS_OK;
static bool no_warn = false;
void set_exit_status(int status) { if (exit_status != STATUS_ERROR) exit_status = status; }
void set_exit_no_warn(void) { no_warn = true; }
void velk_main(int, char **) { exit(no_warn && exit_status == STATUS_WARNING ? 0 : exit_status); }
