// The coding pass of one file: compressing, decompressing or testing it.
#pragma once

#include <cstddef>

#include "settings.h"

// Size of the coder's two static buffers, and so the most that one read or
// write system call moves.
constexpr size_t coder_buf_size = 64 << 10;

// Compresses, decompresses or tests one file.
void coder_run(const Settings &settings, const char *filename);
