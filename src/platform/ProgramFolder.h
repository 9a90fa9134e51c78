#pragma once
// Where the running program lives. The program folder is the folder of the executable; every
// program makes it the current directory at start.
#include <filesystem>

namespace platform {

// Absolute path of the running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ProgramPath();

// Folder of the running executable; the current directory when the executable path is unknown.
std::filesystem::path ProgramDir();

// Makes the program folder the current directory. Returns false when that fails.
bool EnterProgramDir();

}  // namespace platform
