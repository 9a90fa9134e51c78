/*
 * Builds one lock name per folder by making the path absolute, normalizing it and resolving links,
 * then hands that name to the InstanceLock member.
 */
#include "platform/FolderLock.h"

namespace platform {

std::string FolderLock::LockName(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec).lexically_normal();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    // If resolving fails, the normalized absolute path serves.
    if (!ec)
        path = resolved;
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return "folder:" + text;
}

FolderLock::FolderLock(const std::filesystem::path& folder) : lock_(LockName(folder)) {}

}  // namespace platform
