// The skinned windows under the player's hand (offscreen, input events through the window system's
// path): what a press, a tap and a drag on a dialog's body do, how the keyboard reaches and works
// the image controls, and whether every skin image shows only its picture under the colour key
// its window draws it with.
#include "support/UiTestSupport.h"

#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CXColorStatic.h"
#include "ui/ImageLoader.h"
#include "ui/SkinnedDialog.h"
#include "ui/WindowDrag.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace {

// Counts the window moves the windows start (the offscreen platform moves nothing itself).
class MoveRecorder {
public:
    MoveRecorder()
    {
        WindowDrag::SetStarter([this](QWindow* window) { started.push_back(window); });
    }
    ~MoveRecorder() { WindowDrag::SetStarter({}); }
    MoveRecorder(const MoveRecorder&) = delete;
    MoveRecorder& operator=(const MoveRecorder&) = delete;

    std::vector<QWindow*> started;
};

// A skinned dialog (the message box's skin) with a label, an enabled and a disabled button.
struct BoxWindow {
    SkinnedDialog dialog{459, 0x262524, QSize(392, 222)};
    CXColorStatic* label = new CXColorStatic(&dialog, CXColorStatic::kLeft);
    CImageButton* enabled = new CImageButton(423, 425, 426, -1, &dialog);
    CImageButton* disabled = new CImageButton(419, 421, 422, -1, &dialog);

    BoxWindow()
    {
        label->setGeometry(20, 50, 200, 40);
        label->SetWindowText(QStringLiteral("Text of the box"));
        enabled->move(20, 170);
        disabled->move(200, 170);
        disabled->setEnabled(false);
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
};

TEST(WindowInput, OnlyAPressDraggedFarEnoughMovesASkinnedDialog)
{
    const int far = QApplication::startDragDistance();
    struct Case {
        const char* what;
        QPoint press;      // dialog coordinates
        QPoint moveBy;     // pointer travel with the button down, then the release there
        int movesStarted;  // window moves started
    } const cases[] = {
        {"tap on the body", {300, 30}, {0, 0}, 0},
        {"tap on a label", {40, 60}, {0, 0}, 0},
        {"wobble below the drag distance", {300, 30}, {far - 1, 0}, 0},
        {"drag on the body", {300, 30}, {far, 0}, 1},
        {"drag on a label", {40, 60}, {0, far + 3}, 1},
        {"drag from an enabled button", {30, 180}, {far + 3, 0}, 0},
        {"drag from a disabled button", {210, 180}, {far + 3, 0}, 0},
    };
    for (const Case& c : cases) {
        BoxWindow box;
        MoveRecorder moves;
        QWindow* window = box.dialog.windowHandle();
        ASSERT_NE(window, nullptr);
        QTest::mousePress(window, Qt::LeftButton, {}, c.press);
        if (!c.moveBy.isNull()) {
            // In two steps, as a hand moves: the first one short of the distance.
            QTest::mouseMove(window, c.press + c.moveBy / 2);
            QTest::mouseMove(window, c.press + c.moveBy);
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, c.press + c.moveBy);
        // A later move with no button held starts nothing either (the tap's fault: the window
        // followed the pointer until the next click).
        QTest::mouseMove(window, c.press + c.moveBy + QPoint(30, 20));
        EXPECT_EQ(moves.started.size(), static_cast<std::size_t>(c.movesStarted)) << c.what;
        if (!moves.started.empty())
            EXPECT_EQ(moves.started.front(), window) << c.what;
    }
}

// Once a drag has started, the window follows the whole movement from the press - the travel
// before the drag distance was reached included - until the button is released.
TEST(WindowInput, ADraggedWindowFollowsTheWholeMovementFromThePress)
{
    const int far = QApplication::startDragDistance();
    struct Case {
        const char* what;
        std::vector<QPoint> steps;  // pointer positions after the press, dialog coordinates at the press
    } const cases[] = {
        {"one long step", {{300 + far + 40, 30 + 12}}},
        {"a hand's steps of 5 px", {{305, 30}, {310, 30}, {315, 30}, {320, 30}, {325, 30}, {330, 30}}},
        {"up and to the left", {{300 - far - 7, 30 - 9}}},
    };
    for (const Case& c : cases) {
        BoxWindow box;
        MoveRecorder moves;
        QWindow* window = box.dialog.windowHandle();
        const QPoint press(300, 30);
        const QPoint before = box.dialog.pos();
        QTest::mousePress(window, Qt::LeftButton, {}, press);
        // The pointer's place at the start: the first step that reached the drag distance. The
        // steps are given against the dialog as it was at the press.
        QPoint travel;
        for (const QPoint& step : c.steps) {
            if (!moves.started.empty())
                break;
            QTest::mouseMove(window, step);
            travel = step - press;
        }
        ASSERT_EQ(moves.started.size(), 1u) << c.what;
        EXPECT_TRUE(WaitFor([&] { return box.dialog.pos() == before + travel; }))
            << c.what << ": at " << box.dialog.x() << "," << box.dialog.y() << ", expected " << (before + travel).x()
            << "," << (before + travel).y();
        // On with the button down: 15 px right and 6 down from where the grabbed point now is.
        QTest::mouseMove(window, press + QPoint(15, 6));
        EXPECT_TRUE(WaitFor([&] { return box.dialog.pos() == before + travel + QPoint(15, 6); })) << c.what;
        QTest::mouseRelease(window, Qt::LeftButton, {}, press);
        // Released: the pointer alone moves nothing.
        QTest::mouseMove(window, press + QPoint(40, 40));
        EXPECT_EQ(box.dialog.pos(), before + travel + QPoint(15, 6)) << c.what;
    }
}

TEST(WindowInput, APressOnADisabledButtonDoesNothing)
{
    BoxWindow box;
    MoveRecorder moves;
    QSignalSpy clicks(box.disabled, &CImageButton::clicked);
    QWindow* window = box.dialog.windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(210, 180));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(box.disabled->State(), 0) << "no pressed look";
    EXPECT_TRUE(moves.started.empty());
    EXPECT_TRUE(box.dialog.isVisible());
}

