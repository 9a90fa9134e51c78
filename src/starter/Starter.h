#pragma once
// KESUStart: the program the autorun entry points at. It opens the update bootstrapper KESULauncher
// from its own folder and ends at once, without waiting. It reads no file, setting or argument of
// its own and passes no argument on.
#include <filesystem>

namespace starter {

// Starts "<programDir>/KESULauncher" with no arguments, in its own session, without waiting for
// it. False when it could not be started (missing, not executable); nobody is told.
bool StartBootstrapper(const std::filesystem::path& programDir);

// The whole program: makes the program folder the current directory (left as it is when the
// program path cannot be read), starts the bootstrapper from there and returns the exit code 0.
int StarterMain();

}  // namespace starter
