#pragma once
// MainDlgLayout: the main window's geometry without any widget - the title-bar button positions,
// the panels' rectangles for a client size, and the hit test of the title strip and the resize
// borders of the frameless window. All values are client pixels.
//
// Thread contract: pure functions; any thread.
#include <QRect>
#include <QSize>

namespace MainDlgLayout {

inline constexpr QSize kInitialSize{1138, 700};
inline constexpr QSize kMinimumSize{800, 600};
inline constexpr int kTitleStripHeight = 40;  // double-click and drag area height
inline constexpr int kTitleButtonY = 12;
inline constexpr QRect kStageLabel{110, 12, 50, 22};
inline constexpr QRect kInitialBrowserHost{6, 70, 1134, 627};

// Sizes of the title-bar buttons' normal images.
struct TitleButtonSizes {
    QSize logo, exit, maximize, minimize, option;
};
struct TitleButtonRects {
    QRect logo, exit, maximize, minimize, option;
    int buttonsLeft = 0;  // x of the leftmost right-hand button (Option); the drag area ends 5 px before it
};
TitleButtonRects LayoutTitleButtons(int clientWidth, const TitleButtonSizes& sizes);

// The panels for a client size (cx, cy).
struct PanelRects {
    QRect browserHost;  // the browser's host area
    QRect browser;      // the browser inside the host (host coordinates)
    QRect gameList;
    QRect menuBar;
};
PanelRects LayoutPanels(int cx, int cy);

// What a point of the client area means for the frameless window.
enum class FrameHit {
    None,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    Left,
    Right,
    Top,
    Bottom,
};
// The resize border under (x, y) for a client of w x h; the first matching strip wins: the top
// corners, the bottom corners (10 x 10 each), the side edges, then the top and bottom edges (3 px
// each way of the border). None when the point is on none of them.
FrameHit HitTestBorder(int x, int y, int w, int h);

// A press here starts a window move: x from 5 up to 5 px before the buttons, y above 40.
bool InCaptionDragArea(int x, int y, int buttonsLeft);
// A double-click here maximises or restores: the whole width, y above 40.
bool InTitleStrip(int y);

}  // namespace MainDlgLayout
