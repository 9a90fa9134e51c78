#pragma once
// WindowPlacement: where a window centred on a rectangle (the main window, a screen's usable
// area) goes. It is centred there - each half by arithmetic shift, as the windows always placed
// themselves - and then kept on the usable area of the screen: a window that fits the area lies
// wholly on it; one larger than the area keeps its top-left corner on it, so the title strip, its
// drag and its buttons stay reachable. The window's size never changes. All values are logical
// (device-independent) pixels of the virtual desktop.
//
// Thread contract: CenteredOn is pure (any thread); the others ask QGuiApplication (UI thread).
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace WindowPlacement {

// Top-left of a window of `size` centred on `over`, kept on `area` as above; an empty `area` (no
// screen) keeps the centred place.
QPoint CenteredOn(const QRect& over, QSize size, const QRect& area);

// The usable area (available geometry) of the screen under `over`'s centre; off every screen, of
// the screen `over` overlaps most; else the primary screen's. Empty without a screen.
QRect UsableAreaFor(const QRect& over);

// Moves `window` (a top-level window, its size kept) centred on `over` and kept on the usable area
// of the screen under it.
void MoveCenteredOn(QWidget* window, const QRect& over);

// Moves `window` centred on the window `over` (its frame) as MoveCenteredOn does, or without one
// on the primary screen's usable area.
void MoveCenteredOnWindow(QWidget* window, const QWidget* over);

}  // namespace WindowPlacement
