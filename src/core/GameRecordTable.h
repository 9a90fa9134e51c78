#pragma once
// GameRecordTable: the records of one Info file kept for the whole run and looked up by game index
// (the game catalog, the option definitions).
//
// Thread contract: Load and Replace on the UI thread (start-up) or a loader thread before the
// readers start; Find, Contains and Records from any thread, each returning copies under the lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/ScrambledString.h"
#include "platform/AtomicFile.h"

template <typename Record> class GameRecordTable {
public:
    using Parser = std::vector<Record> (*)(std::string_view bytes, std::uint16_t key, std::size_t maxUnits);

    // Replaces the records with those `parse` finds in `path`, read with the deployment's
    // scrambling constant and the record string limit. A missing or unreadable file, or one over
    // ReadWholeFile's default limit (an Info file is a few kilobytes), leaves the table empty.
    void Load(const std::string& path, Parser parse)
    {
        std::vector<Record> records;
        if (const auto bytes = platform::ReadWholeFile(path))
            records = parse(*bytes, ScrambleKey(), kRecordStringUnits);
        Replace(std::move(records));
    }

    void Replace(std::vector<Record> records)
    {
        std::lock_guard lock(mutex_);
        records_ = std::move(records);
    }

    // Copy of the first record with `gameIndex`; the empty record when none.
    Record Find(std::int32_t gameIndex) const
    {
        std::lock_guard lock(mutex_);
        for (const Record& r : records_) {
            if (r.gameIndex == gameIndex)
                return r;
        }
        return Record{};
    }

    bool Contains(std::int32_t gameIndex) const
    {
        std::lock_guard lock(mutex_);
        for (const Record& r : records_) {
            if (r.gameIndex == gameIndex)
                return true;
        }
        return false;
    }

    std::vector<Record> Records() const
    {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};
