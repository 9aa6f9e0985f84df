/*
 * Matches the words after the program name exactly, case included, and hands back -1 or an exit
 * status, writing only to the two streams it is given.
 */
#include "CommandLine.h"

#include <cstring>

int handleCommandLine(int argc, const char *const argv[], std::FILE *out, std::FILE *err)
{
    // Also takes in an argc of 0, so argv[argc - 1] below never gets a negative index.
    if (argc <= 1)
        return -1;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fprintf(out, "trovask %s\n", TROVASK_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(out,
            "Usage: trovask [--version | --help]  (the Orvanel card file; it takes no other "
            "arguments)\n");
        return 0;
    }
    // The first word that is neither option, or the second option when two are given.
    const char *refused = argv[argc - 1];
    // "--help x" stops at x.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") != 0 && std::strcmp(argv[i], "--help") != 0) {
            refused = argv[i];
            break;
        }
    }
    std::fprintf(
        err, "trovask: unknown argument \"%s\" (trovask --help shows the usage)\n", refused);
    return 2;
}
