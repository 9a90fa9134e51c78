#pragma once
// GameOptionInfo: one game's choices for the per-game options dialog and the launch-argument
// builders, one record of "Info/gl_gameoption.inf" (read by GameOptionDefList).
//
// Every list entry is a label and one or two values separated by ':' (split with SplitOptionPair /
// SplitOptionTriple): languages "label:code", servers "label:address:port" (for games that use
// regions the first value is the region), stage servers "label:address:port", resolutions
// "label:width:height". Strings are UTF-8, each at most 2047 UTF-16 units.
#include <cstdint>
#include <string>
#include <vector>

struct GameOptionInfo {
    std::int32_t gameIndex = 0;
    // Counts as stored in the file: the number of entries read, or the file's value when it is 0 or
    // less (a count of -1 reads no entries and stays -1).
    std::int32_t serverCount = 0;
    std::int32_t languageCount = 0;
    std::int32_t resolutionCount = 0;
    std::int32_t stageServerCount = 0;
    std::string name;
    std::vector<std::string> languageList;
    std::vector<std::string> serverList;
    std::vector<std::string> stageServerList;
    std::vector<std::string> resolutionList;

    bool operator==(const GameOptionInfo&) const = default;
};
