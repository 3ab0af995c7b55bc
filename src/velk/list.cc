// STUB
#include "list.h"
#include "message.h"
void list_file(const char *) { message_bug(); }
void list_totals(void) {}
