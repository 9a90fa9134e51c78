// Placement on a screen smaller than the main window, on Qt's offscreen platform with two screens:
// a 1024 x 600 primary one and a 1400 x 900 one right of it. The main window keeps its size and
// its top-left corner on the primary screen, so its title strip (its drag and its double-click
// that maximises) is on the screen; the dialogs and boxes centred on a main window dragged partly
// off the screen stay wholly on the screen under the main window's centre. Screenshots show the
// small screen with the window on it, in English and German.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "LoopbackService.h"
#include "core/Deployment.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "shell/CefMainDlg.h"
#include "shell/ClientApp.h"
#include "shell/KEsuQuitDlg.h"
#include "shell/MainDlgLayout.h"
#include "support/QtWait.h"
#include "support/TempDir.h"
#include "ui/ImageLoader.h"
#include "ui/MessageBoxWindow.h"
#include "ui/UiFont.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/OptionDlg.h"

namespace {

// Generous: the first page of a process starts Chromium, slow on a loaded machine.
constexpr int kWaitMs = 90000;

constexpr QRect kSmallScreen{0, 0, 1024, 600};
constexpr QRect kSideScreen{1024, 0, 1400, 900};

// Qt's offscreen platform reads its screens from this file (written before the application starts).
// The platform takes the screens in the order of their names; the first is the primary one.
const char* kScreens = R"({"screens": [
  {"name": "1-small", "x": 0, "y": 0, "width": 1024, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "2-side", "x": 1024, "y": 0, "width": 1400, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
]})";

// The site's page: one colour over the whole view, so a screenshot shows when it is painted.
const char* kSitePage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>KESU</title>
<style>body { margin: 0; background: #22405a; color: #d8d4d4; font: 22px sans-serif; padding: 24px; }</style>
</head><body>KESU &mdash; fixture site</body></html>)";

::testing::AssertionResult WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    return WaitUntilQt(done, "the window's state", std::chrono::milliseconds(timeoutMs));
}

std::string Text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// What the small screen shows: the windows drawn where they stand (the last on top), cut at the
// screen's edges.
QImage SmallScreenShot(std::initializer_list<QWidget*> windows)
{
    QImage screen(kSmallScreen.size(), QImage::Format_RGB32);
    screen.fill(QColor(0x30, 0x30, 0x30));
    QPainter painter(&screen);
    for (QWidget* window : windows)
        painter.drawPixmap(window->frameGeometry().topLeft() - kSmallScreen.topLeft(), window->grab());
    return screen;
}

void SaveScreenshot(const QImage& image, const QString& name)
{
    const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

// Both screens are there as configured (else the platform ignored the configuration).
TEST(Screens, AreTheConfiguredOnes)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(Text(QGuiApplication::primaryScreen()->availableGeometry()), Text(kSmallScreen));
    const QScreen* side = QGuiApplication::screenAt(kSideScreen.center());
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(Text(side->availableGeometry()), Text(kSideScreen));
}

// The main window over a site on the loopback service, in a program folder of its own.
class MainWindowOnASmallScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.Ok());
        site.Text("GET", "/", 200, kSitePage, "text/html");
        oldDir = EnterProgramFolder(programDir);
        // Every service address is the fixture site's; an unexpected host name asks a closed
        // loopback port: nothing leaves this machine.
        const std::string base = site.BaseUrl();
        std::string settings = "{\"billing_url\":\"\",\"external_api_url\":\"\"";
        for (const char* key : {"site_url", "site_url_stage", "lounge_url", "lounge_url_stage", "identity_origin",
                                "api_url", "api_url_stage", "cdn_url", "watch_server_url", "watch_server_url_stage",
                                "auth_url", "auth_url_stage", "webhook_url", "game_start_url", "game_start_url_stage",
                                "game_start_otp_url", "game_start_otp_url_stage"})
            settings += std::string(",\"") + key + "\":\"" + base + "\"";
        programDir.Write("DNS.txt", "127.0.0.1:9\n");
        OverrideDeployment(DeploymentSettings::WithOverrideText(settings + "}"));
    }

    void TearDown() override
    {
        Host() = DialogHost{};
        TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
        OverrideDeployment(DeploymentSettings::BuiltIn());
        std::filesystem::current_path(oldDir);
    }

    LoopbackService site;
    TempDir programDir;
    std::filesystem::path oldDir;
};

