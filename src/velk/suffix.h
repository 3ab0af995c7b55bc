// Destination file names from source names.
#pragma once

#include "settings.h"

// A new heap string, or null when no name can be made (already reported).
char *suffix_get_dest_name(const Settings &settings, const char *src_name);

// --suffix=.SUF into settings; fatal when empty or containing '/'.
void suffix_set(Settings &settings, const char *suffix);
