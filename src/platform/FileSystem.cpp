#include "platform/FileSystem.h"

#include "platform/AtomicFile.h"
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace platform {

Result MakeFolderChain(const std::filesystem::path& folder, unsigned mode)
{
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (part == "/" || part.empty())
            continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return Result::Fail(ErrnoText("create the folder", partial, errno));
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Result::Fail("Couldn't create the folder '" + folder.string() + "': not a folder");
    return Result::Ok();
}

std::filesystem::path HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::optional<std::uint64_t> FreeDiskSpace(const std::filesystem::path& path)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

namespace {

// `inner` equals `outer` or lies below it (both canonical).
bool Contains(const std::filesystem::path& outer, const std::filesystem::path& inner)
{
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;  // trailing separator
        if (i == inner.end() || *o != *i)
            return false;
    }
    return true;
}

}  // namespace

Result RemoveTree(const std::filesystem::path& folder)
{
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return Result::Fail("Refusing to delete an empty path");
    std::filesystem::path p(text);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return Result::Fail(ErrnoText("delete", p, errno));
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder: remove the link only.
        if (::unlink(p.c_str()) != 0)
            return Result::Fail(ErrnoText("delete", p, errno));
        return Result::Ok();
    }
    std::error_code ec;
    auto canonical = std::filesystem::canonical(p, ec);
    if (ec)
        return Result::Fail("Couldn't delete '" + text + "': " + ec.message());
    std::vector<std::filesystem::path> guarded{HomeFolder(), ProgramDir()};
    if (canonical == "/")
        return Result::Fail("Refusing to delete '/'");
    for (const auto& g : guarded) {
        auto gc = std::filesystem::weakly_canonical(g, ec);
        if (!ec && Contains(canonical, gc))
            return Result::Fail("Refusing to delete '" + text + "': it holds '" + gc.string() + "'");
    }
    // remove_all removes symbolic links themselves and never descends through them.
    std::filesystem::remove_all(p, ec);
    if (ec)
        return Result::Fail("Couldn't delete '" + text + "': " + ec.message());
    return Result::Ok();
}

}  // namespace platform
