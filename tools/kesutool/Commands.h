#pragma once
// One function per kesutool subcommand. Each gets the arguments after the subcommand name,
// prints its result on stdout, errors on stderr, and returns the process exit code.
#include <string>
#include <vector>

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    const char* usage;  // arguments, shown by "kesutool help"
    int (*run)(const Args& args);
};

// The table of subcommands (main.cpp).
const std::vector<Command>& Commands();

// The bootstrapper's binary lists for `kesutool inf` (Cmd_inf_list.cpp).
bool IsBinaryListKind(const std::string& kind);
int Cmd_inf_list(const Args& args);
