// kesutool inf: placeholder until its engine function lands.
#include <cstdio>

#include "Commands.h"

int Cmd_inf(const Args&)
{
    std::fprintf(stderr, "kesutool: 'inf' is not built yet\n");
    return 2;
}
