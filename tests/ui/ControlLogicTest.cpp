// The Qt-free logic of the skinned controls: the image button's press / move / release protocol,
// the progress arithmetic and the COLORREF conversion.
#include "ui/ColorRef.h"
#include "ui/ImageButtonState.h"
#include "ui/TextProgress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// One event on a 100 x 30 button: 'D' down, 'M' move, 'L' leave, 'U' up, at (x, y).
struct Event {
    char kind;
    int x = 0;
    int y = 0;
};

struct ButtonCase {
    const char* name;
    std::vector<Event> events;
    int state;          // after the last event
    int previousState;  // after the last event
    bool repaint;       // answer of the last move ('M' only)
    bool click;         // answer of the last release ('U' only)
};

TEST(ImageButtonState, PressMoveReleaseProtocol)
{
    // The edges count as inside: on the 100 x 30 button a release at (100, 30) clicks, one at x =
    // 101 or x = -1 does not. A click also needs state 2 at the release. Leaving while pressed
    // gives state 1 and the next move, inside or outside, gives 2 again, which is why the row that
    // comes back in needs its extra move before it clicks.
    const ButtonCase cases[] = {
        {"hover inside", {{'M', 10, 10}}, 1, 0, true, false},
        {"move outside without press", {{'M', 10, 10}, {'M', 150, 10}}, 0, 1, true, false},
        {"press and release inside clicks", {{'M', 10, 10}, {'D'}, {'U', 10, 10}}, 0, 2, false, true},
        {"release on the right and bottom edge still inside", {{'D'}, {'U', 100, 30}}, 0, 2, false, true},
        {"release just past the edge", {{'D'}, {'U', 101, 30}}, 0, 2, false, false},
        {"release at a negative coordinate", {{'D'}, {'U', -1, 5}}, 0, 2, false, false},
        {"pressed, move inside: nothing", {{'D'}, {'M', 50, 10}}, 2, 0, false, false},
        {"pressed, move outside: hover look", {{'D'}, {'M', 150, 10}}, 1, 2, true, false},
        // The next move after leaving while pressed turns back to pressed without a repaint.
        {"pressed, out, move again", {{'D'}, {'M', 150, 10}, {'M', 160, 10}}, 2, 1, false, false},
        {"pressed, out and back in, release clicks",
         {{'D'}, {'M', 150, 10}, {'M', 50, 10}, {'U', 50, 10}},
         0,
         2,
         false,
         true},
        // Released while the hover look shows (state 1): no click even inside.
        {"release right after leaving while pressed", {{'D'}, {'M', 150, 10}, {'U', 50, 10}}, 0, 1, false, false},
        {"press, move out, release outside",
         {{'D'}, {'M', 150, 10}, {'M', 160, 10}, {'U', 160, 10}},
         0,
         2,
         false,
         false},
        {"leave resets", {{'M', 10, 10}, {'L'}}, 0, 1, false, false},
        {"release without press", {{'M', 10, 10}, {'U', 10, 10}}, 0, 1, false, false},
    };
    for (const ButtonCase& c : cases) {
        ImageButtonState button;
        bool repaint = false;
        bool click = false;
        for (const Event& e : c.events) {
            // Both answers start over with each event, so the checks see only the last one's. In
            // "leave resets" the hover move answers true, and without this line that would still
            // stand after the leave, where false is expected.
            repaint = false;
            click = false;
            switch (e.kind) {
            case 'D': button.LButtonDown(); break;
            case 'M': repaint = button.MouseMove(e.x, e.y, 100, 30); break;
            case 'L': button.MouseLeave(); break;
            case 'U': click = button.LButtonUp(e.x, e.y, 100, 30); break;
            }
        }
        EXPECT_EQ(button.state, c.state) << c.name;
        EXPECT_EQ(button.previousState, c.previousState) << c.name;
        EXPECT_EQ(repaint, c.repaint) << c.name;
        EXPECT_EQ(click, c.click) << c.name;
    }
}

