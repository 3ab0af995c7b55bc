// STUB
#include "args.h"
op_mode opt_mode = OP_COMPRESS;
file_format opt_format = FMT_AUTO;
bool opt_stdout = false, opt_force = false, opt_keep_original = false, opt_robot = false, opt_auto_adjust = true;
const char stdin_filename[] = "(stdin)";
void args_parse(arg_list *, int, char **) {}
