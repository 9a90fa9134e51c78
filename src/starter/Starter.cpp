#include "starter/Starter.h"

#include <csignal>
#include <string>

#include <spawn.h>
#include <unistd.h>

#include "core/LauncherConst.h"
#include "platform/ProgramFolder.h"

extern char** environ;

namespace starter {

bool StartBootstrapper(const std::filesystem::path& programDir)
{
    const std::string program = (programDir / LauncherConst::BootstrapperExe).string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    // Its own session (it outlives us), default signal handling and an empty signal mask.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    // Not waited for: once this process ends, init adopts and reaps the bootstrapper.
    return rc == 0;
}

int StarterMain()
{
    platform::EnterProgramDir();
    StartBootstrapper(platform::ProgramDir());
    return 0;
}

}  // namespace starter