TEST(ProgressPercent, SixtyFourBitClampedAndZeroForEmptyTotal)
{
    // An odd number, so kMax / 2 is just under half and the percentage rounds down to 49, not 50;
    // kMax - 1 gives 99 in the same way.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t done, total;
        int percent;
    } const cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {0, 100, 0},
        {50, 100, 50},
        {99, 100, 99},
        {100, 100, 100},
        {150, 100, 100},
        // Beyond 32 bits and where done * 100 overflows 64 bits.
        {3ull << 32, 6ull << 32, 50},
        {kMax / 2, kMax, 49},
        {kMax - 1, kMax, 99},
        {kMax, kMax, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(TextProgressState, RangePositionStepAndMarquee)
{
    // The packed form holds the lower bound in the low 16 bits and the upper in the high 16:
    // 0x00C8000A is 10..200 (0xC8 = 200). Both setters return the range they replace.
    TextProgressState bar;
    // Old range 0..100 comes back packed; 0x00640000 is 0..100 again.
    EXPECT_EQ(bar.SetRange(0x00C8000Au), 0x00640000u);
    EXPECT_EQ(bar.lower, 10);
    EXPECT_EQ(bar.upper, 200);
    EXPECT_EQ(bar.SetRange(0x00640000u), 0x00C8000Au);
    EXPECT_EQ(bar.SetRange32(-5, 50), 0x00640000u);
    // Packing keeps only the low 16 bits of -5, 0x10000 - 5 = 0xFFFB, and its sign must not spill
    // into the upper bound 50.
    EXPECT_EQ(bar.PackedRange(), (50u << 16) | 0xFFFBu);

    // The rows run on the default range 0..100, and each call returns the position it replaces. A
    // marquee may run past upper by its block size (100 + 10 = 110). A step that leaves the range
    // carries its overshoot to the other end: 95 + 10 = 105 becomes 5, 3 - 10 = -7 becomes 93.
    // SetPos and DeltaPos clamp instead, and 95 plus the largest 32-bit value must give 100
    // without wrapping to a negative sum first.
    struct Case {
        const char* name;
        bool marquee;
        std::int32_t marqueeSize, start, step;
        char op;  // 'S' SetPos(arg), 'D' DeltaPos(arg), 'I' StepIt
        std::int32_t arg;
        std::int32_t position, returned;
    } const cases[] = {
        {"set inside", false, 1, 0, 10, 'S', 40, 40, 0},
        {"set below lower", false, 1, 30, 10, 'S', -7, 0, 30},
        {"set above upper", false, 1, 30, 10, 'S', 200, 100, 30},
        {"marquee widens the limit", true, 1, 0, 10, 'S', 200, 101, 0},
        {"marquee size 10", true, 10, 0, 10, 'S', 200, 110, 0},
        {"delta", false, 1, 95, 10, 'D', 3, 98, 95},
        {"delta clamps", false, 1, 95, 10, 'D', 30, 100, 95},
        {"delta without overflow", false, 1, 95, 10, 'D', std::numeric_limits<std::int32_t>::max(), 100, 95},
        {"step", false, 1, 20, 10, 'I', 0, 30, 20},
        {"step wraps past upper", false, 1, 95, 10, 'I', 0, 5, 95},
        {"negative step wraps below lower", false, 1, 3, -10, 'I', 0, 93, 3},
    };
    for (const Case& c : cases) {
        TextProgressState s;
        s.marquee = c.marquee;
        s.marqueeSize = c.marqueeSize;
        s.position = c.start;
        s.step = c.step;
        const std::int32_t returned = c.op == 'S' ? s.SetPos(c.arg) : c.op == 'D' ? s.DeltaPos(c.arg) : s.StepIt();
        EXPECT_EQ(s.position, c.position) << c.name;
        EXPECT_EQ(returned, c.returned) << c.name;
    }
}

TEST(TextProgressState, MarqueeBarsShareTheirDirection)
{
    TextProgressState a;
    TextProgressState b;
    a.marquee = b.marquee = true;
    a.position = 101;  // at its end (marquee size 1 on 0..100)
    b.position = 40;
    // The direction belongs to the caller and goes in by reference, so one bar's turn at its end
    // also turns the others ticked with the same variable. The turn takes effect within the tick:
    // from 101 the bar goes to 100, and later from 0 to 1.
    int direction = 1;
    a.MarqueeTick(direction);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(a.position, 100);
    b.MarqueeTick(direction);
    EXPECT_EQ(b.position, 39) << "the other bar turned too";
    a.position = 0;
    a.MarqueeTick(direction);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(a.position, 1);
}

TEST(TextProgressState, FractionOfEmptyRangeIsZero)
{
    TextProgressState s;
    // Lower equals upper, so (position - lower) / (upper - lower) would be 0 / 0, NaN in floating
    // point; 0.0 is expected instead.
    s.SetRange32(5, 5);
    s.position = 5;
    EXPECT_EQ(s.Fraction(), 0.0);
    s.SetRange32(0, 200);
    s.position = 50;
    EXPECT_DOUBLE_EQ(s.Fraction(), 0.25);
}

TEST(ColorRef, LowByteIsRed)
{
    // From the high byte down the colour reads blue, green, red: 0xD57A57 is red 0x57, green 0x7A,
    // blue 0xD5. The top byte is no alpha: 0xFF000000 turns into opaque black and comes back as 0,
    // hence the mask in the last check.
    struct Case {
        ColorRef color;
        int r, g, b;
        // clang-format off
    } const cases[] = {
        {0x0000FF, 255, 0, 0},       {0xD57A57, 0x57, 0x7A, 0xD5}, {0x262524, 36, 37, 38},
        {0xFF000000, 0, 0, 0},       {0xFFFFFF, 255, 255, 255},    {0x1F98F1, 0xF1, 0x98, 0x1F},
    };
    // clang-format on
    for (const Case& c : cases) {
        const QColor q = ColorRefToQColor(c.color);
        EXPECT_EQ(q.red(), c.r) << std::hex << c.color;
        EXPECT_EQ(q.green(), c.g) << std::hex << c.color;
        EXPECT_EQ(q.blue(), c.b) << std::hex << c.color;
        EXPECT_EQ(q.alpha(), 255) << std::hex << c.color;
        EXPECT_EQ(QColorToColorRef(q), c.color & 0xFFFFFF);
    }
    static_assert(MakeColorRef(36, 37, 38) == 0x262524);
}

}  // namespace
