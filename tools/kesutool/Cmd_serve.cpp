// kesutool serve: placeholder until its engine function lands.
#include <cstdio>

#include "Commands.h"

int Cmd_serve(const Args&)
{
    std::fprintf(stderr, "kesutool: 'serve' is not built yet\n");
    return 2;
}
