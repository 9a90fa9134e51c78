/*
 * Writes a game's version stamp below its install folder, and clears its Output folder before a
 * start. The hooks look the game up in the catalog and read its folder from the registry on each
 * call; nothing is cached here. The two ini hooks share one writer and report true whatever
 * happens, while the dat hook returns its writer's result.
 */
#include "engine/patch/VersionStamp.h"

#include "core/ProfileFile.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Utilities.h"
#include "engine/launch/GameFiles.h"
#include "engine/options/GameOptionText.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// `folder` + "/" + `rest` unless the folder already ends in a separator.
std::string JoinFolder(const std::string& folder, std::string_view rest)
{
    std::string out = ToNativePath(folder);
    // An empty folder would yield the bare relative `rest`, so callers test the path before
    // joining.
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += rest;
    return out;
}

bool HasCatalogRecord(std::int32_t gameIndex)
{
    // An empty display name is what marks a game as having no record.
    return !GameInfoList::GetInstance().FindGame(gameIndex).displayName.empty();
}

}  // namespace

std::string ReadGamePath(std::int32_t gameIndex)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (info.displayName.empty())
        return {};
    const bool live = IsLive();
    const std::string key = info.GetRegistryKey(live);
    std::string path;
    // Unknown game, empty key and unreadable PATH all end as an empty string, which callers take
    // as "no folder".
    if (key.empty() || !ReadRegistryString(RegistryRoot::HKCU, key, "PATH", path))
        return {};
    return path;
}

bool WriteProfileVersion(const std::string& path, std::int32_t newVersion)
{
    return WriteProfileString(path, "patch", "version", std::to_string(newVersion));
}

bool HookWritePatchDat(std::int32_t gameIndex, std::int32_t newVersion)
{
    if (!HasCatalogRecord(gameIndex))
        return false;
    return WritePatchInfoFile(ReadGamePath(gameIndex), newVersion, "Patch.dat");
}

namespace {

// [patch] version in PATH + `rest`; true in every case (the write's result is not examined).
bool WriteIniStamp(std::int32_t gameIndex, std::int32_t newVersion, std::string_view rest)
{
    if (!HasCatalogRecord(gameIndex))
        return true;
    const std::string path = ReadGamePath(gameIndex);
    if (!path.empty())
        WriteProfileVersion(JoinFolder(path, rest), newVersion);
    return true;
}

}  // namespace

bool HookWritePatchIni(std::int32_t gameIndex, std::int32_t newVersion)
{
    return WriteIniStamp(gameIndex, newVersion, "PatchInfo/Patch.ini");
}

bool HookWritePatchIniGameLauncher(std::int32_t gameIndex, std::int32_t newVersion)
{
    return WriteIniStamp(gameIndex, newVersion, "GameLauncher/PatchInfo/Patch.ini");
}

bool HookCheckOutputFolder(std::int32_t gameIndex, bool patching)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (info.displayName.empty())
        return true;
    // The patch folder lives below Output: deleting it under a running patch would corrupt that patch.
    if (patching)
        return false;
    const std::string path = ReadGamePath(gameIndex);
    // Must precede the delete: with an empty path the join gives a relative "Output/", resolved
    // against the working directory.
    if (path.empty())
        return true;
    DeleteDirectoryTree(JoinFolder(path, "Output/"));
    // Megabytes become bytes in 64 bits, as the cast precedes the multiplication: 5000 gives
    // 5242880000, too large for 32 bits. Zero or a negative requirement is passed as 0.
    return CheckPatchDiskSpace(
        info.requiredDiskSpaceMb > 0 ? static_cast<std::uint64_t>(info.requiredDiskSpaceMb) * 1048576ull : 0, path);
}
