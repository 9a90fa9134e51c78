#pragma once
// Fonts of the skinned windows. Every face name the windows ask for ("Tahoma") is drawn with the
// font bundled in the program folder ("fonts/"), so layouts look the same on every machine. Sizes
// are pixels at a fixed 96 dots per inch for the same reason.
#include <QFont>
#include <QString>

// Registers the .ttf files of `folder` (empty: "fonts" beside the executable) once; false when
// none could be loaded (Qt's default font is then used).
bool LoadBundledFonts(const QString& folder = {});
// LoadBundledFonts, then the bundled face (9 points) as the application's default font, so plain
// Qt widgets (edits, combo boxes, menus) look the same everywhere too. Call after QApplication.
bool UseBundledFont(const QString& folder = {});
// The family of the bundled font (or the application's default family).
QString UiFontFamily();

// A font whose cell (ascent + descent) is `cellHeight` pixels (a positive font height in the
// windows' layouts); weight 700 for bold captions, 400 otherwise.
QFont MakeCellHeightFont(int cellHeight, int weight = 700);
// The character height in pixels of a font of `points` points: points * 96 / 72, rounded.
int PointSizeToFontHeight(int points);
// A font of `points` points (character height from PointSizeToFontHeight), bold or not.
QFont MakePointFont(int points, bool bold);
