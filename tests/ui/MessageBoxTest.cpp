// The message box: layout, colours, keys, the answer seam, and the service that carries boxes of
// worker threads to the UI thread.
#include "support/UiTestSupport.h"

#include "ui/CImageButton.h"
#include "ui/CXColorStatic.h"
#include "ui/MessageBoxService.h"
#include "ui/MessageBoxWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

// Tests the message box window directly, then the service that shows it for callers on other
// threads. The window tests build a box from a MessageBoxDlg description and read geometry,
// colours and pixels, or run it modally while a timer helper presses a key or button from inside
// its event loop. The service tests ask from the UI thread or a worker and compare the answer,
// with either a preset answer that opens no window or a real box. While a worker waits for a box,
// the UI thread must keep processing events, so those tests wait for the answer first and join the
// thread afterwards.
MessageBoxDlg Box(bool twoButtons, bool error = false)
{
    MessageBoxDlg box;
    box.SetText("Error", "The download of the game could not be completed. Please try again later.");
    // A new MessageBoxDlg has both buttons, so only the one-button form needs a call.
    if (!twoButtons)
        box.SetOkOnly();
    if (error)
        box.UseErrorColor();
    return box;
}

MessageBoxWindow* ShownBox()
{
    // Top-level widgets include hidden ones, such as a box that was built but not shown, hence the
    // visibility check. The result is null when no box is open.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<MessageBoxWindow*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Calls `act` with the first box that shows (polled from the event loop the box runs), once.
// A box that never shows is not waited for: the caller's bounded wait fails instead.
class WhenShown {
public:
    explicit WhenShown(std::function<void(MessageBoxWindow*)> act) : act_(std::move(act))
    {
        // The lambda holds this, which is sound because the timer is a member: destroying the
        // object ends the connection. The helper must stay in scope until the box has been
        // answered.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (MessageBoxWindow* box = ShownBox()) {
                // Stopped before the action runs, because an action may leave the box open or let
                // events run, and a further tick would then call it a second time.
                timer_.stop();
                act_(box);
            }
        });
        // Ticks arrive only while this thread runs an event loop, so the helper can be set up
        // before a DoModal call that blocks.
        timer_.start(5);
    }

private:
    QTimer timer_;
    std::function<void(MessageBoxWindow*)> act_;
};

TEST(MessageBoxWindow, LayoutFollowsTheSkin)
{
    MessageBoxWindow two(Box(true));
    EXPECT_EQ(two.size(), QSize(392, 222));
    // Cancel left, OK right, each inset by two thirds of a button width; the row 20 px above the bottom.
    EXPECT_EQ(two.CancelButton()->geometry(), QRect(66, 172, 100, 30));
    // Two thirds of 100 is 66, so Cancel starts at 66 and OK at 392 - 66 - 100 = 226. The top is
    // 222 - 20 - 30 = 172.
    EXPECT_EQ(two.OkButton()->geometry(), QRect(226, 172, 100, 30));
    EXPECT_EQ(two.MessageStatic()->geometry(), QRect(25, 40, 342, 127));
    EXPECT_EQ(two.TitleStatic()->geometry(), QRect(7, 1, 382, 30));
    EXPECT_EQ(two.OkButton()->CaptionText(), QStringLiteral("OK"));
    EXPECT_EQ(two.CancelButton()->CaptionText(), QStringLiteral("Cancel"));

    MessageBoxWindow one(Box(false));
    // A child of a window that is not shown reports itself invisible in any case, so the box must
    // be shown for the Cancel check to mean something. The single OK is centred: (392 - 100) / 2 =
    // 146.
    one.show();
    EXPECT_EQ(one.OkButton()->geometry(), QRect(146, 172, 100, 30));
    EXPECT_FALSE(one.CancelButton()->isVisible());
}

TEST(MessageBoxWindow, SkinMatchesTheTextAreasOnIt)
{
    MessageBoxWindow box(Box(true));
    box.show();
    const QImage shot = box.grab().toImage();
    // Beside each text area the skin shows; it has the area's background colour, so no seam shows.
    EXPECT_EQ(shot.pixel(12, 100) & 0xFFFFFF, shot.pixel(27, 42) & 0xFFFFFF) << "message area";
    EXPECT_EQ(shot.pixel(12, 100) & 0xFFFFFF, ColorRefToQColor(0x262524).rgb() & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(3, 15) & 0xFFFFFF, ColorRefToQColor(0x131313).rgb() & 0xFFFFFF) << "title strip";
}

