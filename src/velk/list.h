// --list: reports on container files, read from their ends.
#pragma once

void list_file(const char *filename);
void list_totals(void);