TEST(WindowInput, KeysWorkTheImageControlsThatHaveTheFocus)
{
    struct Case {
        const char* what;
        bool checkBox;
        Qt::Key key;
        bool clicks;
    } const cases[] = {
        {"button, Space", false, Qt::Key_Space, true},
        {"button, Enter", false, Qt::Key_Return, true},
        {"button, keypad Enter", false, Qt::Key_Enter, true},
        {"button, a letter", false, Qt::Key_A, false},
        {"check box, Space", true, Qt::Key_Space, true},
        {"check box, Enter (the dialog's)", true, Qt::Key_Return, false},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(300, 100);
        auto* button = new CImageButton(423, 425, 426, -1, &window);
        auto* box = new CImageChkButton(345, 346, &window);
        box->setGeometry(0, 50, 200, 20);
        QWidget* control = c.checkBox ? static_cast<QWidget*>(box) : button;
        QSignalSpy clicks(control, SIGNAL(clicked()));
        EXPECT_EQ(control->focusPolicy(), Qt::TabFocus) << c.what << ": reached by Tab, a click takes no focus";
        window.show();
        window.activateWindow();
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &window; }));
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus()) << c.what;
        QTest::keyClick(control, c.key);
        EXPECT_EQ(clicks.count(), c.clicks ? 1 : 0) << c.what;
    }
}

TEST(WindowInput, TheFocusMarkShowsOnlyWithTheFocus)
{
    QWidget window;
    window.resize(300, 100);
    auto* button = new CImageButton(423, 425, 426, -1, &window);
    auto* box = new CImageChkButton(345, 346, &window);
    box->setGeometry(0, 50, 200, 20);
    box->SetText("TXT_SaveID", 16);
    box->SetTextOffset(20, 0);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &window; }));
    for (QWidget* control : {static_cast<QWidget*>(button), static_cast<QWidget*>(box)}) {
        control->clearFocus();
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return control->hasFocus(); }));
        const QImage with = control->grab().toImage();
        EXPECT_NE(with, without) << control->metaObject()->className();
        SaveScreenshot(with, QStringLiteral("focus_mark_%1").arg(control->metaObject()->className()));
    }
}

