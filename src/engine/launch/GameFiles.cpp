#include "engine/launch/GameFiles.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <vector>

#include "codec/PathUtil.h"
#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "platform/AsciiText.h"
#include "platform/DiskRoom.h"

namespace {

namespace fs = std::filesystem;

// Collapses repeated "/" (the stored folders were written with "\" and doubled separators).
std::string SingleSeparators(std::string path)
{
    path = ToNativePath(path);
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    return out;
}

std::string FileNamePart(const std::string& path)
{
    const std::string native = ToNativePath(path);
    const auto slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// The nearest existing folder of `path` (made absolute); false when none.
bool FindExistingFolder(const std::string& path, fs::path& existing)
{
    if (path.empty())
        return false;
    std::error_code ec;
    fs::path p = fs::absolute(ToNativePath(path), ec).lexically_normal();
    if (ec)
        return false;
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (!p.has_relative_path())
            return false;
        p = p.parent_path();
    }
    existing = p;
    return true;
}

}  // namespace

bool UnregisterMissingGame(GameInfo game, bool live)
{
    const std::string key = game.GetRegistryKey(live);
    std::string fileName, folder;
    ReadRegistryString(RegistryRoot::HKCU, key, "FILENAME", fileName);
    ReadRegistryString(RegistryRoot::HKCU, key, "PATH", folder);
    folder = SingleSeparators(folder + "/");
    WriteRegistryString(RegistryRoot::HKCU, key, "PATH", folder);

    if (game.gameIndex == 9)
        ReplaceAll(folder, "GameLauncher/", "");
    std::string exeFolder = folder;
    if (game.gameIndex == 9)
        exeFolder += "/" + game.executablePrefix + "/";
    else if (game.gameIndex == 11 || game.gameIndex == 20)
        exeFolder += "/" + game.executableFolder + "/";

    const std::string& exe = game.live.executableFileName;
    const std::string& extra = game.live.extraExecutableFileName;
    for (const std::string& name : {fileName, exe.empty() ? fileName : exe, extra.empty() ? fileName : extra}) {
        if (PathExists(SingleSeparators(exeFolder + name)))
            return true;
    }
    platform::Registry().DeleteKey(RegistryRoot::HKCU, key);
    return false;
}

unsigned GameFileMode(const GameInfo& game, bool live, const std::string& file, std::string_view relativePath)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    const auto nameOf = [](std::string_view path) { return platform::AsciiLowered(FileNamePart(std::string(path))); };
    const std::string name = nameOf(relativePath);
    const GameModeInfo& mode = game.Mode(live);
    for (const std::string* program :
         {&mode.executableFileName, &mode.extraExecutableFileName, &mode.uninstallerFileName, &game.settingsProgram})
        if (!name.empty() && !program->empty() && nameOf(*program) == name)
            return 0755;
    return 0644;
}

std::string FormatPatchDiskSize(std::uint64_t bytes)
{
    std::uint64_t value = bytes;
    char unit = ' ';
    for (const char next : {'K', 'M', 'G'}) {
        if (value <= 1024)
            break;
        value /= 1024;
        unit = next;
    }
    return FormatPath("%llu%cB", static_cast<unsigned long long>(value), unit);
}

namespace {

// `bytes` rounded up to a whole count of the unit FormatPatchDiskSize shows it in (which cuts the
// rest), so the size shown is never below it.
std::uint64_t RoundUpToShownUnit(std::uint64_t bytes)
{
    for (;;) {
        std::uint64_t value = bytes, unit = 1;
        for (int step = 0; step < 3 && value > 1024; ++step) {
            value /= 1024;
            unit *= 1024;
        }
        const std::uint64_t rest = bytes % unit;
        if (rest == 0 || bytes > std::numeric_limits<std::uint64_t>::max() - (unit - rest))
            return bytes;
        bytes += unit - rest;
    }
}

}  // namespace

std::string PatchDiskErrorText(std::uint64_t needed, const std::string& path)
{
    const fs::path mount = path.empty() ? fs::path() : platform::MountPointOf(ToNativePath(path));
    std::string message = TextTable::GetInstance().GetText("TXT_Patch_Disk_Error");
    ReplaceAll(message, "{0}", mount.string());
    // A player who frees the size shown must have enough: never shown below what is needed.
    ReplaceAll(message, "{1}", FormatPatchDiskSize(RoundUpToShownUnit(needed)));
    return message;
}

