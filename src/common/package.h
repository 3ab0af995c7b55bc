// Names and addresses shared by the help and version texts of every program.
#pragma once

#define PACKAGE_NAME "VELK Utils"
#define PACKAGE_VERSION "5.0.4"
#define PACKAGE_BUGREPORT "velk-bugs@velk-utils.org"
#define PACKAGE_URL "https://velk-utils.org/"
