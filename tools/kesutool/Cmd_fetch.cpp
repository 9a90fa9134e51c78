// kesutool fetch: placeholder until its engine function lands.
#include <cstdio>

#include "Commands.h"

int Cmd_fetch(const Args&)
{
    std::fprintf(stderr, "kesutool: 'fetch' is not built yet\n");
    return 2;
}
