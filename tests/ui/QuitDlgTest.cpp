// The quit dialog: the choice it applies to the main window and the options file it saves.
#include "support/QtWait.h"
#include "support/UiTestSupport.h"

#include "core/LauncherContext.h"
#include "core/UserOptions.h"
#include "engine/EngineSeam.h"
#include "shell/KEsuQuitDlg.h"
#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/ImageLoader.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Each test in a fresh program folder: the options file is relative to the current directory.
class QuitDlgTest : public testing::Test {
protected:
    void SetUp() override
    {
        LauncherContext::GetInstance().SetCloseAction(7);  // neither choice: shows what the dialog sets
    }

    // Runs the dialog modally; `act` runs once it shows. Returns the dialog's result.
    int Run(KEsuQuitDlg& dlg, const std::function<void(KEsuQuitDlg&)>& act)
    {
        QTimer::singleShot(0, &dlg, [&] { act(dlg); });
        QTimer::singleShot(10000, &dlg, [&] { dlg.done(99); });  // bound: a lost click fails, never hangs
        return dlg.exec();
    }

    KEsuQuitDlg::Actions Record()
    {
        return {[this] { ++hidden_; }, [this] { ++closed_; }};
    }

    static std::string OptionsFile()
    {
        std::ifstream in(kUserOptionsFile, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, {5, 5}); }

    TempProgramFolder folder_;
    int hidden_ = 0;
    int closed_ = 0;
};

TEST_F(QuitDlgTest, ChoicesAppliedAndSaved)
{
    struct Case {
        const char* name;
        std::vector<char> clicks;  // 't' tray box, 'q' quit box
        bool enter;                // Enter instead of a click on OK
        int closeAction;
        int hidden, closed;
    } const cases[] = {
        {"OK without touching the boxes", {}, false, 0, 1, 0},
        {"DirectClose then OK", {'q'}, false, 1, 0, 1},
        {"DirectClose then Enter", {'q'}, true, 1, 0, 1},
        {"the box already on keeps the choice", {'t', 't'}, false, 0, 1, 0},
        {"quit then back to the tray", {'q', 't'}, false, 0, 1, 0},
        {"quit clicked twice", {'q', 'q'}, false, 1, 0, 1},
    };
    for (const Case& c : cases) {
        fs::remove_all("UserOption");
        hidden_ = closed_ = 0;
        KEsuQuitDlg dlg(Record());
        const int result = Run(dlg, [&](KEsuQuitDlg& d) {
            for (char box : c.clicks) {
                Click(box == 't' ? static_cast<QWidget*>(d.TrayBox()) : d.QuitBox());
                EXPECT_NE(d.TrayBox()->GetCheck(), d.QuitBox()->GetCheck()) << c.name << ": exactly one box on";
            }
            if (c.enter)
                QTest::keyClick(&d, Qt::Key_Return);
            else
                Click(d.OkButton());
        });
        EXPECT_EQ(result, kIdOk) << c.name;
        EXPECT_EQ(hidden_, c.hidden) << c.name;
        EXPECT_EQ(closed_, c.closed) << c.name;
        const std::string bytes = OptionsFile();
        ASSERT_EQ(bytes.size(), kUserOptionsFileSize) << c.name;
        UserOptions saved;
        saved.closeAction = -1;
        DecodeUserOptions(bytes, saved);
        EXPECT_EQ(saved.closeAction, c.closeAction) << c.name;
    }
}

TEST_F(QuitDlgTest, TheChoiceIsMadeByTheKeyboard)
{
    KEsuQuitDlg dlg(Record());
    std::vector<QWidget*> visited;
    const int result = Run(dlg, [&](KEsuQuitDlg& d) {
        visited = FocusByTab(&d, 4);
        // Tab to "close the launcher", Space takes it, Enter confirms (the dialog's OK).
        ASSERT_EQ(QApplication::focusWidget(), d.TrayBox());
        QTest::keyClick(d.TrayBox(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), d.QuitBox());
        QTest::keyClick(d.QuitBox(), Qt::Key_Space);
        SaveScreenshot(d.grab().toImage(), QStringLiteral("quit_dialog_focus_choice"));
        EXPECT_EQ(d.QuitBox()->GetCheck(), 1);
        EXPECT_EQ(d.TrayBox()->GetCheck(), 0);
        QTest::keyClick(d.QuitBox(), Qt::Key_Return);
    });
    // As they stand: the two boxes top down, then Close left of OK.
    const std::vector<QWidget*> round{dlg.TrayBox(), dlg.QuitBox(), dlg.CloseButton(), dlg.OkButton(), dlg.TrayBox()};
    EXPECT_EQ(visited, round);
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(closed_, 1);
    EXPECT_EQ(hidden_, 0);
}

