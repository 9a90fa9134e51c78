/*
 * Keeps the numbers of a progress bar: range, position, step and marquee motion. DeltaPos, StepIt
 * and MarqueeTick work out a target and leave the clamping to SetPos. A change of range does not
 * touch position, which is clamped again only at the next SetPos.
 */
#include "ui/TextProgress.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

int ProgressPercent(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return 0;
    if (done >= total)
        return 100;
    // Multiplied in 128 bits, as done * 100 can exceed 64. The division rounds down: 999 of 1000
    // gives 99.
    return static_cast<int>(static_cast<unsigned __int128>(done) * 100 / total);
}

std::uint32_t TextProgressState::PackedRange() const
{
    // Only the low 16 bits of each bound are kept: lower -1 and upper 100 pack to 0x0064FFFF.
    return (static_cast<std::uint32_t>(upper) << 16) | (static_cast<std::uint32_t>(lower) & 0xFFFF);
}

std::uint32_t TextProgressState::SetRange(std::uint32_t packed)
{
    const std::uint32_t old = PackedRange();
    lower = static_cast<std::int16_t>(packed & 0xFFFF);
    upper = static_cast<std::int16_t>(packed >> 16);
    return old;
}

std::uint32_t TextProgressState::SetRange32(std::int32_t newLower, std::int32_t newUpper)
{
    const std::uint32_t old = PackedRange();
    lower = newLower;
    upper = newUpper;
    return old;
}

std::int32_t TextProgressState::UpperLimit() const
{
    if (!marquee)
        return upper;
    // With marqueeSize 1 and upper 100 this is 10100.5 / 100 = 101.005, cut to 101.
    return static_cast<std::int32_t>(((marqueeSize + 100.0) * upper + 0.5) / 100.0);
}

std::int32_t TextProgressState::SetPos(std::int32_t newPosition)
{
    const std::int32_t old = position;
    if (newPosition < lower)
        newPosition = lower;
    const std::int32_t limit = UpperLimit();
    if (newPosition > limit)
        newPosition = limit;
    position = newPosition;
    return old;
}

std::int32_t TextProgressState::DeltaPos(std::int32_t delta)
{
    // Summed in 64 bits, so a large delta saturates instead of overflowing.
    const std::int64_t sum = static_cast<std::int64_t>(position) + delta;
    return SetPos(static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX)));
}

std::int32_t TextProgressState::SetStep(std::int32_t newStep)
{
    const std::int32_t old = step;
    step = newStep;
    return old;
}

std::int32_t TextProgressState::StepIt()
{
    std::int64_t n = static_cast<std::int64_t>(position) + step;
    // The overshoot carries on from the other end. In 0..100, position 95 with step 10 gives 105
    // and lands on 5; position 5 with step -10 gives -5 and lands on 95.
    if (n < lower)
        n = upper - std::llabs(lower - n);
    else if (n > upper)
        n = lower + std::llabs(n - upper);
    return SetPos(static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX)));
}

void TextProgressState::MarqueeTick(int& direction)
{
    const std::int32_t p = position;
    const std::int32_t end = static_cast<std::int32_t>(((marqueeSize + 100.0) * upper + 0.5) / 100.0);
    // The tick that finds the end already moves back: at 101 with an end of 101, the next position
    // is 100.
    if (direction == 1 && p >= end)
        direction = -1;
    else if (direction == -1 && p <= lower)
        direction = 1;
    SetPos(p + direction);
}

double TextProgressState::Fraction() const
{
    if (upper <= lower)
        return 0.0;
    return static_cast<double>(static_cast<std::int64_t>(position) - lower) /
           static_cast<double>(static_cast<std::int64_t>(upper) - lower);
}
