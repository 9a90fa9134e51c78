#pragma once
// The game list's arithmetic, free of windows: paging, the tiles' sort order, progress percent and
// the throttle of progress texts.
//
// Thread contract: pure functions; any thread.
#include <chrono>
#include <cstdint>

namespace GameListRules {

// Height of one collapsed tile in pixels; a panel up to kBaseListHeight shows kBasePageSize tiles.
inline constexpr std::int32_t kCollapsedTileHeight = 52;
inline constexpr std::int32_t kBaseListHeight = 525;
inline constexpr std::int32_t kBasePageSize = 7;

// Tiles per page for a panel whose client area is `bottom` pixels high (7 up to 525, then one
// more per 52 pixels).
std::int32_t PageSize(std::int32_t bottom);
// Pages for `tiles` tiles (rounded up); 0 without tiles.
std::int32_t PageCount(std::int32_t tiles, std::int32_t pageSize);
// The current page kept within 1..pageCount (1 when there is no page), so removing tiles never
// leaves the list on a page past the end.
std::int32_t ClampPage(std::int32_t page, std::int32_t pageCount);

// Tiles of the page in sorted order: positions first < n <= last (1-based n) are shown.
struct PageRange {
    std::int32_t first = 0;
    std::int32_t last = 0;
};
PageRange VisibleRange(std::int32_t page, std::int32_t pageSize, std::int32_t tiles);

// Sort order of the tiles: the greater last start time (seconds since 1970) first.
bool StartedMoreRecently(std::int64_t a, std::int64_t b);

// done * 100 / total in 64-bit integers, 0 when total is 0, kept within 0..100.
std::int32_t ProgressPercent(std::uint64_t done, std::uint64_t total);
// The same for the patch worker's signed file counts; 0 when total <= 0.
std::int32_t FileProgressPercent(std::int32_t done, std::int32_t total);

// Whether a tile rebuilds its progress texts now: more than kTextPeriod after the last rebuild,
// or at exactly 0 % or at 100 %.
inline constexpr std::chrono::milliseconds kTextPeriod{300};
bool TextRefreshDue(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point lastText,
                    std::int32_t percent);

}  // namespace GameListRules
