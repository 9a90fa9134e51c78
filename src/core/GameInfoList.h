#pragma once
// GameInfoList: the game catalog read once at start-up from "Info/gl_gameinfo.inf", plus the
// readers of a game's installed version stamp.
//
// File layout (little-endian, scrambled strings of core/ScrambledString.h): int32 record count,
// then per record: int32 gameIndex, optionsBeforeStart, requiredDiskSpaceMb; 9 strings
// displayName .. patchVersionPath; the live block (13 strings executableFileName ..
// extraDownloadUrl, restoreListUrl, restoreUrl; int32 minimumVersion, otpCheck,
// uninstallWaitMode); the stage block in the same layout. A short or malformed file keeps the
// complete records read before the fault.
//
// Thread contract: Load and RefreshInstalledStates run on the UI thread (start-up, after layout
// and install detection); FindGame and the other readers may run on any thread and get copies.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/GameInfo.h"
#include "core/GameRecordTable.h"

class InfReader;

class GameInfoList {
public:
    // The singleton, created empty on first use.
    static GameInfoList& GetInstance();

    GameInfoList() = default;

    // Replaces the records with those of `path` (empty when the file is missing).
    void Load(const std::string& path);
    // Copy of the first record with `gameIndex`; the empty record when none.
    GameInfo FindGame(std::int32_t gameIndex) const;
    std::vector<GameInfo> GetGames() const;

    // Rebuilds the (game index, installed) pairs: installed = the registry key of the mode (`live`
    // or stage) exists in HKCU of the process's registry store.
    void RefreshInstalledStates(bool live);
    std::vector<std::pair<std::int32_t, bool>> GetInstalledStates() const;

    // Installed version stamp of a game in `folder`: "PatchInfo/Patch.dat", then
    // "PatchInfo/Patch.ini"; for games 2, 9, 11 and 20 also the [patch] version of the profile
    // file (game 9: "GameLauncher/PatchInfo/Patch.ini"). 0 when none is stamped.
    static std::int32_t GetInstalledVersion(std::int32_t gameIndex, const std::string& folder);
    // The "version" value (key compared case-insensitively, untrimmed) of "<folder>/PatchInfo/<file>".
    static std::int32_t ReadPatchInfoVersion(const std::string& folder, const std::string& file);

    // Record parsing and writing, shared with the data tool. Parse keeps the complete records.
    static std::vector<GameInfo> Parse(std::string_view bytes, std::uint16_t key, std::size_t maxUnits);
    static std::string Serialize(const std::vector<GameInfo>& games, std::uint16_t key);

private:
    GameRecordTable<GameInfo> games_;
    mutable std::mutex installedMutex_;
    std::vector<std::pair<std::int32_t, bool>> installed_;
};
