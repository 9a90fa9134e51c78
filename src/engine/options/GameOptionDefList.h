#pragma once
// GameOptionDefList: the per-game option definitions of "Info/gl_gameoption.inf", loaded once at
// start-up (after the game catalog) and looked up by game index for the whole run.
//
// File layout (little-endian, scrambled strings of core/ScrambledString.h): int32 record count,
// then per record: int32 gameIndex, string name, then four lists in this order, each an int32
// count followed by that many strings: servers, stage servers, languages, resolutions. A count of
// 0 or less reads no strings.
//
// A short or malformed file keeps the complete records read before the fault: a list count larger
// than the bytes left could hold, or a string running past the end, ends the reading and drops the
// record it belongs to. Missing records are not added as empty ones.
//
// Thread contract: Load runs on the UI thread before any reader exists; Find, Contains and
// GetRecords may then be called from any thread and return copies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/GameRecordTable.h"
#include "engine/options/GameOptionInfo.h"

class GameOptionDefList {
public:
    // The process-wide list, created empty on first use.
    static GameOptionDefList& GetInstance();

    GameOptionDefList() = default;

    // Replaces the records with those of `path`; a missing or unreadable file leaves the list empty.
    void Load(const std::string& path);
    // Copy of the first record with `gameIndex`; the empty record (game index 0) when none.
    GameOptionInfo Find(std::int32_t gameIndex) const;
    bool Contains(std::int32_t gameIndex) const;
    std::vector<GameOptionInfo> GetRecords() const;

    // Record parsing and writing, shared with the data tool. Parse keeps the complete records of
    // `bytes`, strings cut at `maxUnits` UTF-16 units. Serialize stores each list's count as the
    // number of its entries, or the record's count when the list is empty and that count is
    // negative, so Parse of a well-formed file followed by Serialize gives back the same bytes.
    static std::vector<GameOptionInfo> Parse(std::string_view bytes, std::uint16_t key, std::size_t maxUnits);
    static std::string Serialize(const std::vector<GameOptionInfo>& records, std::uint16_t key);

private:
    GameRecordTable<GameOptionInfo> records_;
};
