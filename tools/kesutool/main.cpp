// kesutool SUBCOMMAND ARGS...: runs one engine function on files.
#include <cstdio>
#include <cstring>

#include "Commands.h"

// Subcommands live in their own files (Cmd_<name>.cpp).
int Cmd_md5(const Args&);
int Cmd_lzma(const Args&);
int Cmd_bspatch(const Args&);
int Cmd_vcdiff(const Args&);
int Cmd_fetch(const Args&);
int Cmd_serve(const Args&);
int Cmd_inf(const Args&);
int Cmd_reg(const Args&);
int Cmd_game(const Args&);

// The table is built on the first call and then shared by Usage and main. A new subcommand needs
// its declaration above and a row here; the row's order is its order in the help.
const std::vector<Command>& Commands()
{
    static const std::vector<Command> table = {
        {"md5", "FILE", Cmd_md5},
        {"lzma", "unpack|pack IN OUT", Cmd_lzma},
        {"bspatch", "OLD NEW PATCH", Cmd_bspatch},
        {"vcdiff", "SOURCE DELTA OUT", Cmd_vcdiff},
        {"fetch", "URL FILE [--resume] [--cacert FILE]", Cmd_fetch},
        {"serve", "DIR [--port N]", Cmd_serve},
        {"inf", "read KIND FILE | write KIND JSON FILE", Cmd_inf},
        {"game", "install|patch|start|restore|uninstall FOLDER INDEX [--yes] [--into DIR] [--user ID]", Cmd_game},
        {"reg", "get|set|delete KEY [NAME [VALUE]]", Cmd_reg},
    };
    return table;
}

// The stream also decides the exit code: help that was asked for goes to stdout with 0, help after
// a mistake goes to stderr with 2.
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
        // With "kesutool md5" argc is 2, both pointers are equal and the subcommand gets an empty
        // list, which it has to check itself.
        if (!std::strcmp(argv[1], c.name))
            return c.run(Args(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "kesutool: unknown subcommand '%s'\n", argv[1]);
    return Usage(stderr);
}