TEST_F(QuitDlgTest, CloseAndEscapeChangeNothing)
{
    for (const bool escape : {false, true}) {
        KEsuQuitDlg dlg(Record());
        const int result = Run(dlg, [&](KEsuQuitDlg& d) {
            Click(d.QuitBox());
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                Click(d.CloseButton());
        });
        EXPECT_EQ(result, kIdCancel);
        EXPECT_EQ(hidden_ + closed_, 0);
        EXPECT_FALSE(fs::exists(kUserOptionsFile)) << "nothing saved: the next Exit asks again";
        EXPECT_EQ(LauncherContext::GetInstance().GetCloseAction(), 7);
    }
}

TEST_F(QuitDlgTest, OpensCentredOnTheMainWindow)
{
    QWidget main(nullptr, Qt::Window | Qt::FramelessWindowHint);
    main.show();
    KEsuQuitDlg dlg(Record(), &main);
    // Each showing is centred on where the main window is then; odd sizes halve downwards.
    for (const QRect& mainRect : {QRect(100, 80, 1000, 700), QRect(33, 21, 701, 503)}) {
        main.setGeometry(mainRect);
        ASSERT_TRUE(WaitUntilQt([&] { return main.frameGeometry().topLeft() == mainRect.topLeft(); }, "main moved"));
        QRect shown;
        Run(dlg, [&](KEsuQuitDlg& d) {
            shown = d.frameGeometry();
            d.reject();
        });
        const QRect m = main.frameGeometry();
        EXPECT_EQ(shown.topLeft(), QPoint(m.left() + (m.width() >> 1) - (shown.width() >> 1),
                                          m.top() + (m.height() >> 1) - (shown.height() >> 1)))
            << "main window at " << m.x() << "," << m.y();
    }
}

TEST_F(QuitDlgTest, LayoutAndScreenshot)
{
    KEsuQuitDlg dlg(Record());
    EXPECT_EQ(dlg.size(), QSize(392, 236));
    EXPECT_EQ(dlg.CloseButton()->geometry(), QRect(66, 196, 100, 30));
    EXPECT_EQ(dlg.OkButton()->geometry(), QRect(226, 196, 100, 30));
    EXPECT_EQ(dlg.TrayBox()->geometry(), QRect(10, 125, 372, 19));
    EXPECT_EQ(dlg.QuitBox()->geometry(), QRect(10, 160, 372, 19));
    dlg.show();
    SaveScreenshot(dlg.grab().toImage(), QStringLiteral("quit_dialog"));
}

}  // namespace

namespace {

// Every text of the quit dialog fits its box in English and in German (CheckTextsFit), and the
// skin's separator line under the explanation shows whole; a screenshot of each language is left.
class QuitDlgTextFit : public testing::TestWithParam<const char*> {};

TEST_P(QuitDlgTextFit, TextsFitAndLeaveTheSeparatorWhole)
{
    TempProgramFolder folder;
    UseLanguage(GetParam());
    {
        KEsuQuitDlg dlg({[] {}, [] {}});
        dlg.show();
        const TextFitReport report = CheckTextsFit(&dlg);
        for (const std::string& fault : report.faults)
            ADD_FAILURE() << fault;
        for (const std::string& cut : report.cut)
            ADD_FAILURE() << "cut: " << cut;
        const QImage shot = dlg.grab().toImage();
        const std::string code = GetParam();
        SaveScreenshot(shot, QStringLiteral("text_quit_dialog") + (code == "en" ? QString() : QStringLiteral("_de")));

        // The line of the art (rows 117-118, x 9-382) as the art has it: no text box paints over it.
        const QImage skin = LoadSkinImage(468).image;
        ASSERT_FALSE(skin.isNull());
        int covered = 0;
        for (int y = 117; y <= 118; ++y)
            for (int x = 9; x <= 382; ++x)
                covered += (shot.pixel(x, y) & 0xFFFFFF) != (skin.pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(covered, 0) << "separator pixels painted over";
    }
    UseLanguage("en");
}

INSTANTIATE_TEST_SUITE_P(Languages, QuitDlgTextFit, testing::Values("en", "de"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
