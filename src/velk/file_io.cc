// STUB
#include "file_io.h"
#include "message.h"
void io_init(void) {}
void io_no_sparse(void) { message_bug(); }
io_pair *io_open_src(const char *) { message_bug(); }
bool io_open_dest(io_pair *) { message_bug(); }
void io_close(io_pair *, bool) { message_bug(); }
size_t io_read(io_pair *, uint8_t *, size_t) { message_bug(); }
bool io_pread(io_pair *, uint8_t *, size_t, off_t) { message_bug(); }
bool io_write(io_pair *, const uint8_t *, size_t) { message_bug(); }
