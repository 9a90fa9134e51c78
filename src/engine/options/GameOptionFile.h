#pragma once
// Per-game option files: where each game keeps the choices of the per-game options dialog, and the
// reader and writer the dialog runs for a game index.
//
// GameOptionFile: the launcher's own small binary file of a game (path: GetGameOptionFilePath).
// Fixed-width little-endian fields, no header, no padding, nothing after the last field; "index"
// fields are int32 line numbers of a dialog list, "flag" fields one byte (1 on, 0 off):
//   9: server            12: live server, stage server     16: resolution, full mode
//   17, 22, 34: language, resolution, full mode             23, 27, 32: language
//   24: server (stage mode only)                            29: server (region), language
// Games 2, 11 and 20 keep the language code as "langcode" in section "patch" of
// "<install folder>/PatchInfo/Patch.ini", and game 2 its full mode as "fullscreenmode" in the text
// option file "Option.dat" of the install folder (GameOptionText.h). The install folder is the
// "PATH" value of the game's HKCU key of the current mode. Every other game has no options.
//
// Thread contract: UI thread (the options dialog); the launch-argument builders read the same
// files through GameOptionFile::Read on the thread that starts a game.
#include "core/GameInfo.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class GameOptionFile {
public:
    enum class Field { Index, Flag };

    // Field kinds of the game's layout in file order; empty for a game without such a file.
    static std::span<const Field> Layout(std::int32_t gameIndex);
    // The layout's values in order: each field the file holds whole, else its value in
    // `defaults` (missing defaults are 0). A flag reads as its byte value.
    static std::vector<std::int32_t> Read(std::int32_t gameIndex, std::vector<std::int32_t> defaults);
    // Replaces the file with `values` in the layout (a flag is stored as 1 for any non-zero value,
    // missing values as 0); written atomically. False when the game has no file or the write fails
    // (a failed write is logged).
    static bool Write(std::int32_t gameIndex, const std::vector<std::int32_t>& values);
};

// The options dialog's members that the readers and writers use. Selections are 0-based lines of
// the dialog's lists; `languageList` holds the game's language entries ("label:code").
struct GameOptionSelections {
    std::int32_t languageSelection = 0;
    std::int32_t serverSelection = 0;
    std::int32_t resolutionSelection = 0;
    bool fullMode = false;
    std::vector<std::string> languageList;

    // Set by a reader that read the full-mode state (the dialog then sets its check box).
    bool fullModeRead = false;

    // Line of the first language entry whose code equals `code`; -1 when none.
    std::int32_t FindLanguageIndex(const std::string& code) const;
};

using GameOptionReader = void (*)(GameOptionSelections&);
using GameOptionWriter = void (*)(const GameOptionSelections&);

// The readers and writers by game index (0 to 34); games without options have no-ops.
const std::array<GameOptionReader, kGameIndexCount>& GameOptionReaders();
const std::array<GameOptionWriter, kGameIndexCount>& GameOptionWriters();
