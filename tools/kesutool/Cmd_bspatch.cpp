// kesutool bspatch: placeholder until its engine function lands.
#include <cstdio>

#include "Commands.h"

int Cmd_bspatch(const Args&)
{
    std::fprintf(stderr, "kesutool: 'bspatch' is not built yet\n");
    return 2;
}
