// Where a window centred on a rectangle goes (WindowPlacement::CenteredOn): centred, and then on the
// screen's usable area - wholly where it fits, with its top-left corner on it where it does not.
// The main window is centred on the usable area itself; a dialog or box on the main window.
#include "ui/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <QSize>

namespace {

constexpr QSize kMain{1138, 700};
constexpr QSize kBox{392, 222};

struct PlacementCase {
    const char* what;
    QRect over;  // the rectangle centred on
    QSize size;  // the window's
    QRect area;  // the screen's usable area
    QPoint at;   // the window's top-left
};

TEST(WindowPlacement, CentresAndKeepsTheTopLeftCornerOnTheUsableArea)
{
    const QRect screen1400(0, 0, 1400, 900), screen1024x768(0, 0, 1024, 768), screen1024x600(0, 0, 1024, 600);
    const QRect scaled(0, 0, 960, 540);              // 1920 x 1080 at scale factor 2
    const QRect underPanel(0, 28, 1024, 740);        // 1024 x 768 with a 28 px panel on top
    const QRect secondScreen(1400, 0, 1024, 600);    // right of a 1400 x 900 screen
    const QRect leftScreen(-1024, -100, 1024, 768);  // left of and above the primary one
    const PlacementCase cases[] = {
        // The main window on the screen's usable area.
        {"main, 1400 x 900: centred", screen1400, kMain, screen1400, {131, 100}},
        {"main, 1024 x 768: left edge, centred in height", screen1024x768, kMain, screen1024x768, {0, 34}},
        {"main, 1024 x 600: the area's corner", screen1024x600, kMain, screen1024x600, {0, 0}},
        {"main, scale factor 2", scaled, kMain, scaled, {0, 0}},
        {"main, under a panel", underPanel, kMain, underPanel, {0, 48}},
        {"main, on a second screen", secondScreen, kMain, secondScreen, {1400, 0}},
        {"main, on a screen at negative coordinates", leftScreen, kMain, leftScreen, {-1024, -66}},
        {"main, wider and taller than 1024 x 600, from a 1 px panel",
         QRect(0, 1, 1024, 599),
         kMain,
         QRect(0, 1, 1024, 599),
         {0, 1}},
        // A box on the main window.
        {"box on the main window at the corner of 1024 x 600",
         QRect(0, 0, 1138, 700),
         kBox,
         screen1024x600,
         {373, 239}},
        {"box on a main window with odd sizes: halves round down",
         QRect(333, 21, 801, 603),
         QSize(392, 236),
         screen1400,
         {537, 204}},
        {"box on a main window dragged past the bottom right",
         QRect(700, 400, 1138, 700),
         kBox,
         screen1024x600,
         {632, 378}},
        {"box on a main window dragged past the top left", QRect(-900, -600, 1138, 700), kBox, screen1024x600, {0, 0}},
        {"box on a main window half on a second screen", QRect(1900, 300, 1138, 700), kBox, secondScreen, {2032, 378}},
        {"box taller than the area", QRect(0, 0, 1138, 700), QSize(392, 600), scaled, {373, 0}},
        {"no screen: centred as it is", QRect(-900, -600, 1138, 700), kBox, QRect(), {-527, -361}},
    };
    for (const PlacementCase& c : cases) {
        const QPoint at = WindowPlacement::CenteredOn(c.over, c.size, c.area);
        EXPECT_EQ(at, c.at) << c.what << ": at " << at.x() << "," << at.y();
        if (c.area.isEmpty())
            continue;
        EXPECT_TRUE(c.area.contains(at)) << c.what << ": the top-left corner is off the area";
        const QRect window(at, c.size);
        if (c.size.width() <= c.area.width() && c.size.height() <= c.area.height()) {
            EXPECT_TRUE(c.area.contains(window)) << c.what << ": a window that fits is not wholly on the area";
        }
    }
}

}  // namespace
