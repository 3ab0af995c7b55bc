// Destination file names from source names.
#pragma once

// A new heap string, or null when no name can be made (already reported).
char *suffix_get_dest_name(const char *src_name);

// --suffix=.SUF; fatal when empty or containing '/'.
void suffix_set(const char *suffix);