// Every skin image a window draws with a colour key, with the key that window applies: where the
// picture is meant to be transparent (its corners, for the buttons, icons and logos) nothing of
// the image is left, and no magenta - a colour no picture uses - shows anywhere.
TEST(WindowInput, EverySkinImageShowsOnlyItsPictureUnderItsKey)
{
    constexpr ColorRef kBlack = 0x000000;
    constexpr ColorRef kMagenta = 0xFF00FF;
    constexpr ColorRef kDialogBody = 0x262524;
    struct Image {
        const char* file;  // under the program folder
        ColorRef key;      // as the window that draws it applies it
        bool shaped;       // its corners are transparent
        const char* user;
    } const images[] = {
        {"skin/128.png", kProgramIconKey, true, "both programs' window and tray icon"},
        {"skin/130.png", kBlack, true, "bootstrapper Start (disabled)"},
        {"skin/131.png", kBlack, true, "bootstrapper Start"},
        {"skin/132.png", kBlack, true, "bootstrapper Start (hover)"},
        {"skin/133.png", kBlack, true, "bootstrapper Start (pressed)"},
        {"skin/134.png", kBlack, true, "bootstrapper Exit"},
        {"skin/135.png", kBlack, true, "bootstrapper Exit (hover)"},
        {"skin/136.png", kBlack, true, "bootstrapper Exit (pressed)"},
        {"skin/137.png", kDialogBody, false, "bootstrapper message box"},
        {"skin/140.png", kBlack, true, "bootstrapper box Cancel"},
        {"skin/144.png", kBlack, true, "bootstrapper box OK"},
        {"skin/150.png", kMagenta, true, "bootstrapper window"},
        {"skin/312.png", kBlack, true, "sign-in EXIT"},
        {"skin/316.png", kBlack, true, "main window logo"},
        {"skin/325.png", kBlack, false, "sign-in dialog"},
        {"skin/327.png", kBlack, true, "sign-in LOGIN"},
        {"skin/330.png", kBlack, true, "sign-in Apple"},
        {"skin/333.png", kBlack, true, "sign-in Facebook"},
        {"skin/336.png", kBlack, true, "sign-in Google"},
        {"skin/339.png", kBlack, true, "sign-in JOIN"},
        {"skin/342.png", kBlack, true, "sign-in find links"},
        {"skin/345.png", kBlack, true, "check box"},
        {"skin/346.png", kBlack, true, "check box (ticked)"},
        {"skin/351.png", kBlack, true, "saved IDs button (hover)"},
        {"skin/379.png", kMagenta, true, "settings logo"},
        {"skin/403.png", kBlack, true, "tile Option"},
        {"skin/404.png", kBlack, true, "tile Execute"},
        {"skin/406.png", kMagenta, true, "menu bar Back"},
        {"skin/413.png", kMagenta, true, "menu bar Home (hover)"},
        {"skin/435.png", kMagenta, true, "menu bar text tab"},
        {"skin/418.png", kMagenta, false, "settings dialog"},
        {"skin/418.png", kBlack, false, "per-game options dialog"},
        {"skin/423.png", kBlack, true, "OK"},
        {"skin/419.png", kBlack, true, "Cancel"},
        {"skin/427.png", kBlack, true, "grey button"},
        {"skin/431.png", kBlack, true, "title-bar Exit"},
        {"skin/432.png", kBlack, true, "title-bar Exit (hover)"},
        {"skin/434.png", kMagenta, true, "settings title icon"},
        {"skin/434.png", kBlack, true, "per-game options title icon"},
        {"skin/436.png", kBlack, true, "title-bar Minimize (pressed)"},
        {"skin/438.png", kBlack, true, "title-bar Minimize"},
        {"skin/441.png", kBlack, true, "title-bar Maximize"},
        {"skin/444.png", kBlack, true, "title-bar Option"},
        {"skin/443.png", kBlack, true, "title-bar Option (hover)"},
        {"skin/445.png", kBlack, true, "empty game list picture"},
        {"skin/465.png", kBlack, true, "empty game list frame"},
        {"skin/449.png", kBlack, true, "game list Next"},
        {"skin/453.png", kBlack, true, "game list Prev"},
        {"skin/459.png", kDialogBody, false, "message box"},
        {"skin/462.png", kBlack, true, "per-game options Dir..."},
        {"skin/468.png", kDialogBody, false, "quit dialog"},
        {"skin/469.png", kDialogBody, false, "restore dialog"},
        {"Icon/NoImage.png", kMagenta, true, "tile icon of a game without one"},
    };
    for (const Image& i : images) {
        ImageLoader loader;
        ASSERT_TRUE(loader.LoadFile(QStringLiteral(KE_PROGRAM_DIR "/") + QLatin1String(i.file), kImagePng)) << i.file;
        const QImage shown = KeyedImage(loader.GetBitmap().image, i.key).convertToFormat(QImage::Format_ARGB32);
        const int w = shown.width();
        const int h = shown.height();
        if (i.shaped) {
            for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
                EXPECT_EQ(qAlpha(shown.pixel(corner)), 0)
                    << i.file << " (" << i.user << "): a box of colour #" << std::hex
                    << (shown.pixel(corner) & 0xFFFFFF) << " at its corner " << std::dec << corner.x() << ","
                    << corner.y();
        }
        int magenta = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                magenta += qAlpha(shown.pixel(x, y)) == 255 && (shown.pixel(x, y) & 0xFFFFFF) == 0xFF00FF;
        EXPECT_EQ(magenta, 0) << i.file << " (" << i.user << "): magenta pixels left";
    }
}

}  // namespace
