// kesutool bspatch OLD NEW PATCH: applies a BSDIFF40 patch (OLD and NEW may be one path).
#include <cstdio>

#include "Commands.h"
#include "codec/BsPatch.h"

int Cmd_bspatch(const Args& args)
{
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: kesutool bspatch OLD NEW PATCH\n");
        return 2;
    }
    std::string error;
    if (BsPatch(args[0], args[1], args[2], &error) != 0) {
        std::fprintf(stderr, "kesutool: couldn't apply '%s': %s\n", args[2].c_str(), error.c_str());
        return 1;
    }
    return 0;
}
