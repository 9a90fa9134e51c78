/*
 * Centres one rectangle on another and clamps the result per axis to a screen's usable area. The
 * window movers look up that area from the target rectangle, compute the corner and call move
 * once, so a window needs its final size beforehand.
 */
#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace WindowPlacement {

namespace {

// Start of a span of `length` centred on the span [start, start + extent), then moved onto
// [areaStart, areaStart + areaExtent): wholly inside when it fits, else at areaStart.
int Place(int start, int extent, int length, int areaStart, int areaExtent)
{
    const int centred = start + (extent >> 1) - (length >> 1);
    // The outer max wins when the window does not fit. With start 0, extent 800, length 1000 and
    // an area of 0 to 800, centred is -100, min gives -200 and max brings it back to 0.
    return std::max(areaStart, std::min(centred, areaStart + areaExtent - length));
}

}  // namespace

QPoint CenteredOn(const QRect& over, QSize size, const QRect& area)
{
    if (area.isEmpty())
        return {over.left() + (over.width() >> 1) - (size.width() >> 1),
                over.top() + (over.height() >> 1) - (size.height() >> 1)};
    return {Place(over.left(), over.width(), size.width(), area.left(), area.width()),
            Place(over.top(), over.height(), size.height(), area.top(), area.height())};
}

QRect UsableAreaFor(const QRect& over)
{
    const QScreen* screen = QGuiApplication::screenAt(over.center());
    if (screen == nullptr) {
        long long most = 0;
        for (const QScreen* s : QGuiApplication::screens()) {
            // Disjoint rectangles intersect to a null QRect with zero width and height, so they
            // never beat `most`; on a tie the earlier screen stays.
            const QRect common = s->geometry().intersected(over);
            const long long overlap = static_cast<long long>(common.width()) * common.height();
            if (overlap > most) {
                most = overlap;
                screen = s;
            }
        }
    }
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void MoveCenteredOn(QWidget* window, const QRect& over)
{
    window->move(CenteredOn(over, window->size(), UsableAreaFor(over)));
}

void MoveCenteredOnWindow(QWidget* window, const QWidget* over)
{
    if (over != nullptr)
        MoveCenteredOn(window, over->frameGeometry());
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        MoveCenteredOn(window, screen->availableGeometry());
}

}  // namespace WindowPlacement
