/*
 * Each pid from Spawn is to be reaped once, by Wait or by Kill, which ends in Wait; afterwards the
 * number may belong to another process.
 */
#include "HelperProcess.h"
#include "support/Wait.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace helper {

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<std::string> all{KE_PLATFORM_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers borrow from `all`, which must not grow once they are taken.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, all[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    EXPECT_TRUE(WaitForExit(pid, status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Kill(pid_t pid)
{
    ::kill(pid, SIGKILL);
    Wait(pid);
}

}  // namespace helper
