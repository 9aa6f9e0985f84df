#pragma once

#include <cstdio>

// What the command line asks for before any window exists: the version or the usage line
// (printed, exit 0), nothing (the program starts), or anything else (refused on stderr with
// exit status 2, so that a typo never opens a different card file).
// Returns -1 when the program is to start, otherwise the exit status.
int handleCommandLine(int argc, const char *const argv[], std::FILE *out, std::FILE *err);
