// --help, --long-help and --version: print and exit.
#pragma once

// robot: the --robot form.
[[noreturn]] void message_version(bool robot);
[[noreturn]] void message_help(bool long_help);