TEST(MessageBoxWindow, BootstrapperLayout)
{
    MessageBoxDlg choice = Box(false);
    // Undoes the OK-only setting from Box(false): both buttons are expected below. The OK text is
    // given as a key, and the window shows its translation, "Close".
    choice.SetTwoButtons();
    choice.SetOkText("TXT_Close");
    MessageBoxWindow box(choice, nullptr, MessageBoxSkin::Bootstrapper());
    EXPECT_EQ(box.size(), QSize(392, 222));
    // The message has all the room between the title strip and the buttons (a long detail's
    // lines are all shown).
    EXPECT_EQ(box.MessageStatic()->geometry(), QRect(25, 40, 342, 127));
    // The title sits 5 px lower than in the default skin, at 6 instead of 1; the other rectangles
    // match that skin.
    EXPECT_EQ(box.TitleStatic()->geometry(), QRect(7, 6, 382, 30));
    EXPECT_EQ(box.OkButton()->geometry(), QRect(226, 172, 100, 30));
    EXPECT_EQ(box.OkButton()->CaptionText(), QStringLiteral("Close"));
    EXPECT_EQ(box.CancelButton()->CaptionText(), QStringLiteral("Cancel"));
    EXPECT_EQ(box.CancelButton()->geometry(), QRect(66, 172, 100, 30));
}

TEST(MessageBoxWindow, TextColourNormalOrError)
{
    for (const bool error : {false, true}) {
        MessageBoxWindow box(Box(true, error));
        // Errors change the text colour of the title and the message together, while both
        // backgrounds stay as they are.
        const ColorRef expected = error ? 0x0000FF : 0xD57A57;
        EXPECT_EQ(box.TitleStatic()->TextColor(), expected);
        EXPECT_EQ(box.MessageStatic()->TextColor(), expected);
        EXPECT_EQ(box.TitleStatic()->BackgroundColor(), 0x131313u);
        EXPECT_EQ(box.MessageStatic()->BackgroundColor(), 0x262524u);
    }
}

TEST(MessageBoxWindow, EnterIsOkEscapeIsCancel)
{
    struct Case {
        const char* name;
        bool twoButtons;
        Qt::Key key;
        int answer;
    } const cases[] = {
        {"two buttons, Return", true, Qt::Key_Return, kIdOk},
        {"two buttons, keypad Enter", true, Qt::Key_Enter, kIdOk},
        {"two buttons, Escape", true, Qt::Key_Escape, kIdCancel},
        {"OK alone, Return", false, Qt::Key_Return, kIdOk},
        {"OK alone, Escape", false, Qt::Key_Escape, kIdCancel},
    };
    for (const Case& c : cases) {
        MessageBoxWindow box(Box(c.twoButtons));
        // Must exist before DoModal, which does not return until the box is answered.
        WhenShown press([&](MessageBoxWindow* shown) { QTest::keyClick(shown, c.key); });
        // 99 is no expected answer, so a timeout shows up as a mismatch. Passing the box as
        // context drops the timer when the box is destroyed; otherwise it could fire later on a
        // dead box.
        QTimer::singleShot(10000, &box, [&] { box.done(99); });  // bound: a lost key fails, never hangs
        EXPECT_EQ(box.DoModal(), c.answer) << c.name;
    }
}

TEST(MessageBoxWindow, ButtonClicksAnswer)
{
    for (const bool ok : {true, false}) {
        MessageBoxWindow box(Box(true));
        WhenShown click([&](MessageBoxWindow* shown) {
            // The middle of a 100 x 30 button.
            QTest::mouseClick(ok ? shown->OkButton() : shown->CancelButton(), Qt::LeftButton, {}, {50, 15});
        });
        QTimer::singleShot(10000, &box, [&] { box.done(99); });
        EXPECT_EQ(box.DoModal(), ok ? kIdOk : kIdCancel);
    }
}

TEST(MessageBoxWindow, CentredOnTheGivenWindow)
{
    QWidget main;
    main.setGeometry(100, 80, 600, 440);
    main.show();
    MessageBoxWindow box(Box(false));
    box.CenterOnWindow(&main);
    box.show();
    // Read after show(), since the window system's frame is known only then. 196 and 111 are half
    // of the box's 392 x 222; with no frame around the window, the box would land at (204, 189).
    const QRect frame = main.frameGeometry();
    EXPECT_EQ(box.pos(), QPoint(frame.left() + (frame.width() >> 1) - 196, frame.top() + (frame.height() >> 1) - 111));
}

TEST(MessageBoxWindow, Screenshots)
{
    MessageBoxDlg question;
    question.SetText("KESU", "A newer version of the game is available. Do you want to update it now?");
    MessageBoxWindow two(question);
    two.show();
    SaveScreenshot(two.grab().toImage(), QStringLiteral("message_box_two_buttons"));

    MessageBoxWindow one(Box(false, true));
    one.show();
    SaveScreenshot(one.grab().toImage(), QStringLiteral("message_box_one_button_error"));
}

