// STUB
#include "suffix.h"
#include "message.h"
char *suffix_get_dest_name(const char *) { message_bug(); }
void suffix_set(const char *) { message_bug(); }
