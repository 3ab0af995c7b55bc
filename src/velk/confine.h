// The sandbox of a velk run: what the run may reach, chosen from the
// settings, enabled once before the first file.
#pragma once

#include "settings.h"

// Loads what the run would otherwise load lazily and then restricts the
// process (src/common/sandbox.h): reading the named files only when
// nothing is written but standard output, else also writing beside them;
// with a name list, the same anywhere. Call it when everything that the
// whole run needs is open, before the first file and while the process has
// one thread. A sandbox that the kernel offers and that cannot be enabled
// is fatal; at -vv one line says what is in force.
void confine_enter(const Settings &settings);
