// kesutool vcdiff: placeholder until its engine function lands.
#include <cstdio>

#include "Commands.h"

int Cmd_vcdiff(const Args&)
{
    std::fprintf(stderr, "kesutool: 'vcdiff' is not built yet\n");
    return 2;
}
