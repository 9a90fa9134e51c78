#pragma once
// The arithmetic of the text progress bar, without Qt: range, position, step and marquee, with the
// answers of the progress-bar operations (old values, packed ranges). CTextProgressCtrl draws it.
#include <cstdint>

// Percent of `done` of `total` bytes: 64-bit arithmetic, 0 when total is 0, clamped to 0..100.
int ProgressPercent(std::uint64_t done, std::uint64_t total);

struct TextProgressState {
    std::int32_t position = 0;
    std::int32_t step = 10;
    std::int32_t lower = 0;
    std::int32_t upper = 100;
    std::int32_t marqueeSize = 1;  // block size in percent; widens the position range in marquee mode
    bool marquee = false;

    // (upper << 16) | (lower & 0xFFFF) of the range before the change.
    std::uint32_t PackedRange() const;
    // Range from a packed value: low word lower, high word upper. Returns the old packed range.
    std::uint32_t SetRange(std::uint32_t packed);
    std::uint32_t SetRange32(std::int32_t newLower, std::int32_t newUpper);
    // The highest position: upper, or in marquee mode int(((marqueeSize + 100) * upper + 0.5) / 100).
    std::int32_t UpperLimit() const;
    // Clamped to lower .. UpperLimit(); returns the old position.
    std::int32_t SetPos(std::int32_t newPosition);
    std::int32_t DeltaPos(std::int32_t delta);
    std::int32_t SetStep(std::int32_t newStep);
    // position + step, wrapped around the range, then SetPos; returns the old position.
    std::int32_t StepIt();
    // One marquee tick; `direction` is shared by every bar of the process (+1 or -1).
    void MarqueeTick(int& direction);
    // (position - lower) / (upper - lower); 0 for an empty or inverted range.
    double Fraction() const;
};
