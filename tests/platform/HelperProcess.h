#pragma once
// Runs the platform test helper (ke_platform_helper) as a child the test can wait for or kill.
#include <string>
#include <sys/types.h>
#include <vector>

namespace helper {

// Starts the helper with `args`; returns its pid (-1 on failure).
pid_t Spawn(const std::vector<std::string>& args);
// Waits (bounded) for the child to end; its exit status (-1 when it was killed or could not be waited for).
int Wait(pid_t pid);
// Kills with SIGKILL and reaps.
void Kill(pid_t pid);

}  // namespace helper
