/*
 * Computes window geometry from the sizes passed in and keeps no state. The buttonsLeft value from
 * LayoutTitleButtons is meant to be handed to InCaptionDragArea, so the drag area follows the
 * buttons when the width changes.
 */
#include "shell/MainDlgLayout.h"

#include <algorithm>

namespace MainDlgLayout {

namespace {

// Half-open like the window system's rectangles: left <= x < right, top <= y < bottom.
bool In(int x, int y, int left, int top, int right, int bottom)
{
    return x >= left && x < right && y >= top && y < bottom;
}

}  // namespace

TitleButtonRects LayoutTitleButtons(int w, const TitleButtonSizes& s)
{
    // The right-hand buttons are placed from the right edge inwards, 10 px apart. With w 1138 and
    // buttons 20 wide, exit is at 1108, maximize 1078, minimize 1048 and option 1018.
    TitleButtonRects r;
    const int y = kTitleButtonY;
    r.logo = QRect(QPoint(20, y), s.logo);
    r.exit = QRect(QPoint(w - s.exit.width() - 10, y), s.exit);
    r.maximize = QRect(QPoint(w - s.maximize.width() - s.exit.width() - 20, y), s.maximize);
    r.minimize = QRect(QPoint(w - s.minimize.width() - (s.exit.width() + s.maximize.width() + 30), y), s.minimize);
    const int optionX = w - s.option.width() - (s.exit.width() + s.maximize.width() + 30) - s.minimize.width() - 10;
    r.option = QRect(QPoint(optionX, y), s.option);
    r.buttonsLeft = optionX;
    return r;
}

PanelRects LayoutPanels(int cx, int cy)
{
    // Sizes are not clamped: a cx below 371 gives the browser a negative width. At 800 x 600 it
    // gets 429 x 525.
    PanelRects p;
    p.browserHost = QRect(364, 71, cx - 366, cy - 73);
    p.browser = QRect(0, 0, cx - 371, cy - 75);
    p.gameList = QRect(3, 71, 360, cy - 73);
    p.menuBar = QRect(3, 40, cx, 30);
    return p;
}

FrameHit HitTestBorder(int x, int y, int w, int h)
{
    // Corners go first because the edge strips overlap them.
    if (In(x, y, 0, 0, 10, 10) || In(x, y, w - 10, 0, w, 10))
        return x <= 10 ? FrameHit::TopLeft : FrameHit::TopRight;
    if (In(x, y, 0, h - 10, 10, h) || In(x, y, w - 10, h - 10, w, h))
        return x <= 10 ? FrameHit::BottomLeft : FrameHit::BottomRight;
    const int sideBottom = std::max(h - 3, 1);
    if (In(x, y, -3, 3, 3, sideBottom))
        return FrameHit::Left;
    if (In(x, y, std::max(w - 3, 1), 3, w + 3, sideBottom))
        return FrameHit::Right;
    if (In(x, y, -3, 0, w - 3, 3))
        return FrameHit::Top;
    if (In(x, y, -3, h - 3, w - 3, h + 3))
        return FrameHit::Bottom;
    return FrameHit::None;
}

// This overlaps the top resize strip (y 0 to 2), so the order in which a caller asks matters.
bool InCaptionDragArea(int x, int y, int buttonsLeft) { return In(x, y, 5, 0, buttonsLeft - 5, kTitleStripHeight); }

bool InTitleStrip(int y) { return y >= 0 && y < kTitleStripHeight; }

}  // namespace MainDlgLayout
