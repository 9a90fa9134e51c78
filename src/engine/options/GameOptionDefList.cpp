#include "engine/options/GameOptionDefList.h"

#include "core/ScrambledString.h"
#include "platform/AtomicFile.h"

namespace {

// The file is a few kilobytes; anything larger than this is not an option definition file.
constexpr std::uint64_t kDefinitionFileLimit = 64ull * 1024 * 1024;
// Smallest stored string: its int32 count.
constexpr std::size_t kMinStringBytes = 4;

// Reads one list: its count into `count`, then that many strings. False when the count is missing,
// the remaining bytes cannot hold that many strings, or a string is cut.
bool ReadList(InfReader& in, std::int32_t& count, std::vector<std::string>& list, std::size_t maxUnits)
{
    if (!in.ReadInt32(count))
        return false;
    if (count <= 0)
        return true;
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
    std::vector<GameOptionInfo> records;
    InfReader in(bytes, key);
    std::int32_t count = 0;
    if (!in.ReadInt32(count))
        return records;
    for (std::int32_t i = 0; i < count; ++i) {
        GameOptionInfo r;
        const bool ok = in.ReadInt32(r.gameIndex) && in.ReadScrambledString(r.name, maxUnits) &&
                        ReadList(in, r.serverCount, r.serverList, maxUnits) &&
                        ReadList(in, r.stageServerCount, r.stageServerList, maxUnits) &&
                        ReadList(in, r.languageCount, r.languageList, maxUnits) &&
                        ReadList(in, r.resolutionCount, r.resolutionList, maxUnits);
        if (!ok)
            break;
        records.push_back(std::move(r));
    }
    return records;
}

std::string GameOptionDefList::Serialize(const std::vector<GameOptionInfo>& records, std::uint16_t key)
{
    std::string out;
    AppendInt32(out, static_cast<std::int32_t>(records.size()));
    for (const GameOptionInfo& r : records) {
        AppendInt32(out, r.gameIndex);
        AppendScrambledString(out, r.name, key);
        AppendList(out, r.serverCount, r.serverList, key);
        AppendList(out, r.stageServerCount, r.stageServerList, key);
        AppendList(out, r.languageCount, r.languageList, key);
        AppendList(out, r.resolutionCount, r.resolutionList, key);
    }
    return out;
}

void GameOptionDefList::Load(const std::string& path)
{
    std::vector<GameOptionInfo> records;
    if (const auto bytes = platform::ReadWholeFile(path, kDefinitionFileLimit))
        records = Parse(*bytes, ScrambleKey(), kRecordStringUnits);
    std::lock_guard lock(mutex_);
    records_ = std::move(records);
}

GameOptionInfo GameOptionDefList::Find(std::int32_t gameIndex) const
{
    std::lock_guard lock(mutex_);
    for (const GameOptionInfo& r : records_) {
        if (r.gameIndex == gameIndex)
            return r;
    }
    return GameOptionInfo{};
}

bool GameOptionDefList::Contains(std::int32_t gameIndex) const
{
    std::lock_guard lock(mutex_);
    for (const GameOptionInfo& r : records_) {
        if (r.gameIndex == gameIndex)
            return true;
    }
    return false;
}

std::vector<GameOptionInfo> GameOptionDefList::GetRecords() const
{
    std::lock_guard lock(mutex_);
    return records_;
}