bool CheckPatchDiskSpace(std::uint64_t needed, const std::string& path)
{
    fs::path existing;
    std::uint64_t freeBytes = 0;
    if (FindExistingFolder(path, existing)) {
        struct statvfs vfs {};
        if (::statvfs(existing.c_str(), &vfs) == 0)
            freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }
    if (needed <= freeBytes)
        return true;
    MessageBoxDlg box;
    box.SetText(TextTable::GetInstance().GetText("TXT_Error"), PatchDiskErrorText(needed, path));
    box.SetOkOnly();
    box.DoModal();
    return false;
}

bool CanWriteGameFolder(const std::string& folder)
{
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    // Another process may be patching the folder while it is walked: an entry that is gone by
    // the time it is looked at is no rights problem and is passed over.
    const auto gone = [](const std::error_code& e) { return e == std::errc::no_such_file_or_directory; };
    const auto allowed = [](const fs::path& path, int mode) {
        return ::access(path.c_str(), mode) == 0 || errno == ENOENT;
    };
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(dir, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const fs::file_status status = it->symlink_status(ec);
            if (ec) {
                if (!gone(ec))
                    return false;
                ec.clear();
                continue;
            }
            if (fs::is_directory(status)) {
                if (!allowed(it->path(), R_OK | W_OK | X_OK))
                    return false;
                pending.push_back(it->path());
            } else if (fs::is_regular_file(status) && !allowed(it->path(), W_OK)) {
                return false;
            }
        }
        if (ec && !gone(ec))
            return false;
        ec.clear();
    }
    return true;
}

bool IsLinkedWorkFolder(const fs::path& gameFolder, const fs::path& workFolder)
{
    fs::path root = gameFolder.lexically_normal();
    if (!root.has_filename())
        root = root.parent_path();  // "a/b/" ends in an empty component
    const fs::path relative = workFolder.lexically_normal().lexically_relative(root);
    std::vector<fs::path> steps;
    if (relative.empty() || *relative.begin() == "..") {
        steps.push_back(workFolder);
    } else {
        fs::path step = root;
        for (const fs::path& part : relative)
            steps.push_back(step /= part);
    }
    for (const fs::path& step : steps) {
        std::error_code ec;
        if (fs::symlink_status(step, ec).type() == fs::file_type::symlink) {
            KLOG("Refusing the work folder '%s': '%s' is a symbolic link", workFolder.c_str(), step.c_str());
            return true;
        }
    }
    return false;
}

bool CheckInstallPath(std::int32_t gameIndex)
{
    const std::string key = GameInfoList::GetInstance().FindGame(gameIndex).GetRegistryKey(IsLive());
    if (key.empty() || !RegistryKeyExists(RegistryRoot::HKCU, key))
        return false;
    std::string folder;
    ReadRegistryString(RegistryRoot::HKCU, key, "PATH", folder);
    folder = SingleSeparators(folder);
    std::error_code ec;
    return !folder.empty() && fs::is_directory(folder, ec) && !CanWriteGameFolder(folder);
}

bool IsGameRunning(std::int32_t gameIndex)
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (game.gameIndex == 0)
        return false;
    const std::string& exe = !IsLive() && !game.stage.executableFileName.empty() ? game.stage.executableFileName
                                                                                 : game.live.executableFileName;
    if (!exe.empty() && CheckProcessRunning(FileNamePart(exe)).running)
        return true;
    return !game.processName.empty() && CheckProcessRunning(FileNamePart(game.processName)).running;
}

// `relative` (normalised, "/"-separated) below the game folder `game`, each part in the letter case
// the game already has it in: Linux file systems tell "DATA/UI.PAK" from "data/ui.pak", but the
// lists name one file both ways, and the game's own file is the one to patch. A part that exists as
// spelled is taken as it is; otherwise the one entry of its folder that differs only in case (a
// folder for a folder part, anything else for the last part); of several such entries the first in
// byte order, so every run picks the same one. From the first part the game lacks on, the rest is
// kept as spelled.
std::string InGameLetterCase(const std::string& game, const std::string& relative)
{
    std::string out;
    fs::path folder = game;
    bool present = !game.empty();
    for (std::size_t start = 0; start < relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        std::string part = relative.substr(start, end - start);
        const bool last = end == relative.size();
        start = end + 1;
        std::error_code ec;
        if (present && fs::symlink_status(folder / part, ec).type() == fs::file_type::not_found) {
            const std::string lowered = platform::AsciiLowered(part);
            std::string found;
            for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const std::string name = it->path().filename().string();
                std::error_code kindEc;
                if (platform::AsciiLowered(name) == lowered && it->is_directory(kindEc) != last &&
                    (found.empty() || name < found))
                    found = name;
            }
            if (found.empty())
                present = false;
            else
                part = found;
        }
        folder /= part;
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}