TEST(MessageBoxService, SeamAnswersOnTheUiThread)
{
    MessageBoxService service;
    // Set before the call: the next box takes this answer and is recorded instead of opening,
    // which is why no shown box is found at the end.
    MessageBoxWindow::SetNextAnswer(kIdOk);
    EXPECT_EQ(service.ShowMessageBox(Box(true)), kIdOk);
    const auto answered = MessageBoxWindow::TakeAnsweredBoxes();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].title, "Error");
    EXPECT_FALSE(ShownBox());
}

TEST(MessageBoxService, WorkerBoxAnsweredThroughTheSeam)
{
    MessageBoxService service;
    MessageBoxWindow::SetNextAnswer(kIdOk);
    // -1 is neither of the two answers, so it marks a worker that is still waiting. It is atomic
    // because two threads use it.
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        MessageBoxDlg box;
        box.SetText("From the worker", "Asked on a worker thread.");
        answer = service.ShowMessageBox(box);
    });
    // Waits before join(): the worker's question needs the UI thread, and a thread blocked in
    // join() could not serve it.
    EXPECT_TRUE(WaitFor([&] { return answer.load() != -1; }));
    worker.join();
    EXPECT_EQ(answer.load(), kIdOk);
    const auto answered = MessageBoxWindow::TakeAnsweredBoxes();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].title, "From the worker");
}

TEST(MessageBoxService, WorkerWaitsAloneWhileTheUiThreadRuns)
{
    MessageBoxService service;
    std::atomic<int> answer{-1};
    // A plain int is enough, as the ticker and the check both run on the UI thread.
    int uiTicks = 0;
    bool workerWaitedWhileShown = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++uiTicks; });
    ticker.start(1);
    WhenShown press([&](MessageBoxWindow* shown) {
        // Give the UI thread a few turns with the box open, then answer with Escape.
        auto* later = new QTimer(shown);
        // shown and later are copied because the outer lambda has returned by the time this fires;
        // the references reach variables of the test body, which are still alive. The timer
        // belongs to the box and is deleted with it.
        QObject::connect(later, &QTimer::timeout, [&, shown, later] {
            if (uiTicks < 5)
                return;
            later->stop();
            // Read before the key is sent, since the key is what releases the worker.
            workerWaitedWhileShown = answer.load() == -1;
            QTest::keyClick(shown, Qt::Key_Escape);
        });
        later->start(2);
    });
    std::thread worker([&] { answer = service.ShowMessageBox(Box(true)); });
    EXPECT_TRUE(WaitFor([&] { return answer.load() != -1; }));
    worker.join();
    EXPECT_TRUE(workerWaitedWhileShown);
    EXPECT_EQ(answer.load(), kIdCancel);
}

TEST(MessageBoxService, ShutdownReleasesAWaitingWorker)
{
    MessageBoxService service;
    std::atomic<int> answer{-1};
    // Shutdown begins while the box is open, so the worker must get Cancel without anybody
    // answering.
    WhenShown shutdown([&](MessageBoxWindow*) { service.BeginShutdown(); });
    std::thread worker([&] { answer = service.ShowMessageBox(Box(true)); });
    EXPECT_TRUE(WaitFor([&] { return answer.load() != -1; }));
    worker.join();
    EXPECT_EQ(answer.load(), kIdCancel);
    // The worker's return does not show that the window is gone, so the closing is waited for
    // separately.
    EXPECT_TRUE(WaitFor([] { return ShownBox() == nullptr; })) << "the open box closed";
}

TEST(MessageBoxService, AfterShutdownBoxesAnswerCancelWithoutBlocking)
{
    MessageBoxService service;
    service.BeginShutdown();
    // The UI thread does not process events while the worker asks: the answer must not need it.
    int workerAnswer = -1;
    // Needs no atomic: the value is read only after join(), which orders the worker's write before
    // it.
    std::thread worker([&] { workerAnswer = service.ShowMessageBox(Box(true)); });
    worker.join();
    EXPECT_EQ(workerAnswer, kIdCancel);
    EXPECT_EQ(service.ShowMessageBox(Box(true)), kIdCancel);
    EXPECT_FALSE(ShownBox());
    // Refused boxes are not recorded as answered either.
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
}

TEST(MessageBoxService, InstalledAsTheEngineSeam)
{
    auto service = std::make_shared<MessageBoxService>();
    // With the service in the seam, DoModal on a plain MessageBoxDlg reaches the preset answer.
    EngineSeam::SetMessageBox(service);
    MessageBoxWindow::SetNextAnswer(kIdOk);
    MessageBoxDlg box = Box(true);
    EXPECT_EQ(box.DoModal(), kIdOk);
    EngineSeam::SetMessageBox(nullptr);
    // Empties the record, so that a later test counting answered boxes does not find this one.
    MessageBoxWindow::TakeAnsweredBoxes();
}

}  // namespace
