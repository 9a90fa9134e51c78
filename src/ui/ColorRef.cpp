/*
 * Converts between packed colours and QColor: 0x2D2927 becomes red 0x27, green 0x29, blue 0x2D,
 * and back.
 */
#include "ui/ColorRef.h"

QColor ColorRefToQColor(ColorRef color)
{
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

ColorRef QColorToColorRef(const QColor& color) { return MakeColorRef(color.red(), color.green(), color.blue()); }
