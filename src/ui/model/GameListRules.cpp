/*
 * Works without state: a size from PageSize feeds PageCount and VisibleRange, a count from
 * PageCount bounds ClampPage, and both percent functions end in RestoreProgressPercent.
 */
#include "ui/model/GameListRules.h"

#include "engine/install/GameRestoreWorker.h"

#include <algorithm>

namespace GameListRules {

std::int32_t PageSize(std::int32_t bottom)
{
    if (bottom <= kBaseListHeight)
        return kBasePageSize;
    // Only whole extra tiles count: 576 pixels still give 7, 577 give (577 - 525) / 52 + 7 = 8.
    return (bottom - kBaseListHeight) / kCollapsedTileHeight + kBasePageSize;
}

std::int32_t PageCount(std::int32_t tiles, std::int32_t pageSize)
{
    if (pageSize <= 0 || tiles <= 0)
        return 0;
    return (tiles + pageSize - 1) / pageSize;
}

std::int32_t ClampPage(std::int32_t page, std::int32_t pageCount)
{
    // The inner max keeps the upper bound from falling below 1, which std::clamp does not allow.
    return std::clamp(page, 1, std::max(pageCount, 1));
}

PageRange VisibleRange(std::int32_t page, std::int32_t pageSize, std::int32_t tiles)
{
    PageRange range;
    range.first = pageSize * std::max(page - 1, 0);
    // Page 3 of 15 tiles at 7 per page gives first 14 and last 15, one tile.
    range.last = std::min(range.first + pageSize, tiles);
    return range;
}

bool StartedMoreRecently(std::int64_t a, std::int64_t b) { return a > b; }

std::int32_t ProgressPercent(std::uint64_t done, std::uint64_t total)
{
    // One percent rule for every progress of the launcher (the restore dialog's too).
    return RestoreProgressPercent(done, total);
}

std::int32_t FileProgressPercent(std::int32_t done, std::int32_t total)
{
    // Negative counts must stop here: the casts below would turn them into huge unsigned values.
    if (total <= 0 || done <= 0)
        return 0;
    return ProgressPercent(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
}

bool TextRefreshDue(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point lastText,
                    std::int32_t percent)
{
    return percent == 0 || percent >= 100 || now - lastText > kTextPeriod;
}

}  // namespace GameListRules
