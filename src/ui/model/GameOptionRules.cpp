/*
 * Turns the facts about a game and its option definition into one finished layout, which a dialog
 * can then draw without deciding anything itself. MakeLayout first settles the buttons, then
 * numbers the list rows from the top, skipping lists that are not shown. PlaceButton turns a
 * chosen slot into pixels.
 */
#include "ui/model/GameOptionRules.h"

namespace GameOptionRules {

Layout MakeLayout(const Facts& f, const GameOptionInfo& def)
{
    Layout l;
    l.cancel = {true, 1, false};
    const bool offerRestore = f.installed && !f.fromExecute && f.hasRestoreUrl;
    if (!f.hasOptions) {
        l.cancelCaption = "TXT_Close";
        if (f.installed && !f.fromExecute) {
            l.uninstall = {true, 2, false};
            if (offerRestore)
                l.restore = {true, 3, false};
        }
        return l;
    }

    // A definition with a list hides the settings button of a game without a settings program,
    // and Restore takes its slot; a definition with four zero counts (or none) keeps it, and its
    // click then only runs the game's settings hook.
    const bool hasLists =
        def.serverCount > 0 || def.stageServerCount > 0 || def.languageCount > 0 || def.resolutionCount > 0;
    const bool settingsShown = !hasLists || f.hasSettingsProgram;
    l.settings = settingsShown ? ButtonPlace{true, 4, false} : ButtonPlace{};
    if (f.installed && !f.fromExecute) {
        l.uninstall = {true, 3, false};
        // With settings shown, slots 1 to 4 are all taken, so Restore goes above Cancel; otherwise
        // slot 4 is free for it.
        if (offerRestore)
            l.restore = settingsShown ? ButtonPlace{true, 1, true} : ButtonPlace{true, 4, false};
    }
    l.ok = {true, 2, false};

    // This condition must stay the same as the one for the count below, or the count would belong
    // to the other list.
    const std::vector<std::string>& servers =
        !f.liveMode && def.stageServerCount > 0 ? def.stageServerList : def.serverList;
    const std::int32_t serverCount = !f.liveMode && def.stageServerCount > 0 ? def.stageServerCount : def.serverCount;
    if (hasLists) {
        std::int32_t row = 1;
        if (def.languageCount > 0)
            l.languageRow = row++;
        // The row number advances only for a list that is really shown, so the rows below close up
        // without a gap.
        if (serverCount > 0 && !servers.empty()) {
            l.serverRow = row++;
            l.serverEntries = servers;
        }
        if (def.resolutionCount > 0)
            l.resolutionRow = row++;
        if (!def.name.empty()) {
            l.fullModeShown = true;
            // Uses the first row left free: after two lists row is 3, so y is 3 * 68 + 68 = 272.
            l.fullModeY = row * 68 + 68;
            l.fullModeChecked = def.name == "true";
        }
        l.runReader = true;
    }
    return l;
}

Point PlaceButton(const ButtonPlace& place, std::int32_t right, std::int32_t bottom, std::int32_t w, std::int32_t h)
{
    if (place.raised)
        return {right - w - 20, bottom - h - 60};
    // Slot 2 with a 100 pixel wide button in a 400 pixel area starts at x = 400 - 200 - 40 = 160.
    return {right - place.slot * w - 20 * place.slot, bottom - h - 20};
}

std::int32_t ShownSelection(std::int32_t selection, std::int32_t lines)
{
    return selection >= 0 && selection < lines ? selection : 0;
}

bool IsTextKeyLabel(const std::string& label) { return label.starts_with("TXT_"); }

std::string Title(const std::string& name, std::uint32_t version)
{
    return version == 0 ? name : name + " ( Ver : " + std::to_string(version) + " )";
}

}  // namespace GameOptionRules
