// Command line and environment: the alias name, VELK_DEFAULTS, VELK_OPT
// and the arguments, parsed into the settings of the run.
#pragma once

#include "settings.h"

// Fills settings, which start as default-constructed, source by source;
// options that print and exit (--help, --version, --info-memory) do so with
// what has been parsed before them. Errors are fatal. When compressing, or
// with the raw format, the filter chain is completed before it returns.
void args_parse(Settings &settings, int argc, char **argv);
