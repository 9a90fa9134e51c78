// kesutool md5 FILE: prints the file's MD5 digest as 32 lower-case hex digits (md5sum's first
// field).
#include <cstdio>

#include "Commands.h"
#include "core/MD5.h"

int Cmd_md5(const Args& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kesutool md5 FILE\n");
        return 2;
    }
    std::string error;
    const std::string hex = Md5HexOfFile(args[0], &error);
    if (hex.empty()) {
        std::fprintf(stderr, "kesutool md5: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", hex.c_str());
    return 0;
}
