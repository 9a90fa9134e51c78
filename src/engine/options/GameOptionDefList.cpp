/*
 * Turns the option definition file into records and back, and answers lookups by game index. Load
 * hands Parse to the record table, which then serves Find, Contains and GetRecords. Parse and
 * Serialize walk the fields in the same order, with ReadList and AppendList as counterparts for
 * the four lists, so a field added to one must be added at the same place in the other.
 */
#include "engine/options/GameOptionDefList.h"

#include "core/ScrambledString.h"

namespace {

// Smallest stored string: its int32 count.
constexpr std::size_t kMinStringBytes = 4;

// Reads one list: its count into `count`, then that many strings. False when the count is missing,
// the remaining bytes cannot hold that many strings, or a string is cut.
bool ReadList(InfReader& in, std::int32_t& count, std::vector<std::string>& list, std::size_t maxUnits)
{
    if (!in.ReadInt32(count))
        return false;
    // The count is left as read, so a negative one survives in the record and AppendList can write
    // it back.
    if (count <= 0)
        return true;
    // This runs before the reserve, so a damaged count cannot request a huge allocation: 1000000
    // entries need at least 4000000 bytes and fail when 40 remain. The 64-bit product cannot
    // overflow.
    if (static_cast<std::uint64_t>(count) * kMinStringBytes > in.Remaining())
        return false;
    list.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::string entry;
        if (!in.ReadScrambledString(entry, maxUnits))
            return false;
        list.push_back(std::move(entry));
    }
    return true;
}

void AppendList(std::string& out, std::int32_t count, const std::vector<std::string>& list, std::uint16_t key)
{
    // Entries outrank the stored count: two entries with a count of 5 write 2, an empty list with
    // -1 writes -1, and an empty list with 5 writes 0.
    AppendInt32(out, list.empty() && count < 0 ? count : static_cast<std::int32_t>(list.size()));
    for (const std::string& entry : list)
        AppendScrambledString(out, entry, key);
}

}  // namespace

GameOptionDefList& GameOptionDefList::GetInstance()
{
    static GameOptionDefList instance;
    return instance;
}

std::vector<GameOptionInfo> GameOptionDefList::Parse(std::string_view bytes, std::uint16_t key, std::size_t maxUnits)
{
    return ParseInfRecords<GameOptionInfo>(bytes, key, [maxUnits](InfReader& in, GameOptionInfo& r) {
        return in.ReadInt32(r.gameIndex) && in.ReadScrambledString(r.name, maxUnits) &&
               ReadList(in, r.serverCount, r.serverList, maxUnits) &&
               ReadList(in, r.stageServerCount, r.stageServerList, maxUnits) &&
               ReadList(in, r.languageCount, r.languageList, maxUnits) &&
               ReadList(in, r.resolutionCount, r.resolutionList, maxUnits);
    });
}

std::string GameOptionDefList::Serialize(const std::vector<GameOptionInfo>& records, std::uint16_t key)
{
    return SerializeInfRecords(records, [key](std::string& out, const GameOptionInfo& r) {
        AppendInt32(out, r.gameIndex);
        AppendScrambledString(out, r.name, key);
        AppendList(out, r.serverCount, r.serverList, key);
        AppendList(out, r.stageServerCount, r.stageServerList, key);
        AppendList(out, r.languageCount, r.languageList, key);
        AppendList(out, r.resolutionCount, r.resolutionList, key);
    });
}

void GameOptionDefList::Load(const std::string& path) { records_.Load(path, &Parse); }

GameOptionInfo GameOptionDefList::Find(std::int32_t gameIndex) const { return records_.Find(gameIndex); }

bool GameOptionDefList::Contains(std::int32_t gameIndex) const { return records_.Contains(gameIndex); }

std::vector<GameOptionInfo> GameOptionDefList::GetRecords() const { return records_.Records(); }
