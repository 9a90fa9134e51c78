// The bootstrapper's window, offscreen, on the staged skins and texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <sys/stat.h>

#include <mutex>

#include "bootstrapper/CKESULauncherApp.h"
#include "bootstrapper/CKESULauncherDlg.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "support/SeamFakes.h"
#include "support/TempDir.h"
#include "support/UiTestSupport.h"
#include "ui/CImageButton.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/MessageBoxWindow.h"
#include "ui/WindowDrag.h"

namespace {

struct WindowSandbox {
    TempDir dir;
    platform::RegistryStore registry{dir / "registry"};
    CKESULauncherApp app;

    WindowSandbox() : app(Options(dir, registry))
    {
        std::filesystem::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
    }
    static CKESULauncherApp::Options Options(const TempDir& dir, const platform::RegistryStore& registry)
    {
        return {dir.path(), {}, &registry, dir / "run"};
    }
};

}  // namespace

TEST(BootstrapWindow, ControlsSitWhereTheLayoutPutsThemAndTheBarShowsPercent)
{
    WindowSandbox sandbox;
    CKESULauncherDlg dialog(sandbox.app);
    dialog.show();
    ASSERT_EQ(dialog.size(), QSize(CKESULauncherDlg::kWidth, CKESULauncherDlg::kHeight));
    CImageButton* exit = dialog.ExitButton();
    CImageButton* start = dialog.StartButton();
    ASSERT_GT(exit->ImageWidth(), 0) << "skin 134 missing";
    ASSERT_GT(start->ImageWidth(), 0) << "skin 131 missing";
    EXPECT_EQ(exit->pos(), QPoint(dialog.width() - exit->ImageWidth() - 5, 5));
    EXPECT_EQ(start->pos(),
              QPoint(dialog.width() - start->ImageWidth() - 5, dialog.height() - start->ImageHeight() - 13));
    EXPECT_EQ(start->CaptionText(), QStringLiteral("Start"));
    EXPECT_EQ(dialog.ProgressBar()->geometry(), QRect(10, 93, 400, 20));
    EXPECT_EQ(dialog.StatusText()->geometry(), QRect(10, 65, 400, 20));
    EXPECT_FALSE(dialog.ProgressBar()->isVisible());
    EXPECT_FALSE(dialog.StatusText()->isVisible());
    // The bar and the status text stay inside the window, clear of the Start button.
    EXPECT_TRUE(dialog.rect().contains(dialog.ProgressBar()->geometry()));
    EXPECT_LE(dialog.ProgressBar()->geometry().right(), start->geometry().left());

    // As a worker reports it: begin with 7 files, 3 done.
    start->setEnabled(false);
    dialog.BeginProgress(7);
    dialog.SetProgressPos(3);
    ASSERT_TRUE(WaitFor([&] { return dialog.ProgressText() == QStringLiteral("42%"); }));
    EXPECT_TRUE(dialog.ProgressBar()->isVisible());
    EXPECT_TRUE(dialog.StatusText()->isVisible());
    EXPECT_EQ(dialog.StatusText()->WindowText(), QStringLiteral("Updating KESU..."));
    EXPECT_EQ(dialog.ProgressBar()->GetPos(), 3);
    SaveScreenshot(dialog.grab().toImage(), QStringLiteral("bootstrapper"));

    // An update without files: 0 %, never a division by zero.
    dialog.BeginProgress(0);
    dialog.SetProgressPos(0);
    EXPECT_TRUE(WaitFor([&] { return dialog.ProgressText() == QStringLiteral("0%"); }));
    dialog.BeginProgress(4);
    dialog.SetProgressPos(4);
    EXPECT_TRUE(WaitFor([&] { return dialog.ProgressText() == QStringLiteral("100%"); }));
}

// The window carries the program's icon: opaque inside, its keyed corners transparent.
TEST(BootstrapWindow, WindowShowsTheProgramIcon)
{
    WindowSandbox sandbox;
    CKESULauncherDlg dialog(sandbox.app);
    ASSERT_FALSE(dialog.windowIcon().isNull());
    const QImage icon = dialog.windowIcon().pixmap(QSize(64, 64)).toImage();
    ASSERT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(32, 32)), 255);
}

