#pragma once
// The per-game options dialog's layout decisions, free of windows: which buttons show in which
// slot of the bottom row, which lists take which row, and the texts built from the catalog.
//
// Thread contract: pure functions; any thread.
#include "engine/options/GameOptionInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace GameOptionRules {

// A bottom-row button: slot k puts its top-left corner at (right - k*w - 20k, bottom - h - 20),
// so the row fills from the right. `raised` (Restore of a game with options) stands above Cancel
// instead: (right - w - 20, bottom - h - 60).
struct ButtonPlace {
    bool shown = false;
    std::int32_t slot = 0;
    bool raised = false;
    bool operator==(const ButtonPlace&) const = default;
};

struct Facts {
    bool hasOptions = false;          // an option definition exists, or a settings program
    bool hasSettingsProgram = false;  // the catalog's settingsProgram is not empty
    bool installed = false;           // in the catalog and the game's registry key exists
    bool fromExecute = false;         // opened for a start: no uninstall, no restore
    bool hasRestoreUrl = false;       // the mode's restoreUrl is not empty
    bool liveMode = true;
};

struct Layout {
    ButtonPlace ok, cancel, settings, uninstall, restore;
    const char* cancelCaption = "TXT_Cancel";  // "TXT_Close" without options
    // Rows of the three lists (0: not shown); a list in row r sits at y = r*68 + 65.
    std::int32_t languageRow = 0, serverRow = 0, resolutionRow = 0;
    bool fullModeShown = false;
    std::int32_t fullModeY = 0;
    bool fullModeChecked = false;  // the definition's full-mode text is "true"
    bool runReader = false;        // the game's option reader fills the selections
    // The server entries to list (live list, or the stage list in stage mode when it has entries).
    std::vector<std::string> serverEntries;
};

Layout MakeLayout(const Facts& facts, const GameOptionInfo& def);

// Top-left corner of a bottom-row button of size w x h in a client area of right x bottom.
struct Point {
    std::int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
Point PlaceButton(const ButtonPlace& place, std::int32_t right, std::int32_t bottom, std::int32_t w, std::int32_t h);

// A stored selection shows its line when the list has it, line 0 otherwise.
std::int32_t ShownSelection(std::int32_t selection, std::int32_t lines);

// A server label beginning with "TXT_" is a text-table key; any other label is shown as it is.
bool IsTextKeyLabel(const std::string& label);

// Title of the dialog: the game's name, with " ( Ver : <version> )" when the version is not 0.
std::string Title(const std::string& name, std::uint32_t version);

}  // namespace GameOptionRules
