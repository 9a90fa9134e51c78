/*
 * Decides from plain facts what a click does and where a tile's parts stand, so the callers gather
 * the state and carry out the result. DecideExecute and Arrange depend on their arguments alone.
 * IconPath also looks at the disk, so its answer can change when an icon file appears or goes.
 */
#include "ui/model/GameTileRules.h"

#include "core/Utilities.h"

namespace GameTileRules {

ExecuteAction DecideExecute(const ExecuteFacts& f)
{
    // The first check that matches wins, so the order is the rule: a game that is not installed
    // gets Install even when nobody is signed in.
    if (!f.tileReady)
        return ExecuteAction::Cancel;
    if (!f.inCatalog)
        return ExecuteAction::Nothing;
    if (f.maintenanceRequestFailed)
        return ExecuteAction::NetworkErrorBox;
    if (!f.playPermitted)
        return ExecuteAction::AccessErrorBox;
    if (!f.installed)
        return ExecuteAction::Install;
    if (f.patchDue)
        return ExecuteAction::Patch;
    if (!f.signedIn)
        return ExecuteAction::SignIn;
    if (f.optionsBeforeStart && !f.optionFileOk)
        return ExecuteAction::OptionsThenStart;
    return ExecuteAction::Start;
}

TileGeometry Arrange(bool expanded, bool busy, std::int32_t nameHeight, std::int32_t buttonWidth,
                     std::int32_t buttonHeight)
{
    TileGeometry g;
    g.height = nameHeight + 1;
    if (expanded) {
        // Inset by 6 pixels at the top, the bar takes the Execute button's place while the tile is
        // busy; exactly one of the two is visible.
        g.bar = {0, nameHeight + 7, buttonWidth, buttonHeight - 6};
        g.barVisible = busy;
        g.executeVisible = !busy;
        g.optionVisible = true;
        // With images 50 and 42 high: 51 + 2 * 42 - 2 = 133.
        g.height += 2 * buttonHeight - 2;
    } else {
        // Collapsed, the bar is a one pixel line in the tile's last row: y 51 of 52.
        g.bar = {0, nameHeight + 1, buttonWidth, 1};
        g.barVisible = busy;
        g.height += 1;
    }
    g.execute = {2, nameHeight + 1, buttonWidth, buttonHeight};
    g.option = {2, nameHeight + 2 + buttonHeight, buttonWidth, buttonHeight};
    return g;
}

const char* StateTextKey(TileState state)
{
    switch (state) {
    case kTileInstalling: return "TXT_Installing";
    case kTilePatching: return "TXT_InPatch";
    default: return "";
    }
}

std::string PercentText(std::int32_t percent) { return std::to_string(percent) + " %"; }

std::filesystem::path IconPath(const std::filesystem::path& programFolder, const std::string& serviceCode)
{
    const std::filesystem::path folder = programFolder / "Icon";
    // A service code is a name from the catalog: it must stay a plain file name in the folder.
    if (auto own = SafeJoin(folder, serviceCode + ".png");
        own && serviceCode.find('/') == std::string::npos && serviceCode.find('\\') == std::string::npos) {
        // With the error code a failed file check does not throw; it leads to NoImage.png.
        std::error_code ec;
        if (std::filesystem::is_regular_file(*own, ec))
            return *own;
    }
    return folder / "NoImage.png";
}

}  // namespace GameTileRules
