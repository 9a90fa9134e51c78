/*
 * Reads the executable's /proc link afresh on each call and takes the program folder from it;
 * filesystem errors become empty paths or false.
 */
#include "platform/ProgramFolder.h"

#include <system_error>

namespace platform {

std::filesystem::path ProgramPath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : p;
}

std::filesystem::path ProgramDir()
{
    auto p = ProgramPath();
    if (p.empty()) {
        std::error_code ec;
        // Yields an empty path if this fails too.
        return std::filesystem::current_path(ec);
    }
    return p.parent_path();
}

bool EnterProgramDir()
{
    // Not ProgramDir(), whose current-directory fallback would hide an unknown path.
    auto p = ProgramPath();
    if (p.empty())
        return false;
    std::error_code ec;
    std::filesystem::current_path(p.parent_path(), ec);
    return !ec;
}

}  // namespace platform
