// Command line, environment and the option globals.
#pragma once

#include <cstddef>
#include <cstdio>

#include "settings.h"

// The names to process: those of the command line, then those of the
// optional name list.
struct arg_list {
	char **names;
	size_t name_count;
	const char *list_name;   // null, a file name, or stdin_filename
	FILE *list_stream;
	char list_delim;         // '\n' for --files, '\0' for --files0
};

extern op_mode opt_mode;
extern file_format opt_format;
extern bool opt_stdout;
extern bool opt_force;
extern bool opt_keep_original;
extern bool opt_robot;
extern bool opt_auto_adjust;
extern bool opt_single_stream;
extern bool opt_ignore_check;

void args_parse(arg_list *args, int argc, char **argv);
