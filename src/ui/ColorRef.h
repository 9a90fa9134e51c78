#pragma once
// Colours of the skinned windows are COLORREF values: 0x00BBGGRR (red in the low byte).
// 0xFF000000 in a colour setting means "the system colour of that role" (see the progress bar).
#include <QColor>

#include <cstdint>

using ColorRef = std::uint32_t;

inline constexpr ColorRef kSystemColor = 0xFF000000;

constexpr ColorRef MakeColorRef(int red, int green, int blue)
{
    return static_cast<ColorRef>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}

// The opaque colour of the low three bytes; the high byte is ignored.
QColor ColorRefToQColor(ColorRef color);
ColorRef QColorToColorRef(const QColor& color);
