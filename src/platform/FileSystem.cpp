/*
 * Creates folders, opens files without going through a link at their name, and removes trees after
 * checking what they hold. OpenLockFile and MakeOwnFolder share one pattern: try the name, look at
 * what stands there on failure, move it aside and try again, at most three rounds. RemoveTree asks
 * RemoveTreeRefusal first, which weighs the folder against HomeFolder and the program folder.
 * Failures come back as values: a Result, or a descriptor of -1.
 */
#include "platform/FileSystem.h"

#include "platform/AtomicFile.h"
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

Result MakeFolderChain(const std::filesystem::path& folder, unsigned mode)
{
    std::filesystem::path partial;
    for (const auto& part : folder) {
        // For "/a/b" the parts are "/", "a" and "b", so mkdir runs on "/a" and then on "/a/b".
        partial /= part;
        if (part == "/" || part.empty())
            continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return Result::Fail(ErrnoText("create the folder", partial, errno));
    }
    // A plain file at the name also gives EEXIST, which the loop accepts, so the end result is
    // checked here. stat follows links, so a link to a folder passes.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Result::Fail("Couldn't create the folder '" + folder.string() + "': not a folder");
    return Result::Ok();
}

int OpenAppendOnlyFile(const std::filesystem::path& file, bool truncate)
{
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(file.c_str(), flags, 0600);
    // O_NOFOLLOW makes open fail with ELOOP when the last component is a link. That failure alone
    // is retried, and just once.
    if (fd >= 0 || errno != ELOOP || !MakeWayForOwnFile(file))
        return fd;
    return ::open(file.c_str(), flags, 0600);
}

namespace {

// Moves what stands at `path` aside: a link as the link (its target untouched), anything else as it is.
Result MoveAsideOwnName(const std::filesystem::path& path, const struct stat& st)
{
    return S_ISLNK(st.st_mode) ? MakeWayForOwnFile(path) : MoveAsideFile(path);
}

}  // namespace

int OpenLockFile(const std::filesystem::path& file, std::string& error)
{
    // O_NONBLOCK: a FIFO planted at the name opens at once instead of waiting for a writer. Each
    // round moves one planted thing aside; a name that is planted again at once fails the lock.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int round = 0; round < 3; ++round) {
        const int fd = ::open(file.c_str(), flags, 0600);
        struct stat st {};
        if (fd >= 0) {
            // fstat asks about the object that was opened, so a change of the name after open
            // can't mislead the check.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                return fd;
            ::close(fd);
        } else if (const int err = errno; err != ELOOP && err != EISDIR && err != ENXIO) {
            // The error is none of those for a link (ELOOP), a folder (EISDIR) or a socket
            // (ENXIO), so moving the name aside wouldn't help.
            error = ErrnoText("open the lock file", file, err);
            return -1;
        }
        if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode))
            continue;  // changed meanwhile: open again
        if (Result moved = MoveAsideOwnName(file, st); !moved) {
            error = moved.error;
            return -1;
        }
    }
    error = ErrnoText("open the lock file", file, EEXIST);
    return -1;
}

Result MakeOwnFolder(const std::filesystem::path& folder)
{
    for (int round = 0; round < 3; ++round) {
        if (::mkdir(folder.c_str(), 0700) == 0)
            return Result::Ok();
        if (errno != EEXIST)
            return Result::Fail(ErrnoText("create the folder", folder, errno));
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0)
            continue;  // gone meanwhile: make it again
        // lstat doesn't follow links, so a link to a folder is moved aside here, while
        // MakeFolderChain accepts one.
        if (S_ISDIR(st.st_mode))
            return Result::Ok();
        if (Result moved = MoveAsideOwnName(folder, st); !moved)
            return moved;
    }
    return Result::Fail(ErrnoText("create the folder", folder, EEXIST));
}

std::filesystem::path HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    // pw_dir points into buf; the returned path copies the text before buf is destroyed.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

namespace {

// `inner` equals `outer` or lies below it (both canonical).
bool Contains(const std::filesystem::path& outer, const std::filesystem::path& inner)
{
    auto o = outer.begin(), i = inner.begin();
    // Whole components are compared, so "/home/u" doesn't contain "/home/user", as a text prefix
    // test would claim. If inner runs out first, outer is the deeper one and can't contain it.
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;  // trailing separator
        if (i == inner.end() || *o != *i)
            return false;
    }
    return true;
}

}  // namespace

namespace {

std::string WithoutTrailingSeparators(const std::filesystem::path& folder)
{
    std::string text = folder.string();
    // A trailing slash would make lstat resolve a link at the name and leave filename() empty. The
    // size check keeps "/" itself.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> RemoveTreeRefusal(const std::filesystem::path& folder)
{
    const std::string text = WithoutTrailingSeparators(folder);
    if (text.empty())
        return "Refusing to delete an empty path";
    std::filesystem::path p(text);
    std::error_code ec;
    // The last component stays as it is: a link is removed, never followed.
    auto parent = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec).parent_path(), ec);
    if (ec)
        return "Couldn't delete '" + text + "': " + ec.message();
    auto name = p.filename();
    // "." and ".." name no entry of their own, so the whole path is resolved: "/home/u/x/.." is
    // judged as "/home/u" when x is a real folder.
    auto judged =
        (name.empty() || name == "." || name == "..") ? std::filesystem::weakly_canonical(p, ec) : parent / name;
    if (ec)
        return "Couldn't delete '" + text + "': " + ec.message();
    if (judged == "/" || judged.empty())
        return "Refusing to delete '/'";
    // With the home at "/home/u", both "/home" and "/home/u" are refused, while "/home/u/x" passes
    // this check.
    for (const auto& guarded : {HomeFolder(), ProgramDir()}) {
        auto g = std::filesystem::weakly_canonical(guarded, ec);
        if (!ec && !g.empty() && Contains(judged, g))
            return "Refusing to delete '" + text + "': it holds '" + g.string() + "'";
    }
    return std::nullopt;
}

Result RemoveTree(const std::filesystem::path& folder)
{
    if (auto refusal = RemoveTreeRefusal(folder))
        return Result::Fail(*refusal);
    const std::string text = WithoutTrailingSeparators(folder);
    std::filesystem::path p(text);
    struct stat st {};
    // remove_all reports no error for a missing path, so this lstat is what makes one a failure.
    if (::lstat(p.c_str(), &st) != 0)
        return Result::Fail(ErrnoText("delete", p, errno));
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(p.c_str()) != 0)
            return Result::Fail(ErrnoText("delete", p, errno));
        return Result::Ok();
    }
    // remove_all removes symbolic links themselves and never descends through them.
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (ec)
        return Result::Fail("Couldn't delete '" + text + "': " + ec.message());
    return Result::Ok();
}

}  // namespace platform
