// --list: reports on container files, read from their ends.
#pragma once

#include "settings.h"

void list_file(const Settings &settings, const char *filename);
void list_totals(const Settings &settings);
