#include "platform/RuntimeFolder.h"

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/RegistryStore.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Creates `folder` (0700) when missing and checks it is a private folder of ours.
bool PrivateFolder(const std::filesystem::path& folder, std::string* error)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = ErrnoText("create the folder", folder, errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (error)
            *error = "Couldn't use '" + folder.string() + "': not a private folder of this user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        if (error)
            *error = ErrnoText("restrict", folder, errno);
        return false;
    }
    return true;
}

// Longest name SafeObjectFileName gives with the suffixes of the lock and message files.
constexpr std::size_t kLongestObjectName = 40 + 1 + 16 + 5;

// $XDG_CACHE_HOME/kesu/run (absolute only), else ~/.cache/kesu/run, its parents made 0700; nullopt
// when they cannot be made or when a message socket's path in it would be too long.
std::optional<std::filesystem::path> CacheRunFolder()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::filesystem::path cache = xdg && xdg[0] == '/' ? std::filesystem::path(xdg) : HomeFolder() / ".cache";
    const std::filesystem::path folder = cache / "kesu" / "run";
    if (folder.string().size() + 1 + kLongestObjectName >= sizeof(sockaddr_un{}.sun_path))
        return std::nullopt;
    if (!MakeFolderChain(folder.parent_path(), 0700))
        return std::nullopt;
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> RuntimeFolder(std::string* error)
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        struct stat st {};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            std::filesystem::path folder = std::filesystem::path(xdg) / "kesu";
            if (PrivateFolder(folder, error))
                return folder;
        }
    }
    // Inside the user's own home no other user can take the name first; /tmp is the last resort.
    if (auto cache = CacheRunFolder(); cache && PrivateFolder(*cache, nullptr))
        return cache;
    std::filesystem::path folder = "/tmp/kesu-" + std::to_string(::getuid());
    if (PrivateFolder(folder, error))
        return folder;
    return std::nullopt;
}

std::optional<std::filesystem::path> LockFolder(std::string* error)
{
    const std::filesystem::path store = RegistryStore::DefaultFolder();
    if (auto made = MakeFolderChain(store, 0700); !made) {
        if (error)
            *error = made.error;
        return std::nullopt;
    }
    std::filesystem::path folder = store / "locks";
    // A link or a file at the name would refuse every lock for good: it is moved aside.
    if (auto made = MakeOwnFolder(folder); !made) {
        if (error)
            *error = made.error;
        return std::nullopt;
    }
    if (PrivateFolder(folder, error))
        return folder;
    return std::nullopt;
}

std::string SafeObjectFileName(std::string_view name, std::string_view suffix)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    std::string out;
    for (char c : name) {
        if (out.size() >= 40)
            break;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
        out += keep ? c : '_';
    }
    if (!out.empty() && out[0] == '.')
        out[0] = '_';  // no hidden files, no "." or ".."
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return out + "-" + hex + std::string(suffix);
}

std::filesystem::path RuntimeObjectPath(std::string_view name, std::string_view suffix,
                                        const std::filesystem::path& folder)
{
    if (!folder.empty())
        return folder / SafeObjectFileName(name, suffix);
    auto runtime = RuntimeFolder();
    return runtime ? *runtime / SafeObjectFileName(name, suffix) : std::filesystem::path();
}

}  // namespace platform
