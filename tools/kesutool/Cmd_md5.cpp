// kesutool md5: placeholder until its engine function lands.
#include <cstdio>

#include "Commands.h"

int Cmd_md5(const Args&)
{
    std::fprintf(stderr, "kesutool: 'md5' is not built yet\n");
    return 2;
}
