// kesutool SUBCOMMAND ARGS...: runs one engine function on files.
#include <cstdio>
#include <cstring>

#include "Commands.h"

// Subcommands live in their own files; add each to the table below.

const std::vector<Command>& Commands()
{
    static const std::vector<Command> table = {
    };
    return table;
}

static int Usage(FILE* out)
{
    std::fprintf(out, "usage: kesutool SUBCOMMAND ARGS...\n");
    for (const auto& c : Commands())
        std::fprintf(out, "  kesutool %s %s\n", c.name, c.usage);
    return out == stdout ? 0 : 2;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(stderr);
    if (!std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help"))
        return Usage(stdout);
    for (const auto& c : Commands()) {
        if (!std::strcmp(argv[1], c.name))
            return c.run(Args(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "kesutool: unknown subcommand '%s'\n", argv[1]);
    return Usage(stderr);
}
