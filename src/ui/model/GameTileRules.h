#pragma once
// A game tile's decisions, free of windows: what a click on Execute does, the tile's geometry and
// its texts.
//
// Thread contract: pure functions; any thread.
#include "engine/EngineSeam.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace GameTileRules {

// What a click on Execute leads to, in the order the checks are made.
enum class ExecuteAction {
    Cancel,            // the tile is busy: the running download is asked to stop
    Nothing,           // the game is not in the catalog
    NetworkErrorBox,   // the maintenance check failed: "TXT_NETWORK_ERROR"
    AccessErrorBox,    // play is not permitted: "TXT_GAME_ACCESS_ERROR"
    Install,           // GameInstaller::RequestInstall
    Patch,             // GameManager::ExecuteGame (patches, then starts)
    SignIn,            // the sign-in dialog, the start follows a successful sign-in
    OptionsThenStart,  // the per-game options first; the start only after OK
    Start,             // GameExecutor::StartGame
};

struct ExecuteFacts {
    bool tileReady = true;
    bool inCatalog = true;
    bool maintenanceRequestFailed = false;
    bool playPermitted = true;
    bool installed = true;
    bool patchDue = false;
    bool signedIn = true;
    bool optionsBeforeStart = false;  // the catalog's optionsBeforeStart is 1
    bool optionFileOk = true;         // the game's option-file check answered true
};
ExecuteAction DecideExecute(const ExecuteFacts& facts);

// The tile's geometry for the name button's image height and the Option button's image size (360 x 50 and
// 360 x 42 with the program's skin: 52 pixels collapsed, 133 expanded).
struct Rect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
struct TileGeometry {
    std::int32_t height = 0;
    Rect bar;
    bool barVisible = false;
    bool executeVisible = false;
    Rect execute;
    Rect option;
    bool optionVisible = false;
};
TileGeometry Arrange(bool expanded, bool busy, std::int32_t nameHeight, std::int32_t buttonWidth,
                     std::int32_t buttonHeight);

// Left text of the bar by state: "TXT_Installing", "TXT_InPatch", or "" when ready.
const char* StateTextKey(TileState state);
// "<percent> %" under the name while a download runs.
std::string PercentText(std::int32_t percent);

// "<programFolder>/Icon/<serviceCode>.png" when that file exists, else ".../Icon/NoImage.png".
std::filesystem::path IconPath(const std::filesystem::path& programFolder, const std::string& serviceCode);

}  // namespace GameTileRules
