// The main window under a real window manager (Xvfb with openbox, the pointer driven by xdotool):
// a double-click on the title strip maximises and restores the window, as the Maximize button
// does, and a drag on the strip still moves it. Skipped when one of the three tools is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/TextTable.h"
#include "shell/CefMainDlg.h"
#include "shell/ClientApp.h"
#include "support/QtWait.h"
#include "support/TempDir.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"

extern char** environ;

namespace {

// A shell command run in the background; ended (SIGTERM) and reaped with the object.
class Background {
public:
    explicit Background(const std::string& command)
    {
        const std::string shell = "/bin/sh", flag = "-c";
        char* argv[] = {const_cast<char*>(shell.c_str()), const_cast<char*>(flag.c_str()),
                        const_cast<char*>(command.c_str()), nullptr};
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~Background()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

private:
    pid_t pid_ = -1;
};

// The virtual display with its window manager, made by main() before the application starts.
struct Desktop {
    std::string missing;  // the tools not found; the tests skip
    std::string failure;  // the display or the window manager did not start
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<Background> xvfb, wm;
};

Desktop& TheDesktop()
{
    static Desktop desktop;
    return desktop;
}

bool Have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

void StartDesktop()
{
    Desktop& d = TheDesktop();
    // The application needs a display even when the tests skip.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        if (!Have(tool))
            d.missing += std::string(d.missing.empty() ? "" : ", ") + tool;
    if (!d.missing.empty())
        return;
    d.dir = std::make_unique<TempDir>();
    const std::filesystem::path displayFile = d.dir->path() / "display";
    const std::filesystem::path ready = d.dir->path() / "wm-ready";
    d.xvfb = std::make_unique<Background>("exec Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>'" +
                                          displayFile.string() + "' >/dev/null 2>&1");
    std::string display;
    if (!WaitUntil(
            [&] {
                std::ifstream(displayFile) >> display;
                return !display.empty();
            },
            "the virtual display")) {
        d.failure = "Xvfb did not start";
        return;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d.dir->path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (d.dir->path() / "cache").c_str(), 1);
    // openbox runs the start-up command once it manages the display.
    d.wm = std::make_unique<Background>("exec openbox --sm-disable --startup \"touch '" + ready.string() +
                                        "'\" >/dev/null 2>&1");
    if (!WaitForFile(ready)) {
        d.failure = "openbox did not start";
        return;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Desktop& d = TheDesktop();
        if (!d.missing.empty())
            GTEST_SKIP() << "needs " << d.missing << " (scripts/install-deps.sh installs them)";
        ASSERT_TRUE(d.failure.empty()) << d.failure;
        oldDir_ = std::filesystem::current_path();
        std::filesystem::current_path(programDir_.path());
        std::filesystem::create_directories(programDir_.path() / "run");
        std::filesystem::permissions(programDir_.path() / "run", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (programDir_.path() / "run").c_str(), 1);
        dlg_ = std::make_unique<CefMainDlg>();
        dlg_->Init();
        dlg_->show();
        ASSERT_TRUE(WaitUntilQt([&] { return dlg_->windowHandle() && dlg_->windowHandle()->isExposed(); },
                                "the main window shown"));
    }

    void TearDown() override
    {
        dlg_.reset();
        if (!oldDir_.empty())
            std::filesystem::current_path(oldDir_);
    }

    // A point of the caption (the title strip without its buttons), in screen coordinates.
    QPoint CaptionPoint() const
    {
        for (int x = 10; x < dlg_->width() / 2; x += 10)
            if (!dlg_->childAt(x, 20))
                return dlg_->mapToGlobal(QPoint(x, 20));
        ADD_FAILURE() << "no free spot on the title strip";
        return dlg_->mapToGlobal(QPoint(10, 20));
    }

    // Runs xdotool with `arguments` while the event loop goes on, as a player's hand would.
    ::testing::AssertionResult Pointer(const std::string& arguments)
    {
        const std::filesystem::path done = programDir_.path() / ("xdotool-" + std::to_string(++runs_));
        Background run("xdotool " + arguments + " && touch '" + done.string() + "'");
        return WaitUntilQt([&] { return std::filesystem::exists(done); }, "xdotool " + arguments);
    }

    TempDir programDir_;
    std::filesystem::path oldDir_;
    std::unique_ptr<CefMainDlg> dlg_;
    int runs_ = 0;
};

TEST_F(DesktopWindowTest, TitleStripDoubleClickMaximisesAndRestoresAndADragMoves)
{
    ASSERT_FALSE(dlg_->isMaximized());
    const QSize normal = dlg_->size();
    for (const bool maximised : {true, false}) {
        const QPoint at = CaptionPoint();
        ASSERT_TRUE(Pointer("mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                            " click --repeat 2 --delay 120 1"));
        // The state changes at once; the size when the window manager has placed the window, which
        // the next click's position needs.
        const QSize size = maximised ? dlg_->screen()->availableGeometry().size() : normal;
        ASSERT_TRUE(WaitUntilQt([&] { return dlg_->isMaximized() == maximised && dlg_->size() == size; },
                                "the window's state and size"))
            << (maximised ? "double-click did not maximise" : "double-click did not restore");
    }

    const QPoint before = dlg_->pos();
    const QPoint at = CaptionPoint();
    ASSERT_TRUE(
        Pointer("mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                " mousedown 1 sleep 0.2 mousemove_relative --sync 20 10 sleep 0.2 mousemove_relative --sync 60 40"
                " sleep 0.2 mouseup 1"));
    EXPECT_TRUE(WaitUntilQt([&] { return dlg_->pos() != before; }, "the window moved by the drag"));
    EXPECT_FALSE(dlg_->isMaximized());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else
        StartDesktop();
    ClientApp::ApplyChromiumSwitches(false);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ImageLoader::SetSkinFolder(QStringLiteral(KE_PROGRAM_DIR "/skin"));
    UseBundledFont(QStringLiteral(KE_PROGRAM_DIR "/fonts"));
    TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
    const int result = RUN_ALL_TESTS();
    TheDesktop() = Desktop{};
    return result;
}