// A tap on the window's body moves nothing; a press dragged a few pixels moves the window.
TEST(BootstrapWindow, OnlyADragMovesTheWindow)
{
    WindowSandbox sandbox;
    CKESULauncherDlg dialog(sandbox.app);
    std::vector<QWindow*> moves;
    WindowDrag::SetStarter([&](QWindow* w) { moves.push_back(w); });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QWindow* window = dialog.windowHandle();
    const QPoint body(200, 30);
    QTest::mouseClick(window, Qt::LeftButton, {}, body);
    QTest::mouseMove(window, body + QPoint(40, 10));
    EXPECT_TRUE(moves.empty()) << "a tap starts no move";
    QTest::mousePress(window, Qt::LeftButton, {}, body);
    QTest::mouseMove(window, body + QPoint(QApplication::startDragDistance(), 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, body + QPoint(QApplication::startDragDistance(), 0));
    EXPECT_EQ(moves, std::vector<QWindow*>{window});
    WindowDrag::SetStarter({});
}

TEST(BootstrapWindow, MissingLauncherKeyShowsTheInstallErrorAndOkClosesTheWindow)
{
    WindowSandbox sandbox;
    auto box = std::make_shared<RecordingBox>();
    EngineSeam::SetMessageBox(box);
    {
        CKESULauncherDlg dialog(sandbox.app);
        dialog.show();
        dialog.OnInitDialog();
        EXPECT_FALSE(dialog.StartButton()->isEnabled());
        EXPECT_TRUE(WaitFor([&] { return !dialog.isVisible(); })) << "OK on the box ends the program";
    }
    EngineSeam::SetMessageBox(nullptr);
    ASSERT_EQ(box->Messages().size(), 1u);
    EXPECT_EQ(box->Messages()[0], "KESU is not installed correctly. Please install it again.");
}

namespace {

// The window and its error boxes in English and German: every text fits its box (CheckTextsFit),
// and a screenshot of each is left for both languages.
class BootstrapTextFit : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { UseLanguage(GetParam()); }
    void TearDown() override { UseLanguage("en"); }
    QString Shot(const char* name) const
    {
        const std::string code = GetParam();
        return QString::fromLatin1(name) +
               (code == "en" ? QString() : QStringLiteral("_") + QString::fromStdString(code));
    }
    static void ExpectFits(const QWidget* window)
    {
        const TextFitReport report = CheckTextsFit(window);
        for (const std::string& fault : report.faults)
            ADD_FAILURE() << fault;
        for (const std::string& cut : report.cut)
            ADD_FAILURE() << "cut: " << cut;
    }
};

TEST_P(BootstrapTextFit, WindowWhileUpdating)
{
    WindowSandbox sandbox;
    CKESULauncherDlg dialog(sandbox.app);
    dialog.show();
    dialog.BeginProgress(7);
    dialog.SetProgressPos(3);
    ASSERT_TRUE(WaitFor([&] { return dialog.StatusText()->isVisible(); }));
    ExpectFits(&dialog);
    const QImage shot = dialog.grab().toImage();
    SaveScreenshot(shot, Shot("text_bootstrapper"));

    // The status text stands on the window's art: beside its words (the box's 20 outer columns on
    // each side; the words are centred) the box shows the art as the window shows it without the text.
    const QRect box = dialog.StatusText()->geometry();
    dialog.StatusText()->hide();
    const QImage art = dialog.grab().toImage();
    int changed = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int dx = 0; dx < 20; ++dx)
            for (const int x : {box.left() + dx, box.right() - dx})
                changed += shot.pixel(x, y) != art.pixel(x, y);
    EXPECT_EQ(changed, 0) << "the status text paints a ground of its own, #" << std::hex
                          << (shot.pixel(box.topLeft()) & 0xFFFFFF) << " on art #"
                          << (art.pixel(box.topLeft()) & 0xFFFFFF);
}

// A failed download's box: the reason, then the code, curl's error and the version on their own
// line; nothing of it may be lost, its first and last lines included.
TEST_P(BootstrapTextFit, ErrorBoxWithALongDetailShowsAllOfIt)
{
    const std::string detail =
        "\n[ 28 ] / Operation timed out after 30000 milliseconds with 0 out of 0 bytes received from "
        "http://127.0.0.1:9/kesu/launcher/files/KESULauncher_update_package_0001.bin / 1.0.101";
    for (const bool two : {false, true}) {
        MessageBoxDlg box;
        box.SetText(TextTable::GetInstance().GetText("TXT_Error"),
                    TextTable::GetInstance().GetText("TXT_Launcher_PatchFail") + detail);
        if (two)
            box.SetTwoButtons();
        else
            box.SetOkOnly();
        MessageBoxWindow window(box, nullptr, MessageBoxSkin::Bootstrapper());
        window.show();
        ExpectFits(&window);
        const FittedText shown = window.MessageStatic()->Fitted();
        ASSERT_FALSE(shown.lines.isEmpty());
        EXPECT_TRUE(QString::fromStdString(box.message).startsWith(shown.lines.front()));
        EXPECT_TRUE(shown.lines.back().endsWith(QStringLiteral("1.0.101")));
        SaveScreenshot(window.grab().toImage(), Shot(two ? "text_bootstrapper_error_two" : "text_bootstrapper_error"));
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, BootstrapTextFit, testing::Values("en", "de"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
