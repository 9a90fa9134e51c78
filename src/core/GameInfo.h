#pragma once
// GameInfo: one game of the catalog (Info/gl_gameinfo.inf). The fields from executableFileName to
// uninstallWaitMode exist twice, a live and a stage variant (members `live` and `stage`); readers
// take the variant of the current mode (LauncherContext::IsLiveMode) unless they say otherwise.
// A record whose gameIndex is 0 and whose strings are empty stands for a game the catalog does not
// have; callers test an empty displayName.
//
// Strings are UTF-8; each holds at most 2047 UTF-16 units (the file's field limit).
#include <cstdint>
#include <string>

// Game indexes that have an entry in the per-game tables (hooks, option readers and writers,
// launch-argument builders): 0 to kGameIndexCount - 1.
inline constexpr std::int32_t kGameIndexCount = 35;
constexpr bool IsTableGameIndex(std::int32_t gameIndex) { return gameIndex >= 0 && gameIndex < kGameIndexCount; }

// The mode-dependent fields of a game, in file order.
struct GameModeInfo {
    std::string executableFileName;       // the game's executable
    std::string extraExecutableFileName;  // third candidate of the installed-game test
    std::string uninstallerFileName;
    std::string launchArgsTemplate;  // launch arguments with placeholders
    std::string installUrl;
    std::string patchUrl;                // CDN base of the patch files
    std::string gamePageUrl;             // return address of the token sign-in page
    std::string registryKey;             // HKCU key: PATH, FILENAME, VERSION, ESUTIME
    std::string altRegistryKey;          // second HKCU key tried by install detection
    std::string protocolKey;             // HKCR key of the game's URL protocol
    std::string extraDownloadUrl;        // base of whole game files (fallback of a failed delta)
    std::string restoreListUrl;          // "RestoreInfo.inf" address
    std::string restoreUrl;              // base of restore downloads; empty = no restore
    std::int32_t minimumVersion = 0;     // lowest accepted installed version; 0 = no limit
    std::int32_t otpCheck = 0;           // non-zero: a start needs the OTP precondition
    std::int32_t uninstallWaitMode = 0;  // 1: wait for the uninstaller's process

    bool operator==(const GameModeInfo&) const = default;
};

struct GameInfo {
    std::int32_t gameIndex = 0;  // 1 to 34
    std::int32_t optionsBeforeStart = 0;
    std::int32_t requiredDiskSpaceMb = 0;
    std::string displayName;
    std::string nameTextKey;
    std::string serviceCode;
    std::string settingsProgram;
    std::string optionFileName;
    std::string processName;
    std::string executableFolder;
    std::string executablePrefix;
    std::string patchVersionPath;
    GameModeInfo live;
    GameModeInfo stage;

    const GameModeInfo& Mode(bool isLive) const { return isLive ? live : stage; }

    std::string GetRegistryKey(bool isLive) const { return Mode(isLive).registryKey; }
    std::string GetProtocolKey(bool isLive) const { return Mode(isLive).protocolKey; }
    std::string GetExtraDownloadUrl(bool isLive) const { return Mode(isLive).extraDownloadUrl; }
    std::string GetRestoreUrl(bool isLive) const { return Mode(isLive).restoreUrl; }
    std::string GetRestoreListUrl(bool isLive) const { return Mode(isLive).restoreListUrl; }
    // The launch-argument template of the mode.
    std::string SelectByStage(bool isLive) const { return Mode(isLive).launchArgsTemplate; }
    std::string GetProcessName() const { return processName; }

    bool operator==(const GameInfo&) const = default;
};
