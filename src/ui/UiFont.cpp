/*
 * Registers the bundled font files and makes fonts of their family in pixel sizes.
 * LoadBundledFonts stores one family name for the process, and UiFontFamily falls back to the
 * application's font while that name is empty. Fonts made before loading keep the fallback family,
 * so loading comes first.
 */
#include "ui/UiFont.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>

#include <cmath>

namespace {

QString& Family()
{
    static QString family;
    return family;
}

}  // namespace

bool LoadBundledFonts(const QString& folder)
{
    // After a success, later calls return here whatever folder they name; after a failure, a new
    // call tries again.
    if (!Family().isEmpty())
        return true;
    const QString dir = folder.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/fonts") : folder;
    // Sorted by name, since the first file that yields a family decides the name; later files are
    // still registered.
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(dir + QLatin1Char('/') + file);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!families.isEmpty() && Family().isEmpty())
            Family() = families.front();
    }
    return !Family().isEmpty();
}

bool UseBundledFont(const QString& folder)
{
    if (!LoadBundledFonts(folder))
        return false;
    QApplication::setFont(MakePointFont(9, false));
    return true;
}

QString UiFontFamily()
{
    if (!Family().isEmpty())
        return Family();
    return QGuiApplication::font().family();
}

QFont MakeCellHeightFont(int cellHeight, int weight)
{
    QFont font(UiFontFamily());
    font.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
    // Start from the em size a typical face needs for that cell and shrink until the cell fits.
    int pixels = std::max(1, static_cast<int>(std::lround(cellHeight / 1.16)));
    font.setPixelSize(pixels);
    // A cellHeight of 16 starts at lround(13.79) = 14 pixels and shrinks while the font is higher
    // than 16, down to 1 at the least.
    while (pixels > 1 && QFontMetrics(font).height() > cellHeight) {
        font.setPixelSize(--pixels);
    }
    return font;
}

// Adding half the divisor rounds the result: 11 points give (1056 + 36) / 72 = 15.
int PointSizeToFontHeight(int points) { return (points * 96 + 36) / 72; }

QFont MakePointFont(int points, bool bold)
{
    QFont font(UiFontFamily());
    font.setPixelSize(std::max(1, PointSizeToFontHeight(points)));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}
