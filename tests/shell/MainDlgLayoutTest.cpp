// The main window's geometry: title buttons, panels, title strip and resize borders.
#include <gtest/gtest.h>

#include "shell/MainDlgLayout.h"

namespace {

using namespace MainDlgLayout;

// Feeds the layout functions plain sizes and points and compares the results with worked-out
// rectangles and hits, without creating a window. The tests share no state and can run in any
// order. The left edge of the button group links two of them: LayoutTitleButtons returns it, and
// InCaptionDragArea takes such a value as the limit for dragging.
TEST(MainDlgLayoutTest, TitleButtonsStackFromTheRightEdge)
{
    const TitleButtonSizes sizes{QSize(80, 24), QSize(30, 20), QSize(28, 20), QSize(26, 20), QSize(24, 20)};
    const TitleButtonRects r = LayoutTitleButtons(1138, sizes);
    EXPECT_EQ(r.logo, QRect(20, 12, 80, 24));
    // The left edges come to 1098, 1060, 1024 and 990 from exit to option, which leaves 10 pixels
    // between neighbours and after exit.
    EXPECT_EQ(r.exit.topLeft(), QPoint(1138 - 30 - 10, 12));
    EXPECT_EQ(r.maximize.topLeft(), QPoint(1138 - 28 - 30 - 20, 12));
    EXPECT_EQ(r.minimize.topLeft(), QPoint(1138 - 26 - (30 + 28 + 30), 12));
    EXPECT_EQ(r.option.topLeft(), QPoint(1138 - 24 - (30 + 28 + 30) - 26 - 10, 12));
    EXPECT_EQ(r.buttonsLeft, r.option.x());
    // No two right-hand buttons overlap.
    EXPECT_LE(r.option.right(), r.minimize.left());
    EXPECT_LE(r.minimize.right(), r.maximize.left());
    EXPECT_LE(r.maximize.right(), r.exit.left());
}

TEST(MainDlgLayoutTest, PanelsFollowTheClientSize)
{
    const PanelRects p = LayoutPanels(1138, 700);
    EXPECT_EQ(p.browserHost, QRect(364, 71, 772, 627));
    EXPECT_EQ(p.browser, QRect(0, 0, 767, 625));
    EXPECT_EQ(p.gameList, QRect(3, 71, 360, 627));
    EXPECT_EQ(p.menuBar, QRect(3, 40, 1138, 30));
    const PanelRects small = LayoutPanels(kMinimumSize.width(), kMinimumSize.height());
    // The margins stay fixed: 1138 - 366 = 772 and 700 - 73 = 627 above, so 434 by 527 belongs to
    // a client area of 800 by 600.
    EXPECT_EQ(small.browserHost, QRect(364, 71, 434, 527));
}

TEST(MainDlgLayoutTest, BorderHitTestTakesTheFirstMatchingStrip)
{
    // Corners are 10 by 10 squares and win over the 3 pixel edge strips: (9, 9) is TopLeft, (10,
    // 10) is None. On the right, 997 still hits and 996 does not.
    const int w = 1000, h = 600;
    const struct {
        int x, y;
        FrameHit hit;
        // clang-format off
    } cases[] = {
        {0, 0, FrameHit::TopLeft},        {9, 9, FrameHit::TopLeft},
        {w - 1, 0, FrameHit::TopRight},   {w - 10, 9, FrameHit::TopRight},
        {0, h - 1, FrameHit::BottomLeft}, {w - 1, h - 1, FrameHit::BottomRight},
        {0, 300, FrameHit::Left},         {-2, 300, FrameHit::Left},
        {w - 1, 300, FrameHit::Right},    {w - 3, 300, FrameHit::Right},
        {500, 0, FrameHit::Top},          {500, 2, FrameHit::Top},
        {500, h - 1, FrameHit::Bottom},   {500, h - 3, FrameHit::Bottom},
        {3, 300, FrameHit::None},         {500, 3, FrameHit::None},
        {w - 4, 300, FrameHit::None},     {500, 300, FrameHit::None},
        {10, 10, FrameHit::None},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(HitTestBorder(c.x, c.y, w, h), c.hit) << c.x << "," << c.y;
}

TEST(MainDlgLayoutTest, DragAreaEndsBeforeTheButtonsAndDoubleClickCoversTheStrip)
{
    // Dragging works from x = 5 up to 894, which is buttonsLeft - 6, and for y from 0 to 39.
    const int buttonsLeft = 900;
    EXPECT_TRUE(InCaptionDragArea(5, 0, buttonsLeft));
    EXPECT_TRUE(InCaptionDragArea(894, 39, buttonsLeft));
    EXPECT_FALSE(InCaptionDragArea(4, 10, buttonsLeft));
    EXPECT_FALSE(InCaptionDragArea(895, 10, buttonsLeft));  // on the way to the buttons
    EXPECT_FALSE(InCaptionDragArea(950, 10, buttonsLeft));  // on a button
    EXPECT_FALSE(InCaptionDragArea(100, 40, buttonsLeft));  // below the strip
    // Takes no x, so the strip includes the columns of the buttons.
    EXPECT_TRUE(InTitleStrip(0));
    EXPECT_TRUE(InTitleStrip(39));
    EXPECT_FALSE(InTitleStrip(40));
}

}  // namespace