// Centred on 1024 x 600, the 1138 x 700 window stood at (-57,-50): its title strip, title
// buttons and resize edges off the screen. Dragged partly off the screen, a box on it stays on it.
TEST_F(MainWindowOnASmallScreen, KeepsItsSizeAndItsTitleStripOnTheScreen)
{
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        TextTable::GetInstance().Load(language, KE_PROGRAM_DIR);
        auto dlg = std::make_unique<CefMainDlg>();
        dlg->Init();
        dlg->show();
        ASSERT_TRUE(WaitUntil([&] { return dlg->IsSiteLoaded(); }));

        EXPECT_EQ(Text(dlg->frameGeometry()), Text(QRect(kSmallScreen.topLeft(), MainDlgLayout::kInitialSize)));
        // The title strip's drag and double-click area starts on the screen.
        const QPoint strip = dlg->mapToGlobal(QPoint(10, 10));
        EXPECT_TRUE(kSmallScreen.contains(strip)) << strip.x() << "," << strip.y();

        // The screenshot once the page is painted in the browser area: its colour, and its line of
        // text at the top left.
        const QPoint inPage = dlg->Browser()->mapTo(dlg.get(), QPoint(200, 200));
        const QRect textLine(dlg->Browser()->mapTo(dlg.get(), QPoint(24, 24)), QSize(160, 30));
        const auto painted = [&] {
            const QImage shot = dlg->grab().toImage();
            const QColor page(0x22, 0x40, 0x5a);
            if (shot.pixelColor(inPage) != page)
                return false;
            for (int y = textLine.top(); y <= textLine.bottom(); ++y)
                for (int x = textLine.left(); x <= textLine.right(); ++x)
                    if (shot.pixelColor(x, y) != page)
                        return true;
            return false;
        };
        EXPECT_TRUE(WaitUntil(painted)) << "the page was never painted";
        SaveScreenshot(SmallScreenShot({dlg.get()}), QStringLiteral("mainwindow_1024x600_%1").arg(language));

        // A double-click on the strip there maximises the window to the screen; another gives it
        // back its place.
        QTest::mouseDClick(dlg.get(), Qt::LeftButton, {}, dlg->mapFromGlobal(strip));
        EXPECT_TRUE(WaitUntil([&] { return dlg->frameGeometry() == kSmallScreen; }, 10000))
            << Text(dlg->frameGeometry());
        QTest::mouseDClick(dlg.get(), Qt::LeftButton, {}, dlg->mapFromGlobal(strip));
        EXPECT_TRUE(WaitUntil([&] { return dlg->frameGeometry().size() == MainDlgLayout::kInitialSize; }, 10000))
            << Text(dlg->frameGeometry());

        // Dragged towards the bottom right, a box centred on it stays wholly on the screen.
        dlg->move(200, 200);
        ASSERT_TRUE(WaitUntil([&] { return dlg->frameGeometry().topLeft() == QPoint(200, 200); }, 10000));
        MessageBoxDlg text;
        text.SetText(TextTable::GetInstance().GetText("TXT_Error"),
                     TextTable::GetInstance().GetText("TXT_NETWORK_ERROR"));
        text.SetOkOnly();
        MessageBoxWindow box(text);
        box.CenterOnWindow(dlg.get());
        box.show();
        EXPECT_TRUE(kSmallScreen.contains(box.frameGeometry())) << Text(box.frameGeometry());
        SaveScreenshot(SmallScreenShot({dlg.get(), &box}),
                       QStringLiteral("mainwindow_1024x600_dragged_box_%1").arg(language));
        box.close();
    }
}

// A dialog or box centred on a main window lies wholly on the usable area of the screen under the
// main window's centre, however the main window was dragged; centred exactly where that fits.
TEST_F(MainWindowOnASmallScreen, DialogsCentredOnTheMainWindowStayOnItsScreen)
{
    QWidget main(nullptr, Qt::Window | Qt::FramelessWindowHint);
    main.resize(MainDlgLayout::kInitialSize);
    main.show();
    Host().mainWindow = &main;
    struct Case {
        const char* what;
        QPoint mainAt;
        QRect screen;  // the usable area the dialog must lie on
        bool centred;  // the centred place is on it
    } const cases[] = {
        {"main window where it opens", {0, 0}, kSmallScreen, true},
        {"dragged past the bottom edge", {200, 400}, kSmallScreen, false},
        {"dragged so that its centre is on the side screen", {700, 400}, kSideScreen, false},
        {"dragged past the top left", {-900, -600}, kSmallScreen, false},
        {"dragged onto the side screen, past its right edge", {1824, 500}, kSideScreen, false},
    };
    // The three ways a dialog is centred on the main window.
    const auto box = [](QWidget* over) {
        MessageBoxDlg text;
        text.SetText("KESU", "A newer version of the game is available. Do you want to update it now?");
        auto window = std::make_unique<MessageBoxWindow>(text);
        window->CenterOnWindow(over);
        return std::unique_ptr<QDialog>(std::move(window));
    };
    const auto quit = [](QWidget* over) {
        return std::unique_ptr<QDialog>(std::make_unique<KEsuQuitDlg>(KEsuQuitDlg::Actions{}, over));
    };
    const auto options = [](QWidget*) { return std::unique_ptr<QDialog>(std::make_unique<OptionDlg>()); };
    const struct {
        const char* name;
        std::function<std::unique_ptr<QDialog>(QWidget*)> make;
    } ways[] = {{"message box", box}, {"quit dialog", quit}, {"options dialog", options}};

    for (const Case& c : cases) {
        main.move(c.mainAt);
        ASSERT_TRUE(WaitUntil([&] { return main.frameGeometry().topLeft() == c.mainAt; }, 10000)) << c.what;
        const QRect m = main.frameGeometry();
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(c.what) + ", " + way.name);
            std::unique_ptr<QDialog> dialog = way.make(&main);
            dialog->show();
            const QRect shown = dialog->frameGeometry();
            EXPECT_TRUE(c.screen.contains(shown)) << Text(shown) << " is not wholly on " << Text(c.screen);
            if (c.centred) {
                EXPECT_EQ(shown.topLeft(), QPoint(m.left() + (m.width() >> 1) - (shown.width() >> 1),
                                                  m.top() + (m.height() >> 1) - (shown.height() >> 1)));
            }
            dialog->close();
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    TempDir configDir;
    const std::filesystem::path config = configDir.Write("screens.json", kScreens);
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    ClientApp::ApplyChromiumSwitches(false);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ImageLoader::SetSkinFolder(QStringLiteral(KE_PROGRAM_DIR "/skin"));
    UseBundledFont(QStringLiteral(KE_PROGRAM_DIR "/fonts"));
    TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
