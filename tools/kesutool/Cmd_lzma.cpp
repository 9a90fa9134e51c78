// kesutool lzma: placeholder until its engine function lands.
#include <cstdio>

#include "Commands.h"

int Cmd_lzma(const Args&)
{
    std::fprintf(stderr, "kesutool: 'lzma' is not built yet\n");
    return 2;
}
