// kesutool vcdiff SOURCE DELTA OUT: decodes a VCDIFF delta against SOURCE into OUT.
#include <cstdio>

#include "Commands.h"
#include "codec/VcdiffDecoder.h"

int Cmd_vcdiff(const Args& args)
{
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: kesutool vcdiff SOURCE DELTA OUT\n");
        return 2;
    }
    std::string error;
    if (!RunVcdiffDecode(args[0], args[1], args[2], &error)) {
        std::fprintf(stderr, "kesutool vcdiff: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
