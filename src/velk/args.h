// Command line, environment and the option globals.
#pragma once

#include <cstddef>
#include <cstdio>

#include "settings.h"

extern Settings settings;

void args_parse(int argc, char **argv);
