// The main window under a real window manager (Xvfb with openbox, the pointer driven by xdotool):
// a double-click on the title strip maximises and restores the window, as the Maximize button
// does, and a drag on the strip moves it as far as the pointer went; the tray icon, set up with the window on a desktop
// that has no tray yet, docks in the tray that comes later, and hiding goes to it from then on; one
// tray click (or the tray menu's Show, or a showup message) brings a window hidden there back
// normal, maximised when it was, also after an earlier minimise, and so do one click and the menu
// while a dialog is open over it, the dialog coming back above it. Without a window manager, or
// with one that leaves the minimise request unanswered, hiding without a tray leaves the window and
// its page shown and drawing; a window manager that does not announce itself (twm) minimises it.
// Skipped when one of the three tools is missing (twm's test: when twm is).
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWindow>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackService.h"
#include "core/Deployment.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "shell/CefMainDlg.h"
#include "shell/ClientApp.h"
#include "shell/ClientHandler.h"
#include "shell/InstallFolderBrowser.h"
#include "support/QtWait.h"
#include "support/TempDir.h"
#include "ui/CImageButton.h"
#include "ui/ImageLoader.h"
#include "ui/MessageBoxService.h"
#include "ui/UiFont.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/LauncherDialogs.h"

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
    int wmStarts = 0;
};

Desktop& TheDesktop()
{
    static Desktop desktop;
    return desktop;
}

bool Have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Starts openbox on the display and waits until it manages it (it runs the start-up command then).
bool StartWindowManager()
{
    Desktop& d = TheDesktop();
    const std::filesystem::path ready = d.dir->path() / ("wm-ready-" + std::to_string(++d.wmStarts));
    d.wm = std::make_unique<Background>("exec openbox --sm-disable --startup \"touch '" + ready.string() +
                                        "'\" >/dev/null 2>&1");
    return WaitForFile(ready);
}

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
    if (!StartWindowManager()) {
        d.failure = "openbox did not start";
        return;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
}

// What the X server holds of a window's state, as the window manager set it, read on a connection
// of its own: ICCCM WM_STATE (Normal, Iconic or Withdrawn) and the EWMH _NET_WM_STATE atoms.
class XWindowState {
public:
    enum State : int { kNone = -1, kWithdrawn = 0, kNormal = 1, kIconic = 3 };

    XWindowState() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~XWindowState() { xcb_disconnect(connection_); }
    XWindowState(const XWindowState&) = delete;
    XWindowState& operator=(const XWindowState&) = delete;

    // WM_STATE's state of `window`; kNone while the property is missing.
    int WmState(xcb_window_t window)
    {
        const xcb_atom_t wmState = InternAtom(connection_, "WM_STATE");
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, wmState, wmState, 0, 2), nullptr);
        int state = kNone;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            state = static_cast<int>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)));
        free(reply);
        return state;
    }

    // `window`'s _NET_WM_STATE holds the atom `name` (e.g. "_NET_WM_STATE_HIDDEN").
    bool NetWmState(xcb_window_t window, const std::string& name)
    {
        const xcb_atom_t wanted = InternAtom(connection_, name);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, InternAtom(connection_, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
            nullptr);
        bool found = false;
        if (reply && reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                found = found || atoms[i] == wanted;
        }
        free(reply);
        return found;
    }

    // `upper`'s top-level window (its window manager's frame, where it has one) stands above
    // `lower`'s in the root window's stacking order.
    bool Above(xcb_window_t upper, xcb_window_t lower)
    {
        const xcb_window_t a = TopLevelOf(upper), b = TopLevelOf(lower);
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, RootWindow()), nullptr);
        int indexA = -1, indexB = -1;
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                if (children[i] == a)
                    indexA = i;
                if (children[i] == b)
                    indexB = i;
            }
        }
        free(tree);
        return indexA >= 0 && indexB >= 0 && indexA > indexB;  // bottom to top
    }

    // The X input focus (the keyboard) is in `window` or its window manager's frame.
    bool Focused(xcb_window_t window)
    {
        xcb_get_input_focus_reply_t* focus =
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const bool in = focus && focus->focus != XCB_NONE && TopLevelOf(focus->focus) == TopLevelOf(window);
        free(focus);
        return in;
    }

    // Some client redirects the root window's structure requests: a window manager manages the
    // display, whether it announces itself or not.
    bool RootRedirected()
    {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, RootWindow()), nullptr);
        const bool redirected = attributes && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
        free(attributes);
        return redirected;
    }

    // A window manager holds the first screen's ICCCM selection.
    bool WindowManagerRuns()
    {
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, InternAtom(connection_, "WM_S0")), nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        free(owner);
        return owned;
    }

private:
    xcb_window_t RootWindow() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    // The child of the root window that holds `window`.
    xcb_window_t TopLevelOf(xcb_window_t window)
    {
        for (;;) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
            if (!tree)
                return XCB_NONE;
            const xcb_window_t parent = tree->parent, root = tree->root;
            free(tree);
            if (parent == root || parent == XCB_NONE)
                return window;
            window = parent;
        }
    }

    xcb_connection_t* connection_;
};

// An X client on a connection of its own that owns the screen's selection `prefix<n>` (n: the
// screen's number) through a window of its own; the selection and the window go with the object.
class SelectionOwner {
public:
    explicit SelectionOwner(const std::string& prefix)
    {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        root_ = screens.data->root;
        screenSize_ = QSize(screens.data->width_in_pixels, screens.data->height_in_pixels);
        selection_ = Atom(prefix + std::to_string(screenNumber));
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
        owned_ = owner && owner->owner == window_;
        free(owner);
    }
    ~SelectionOwner() { xcb_disconnect(connection_); }
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    bool Ok() const { return owned_; }

protected:
    xcb_atom_t Atom(const std::string& name) { return InternAtom(connection_, name); }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    QSize screenSize_;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    bool owned_ = false;
};

// A system tray that comes to the desktop after the launcher (the freedesktop tray protocol): it
// takes the screen's tray selection, tells the clients so (MANAGER on the root window), and keeps
// the windows that ask it to dock: the first one sits in its strip in the screen's bottom-right
// corner, where the pointer can click it. A tray host that draws nothing else.
class LateTray : public SelectionOwner {
public:
    static constexpr int kStrip = 24;  // the strip's side, in pixels

    LateTray() : SelectionOwner("_NET_SYSTEM_TRAY_S")
    {
        if (!owned_)
            return;
        opcode_ = Atom("_NET_SYSTEM_TRAY_OPCODE");
        // Not the window manager's to frame or place.
        strip_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, strip_, root_, static_cast<std::int16_t>(StripPlace().x()),
                          static_cast<std::int16_t>(StripPlace().y()), kStrip, kStrip, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, strip_);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = root_;
        manager.type = Atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection_;
        manager.data.data32[2] = window_;
        xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        xcb_flush(connection_);
    }
    // The icon windows that asked to dock so far (reads what has arrived, never waits).
    const std::vector<xcb_window_t>& Docked()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                constexpr std::uint32_t kRequestDock = 0;
                if (message->type == opcode_ && message->data.data32[1] == kRequestDock) {
                    docked_.push_back(message->data.data32[2]);
                    if (docked_.size() == 1) {
                        xcb_reparent_window(connection_, docked_.front(), strip_, 0, 0);
                        xcb_map_window(connection_, docked_.front());
                        xcb_flush(connection_);
                    }
                }
            }
            free(event);
        }
        return docked_;
    }
    // The strip above every window (the window manager stacks the windows it manages over it).
    void Raise()
    {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, strip_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(connection_);
    }
    // A point of the first docked icon, on the screen.
    QPoint IconPoint() const { return StripPlace() + QPoint(kStrip / 3, kStrip / 3); }

private:
    QPoint StripPlace() const { return QPoint(screenSize_.width() - kStrip, screenSize_.height() - kStrip); }

    xcb_atom_t opcode_ = XCB_ATOM_NONE;
    xcb_window_t strip_ = XCB_NONE;
    std::vector<xcb_window_t> docked_;
};

// A window manager that takes the display (the screen's ICCCM selection and a live EWMH check
// window) and then answers nothing: windows map as they ask, and a minimise request goes unheard,
// as with some kiosk window managers.
class DeafWindowManager : public SelectionOwner {
public:
    DeafWindowManager() : SelectionOwner("WM_S")
    {
        if (!owned_)
            return;
        const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
        for (const xcb_window_t on : {root_, window_})
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, on, check, XCB_ATOM_WINDOW, 32, 1, &window_);
        xcb_flush(connection_);
    }
};

// The site the window shows unless a test says otherwise: a plain page, so that every screenshot
// shows the window as a player meets it.
const char* kDesktopSitePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>KESU</title>
<style>body { margin: 0; background: #23242a; color: #e8e8ee; font: 16px sans-serif; padding: 32px 40px; }
h1 { font-size: 26px; margin: 0 0 24px; } .card { display: inline-block; width: 180px; height: 96px;
margin: 0 16px 16px 0; border-radius: 4px; background: #3a4a7a; padding: 12px; box-sizing: border-box; }</style>
</head><body><h1>KESU</h1><div class="card">Game One</div><div class="card">Game Two</div>
<div class="card">Game Three</div></body></html>)";

class DesktopWindowTest : public ::testing::Test {
protected:
    // The page the loopback site serves at "/".
    virtual const char* SitePage() const { return kDesktopSitePage; }

    void SetUp() override
    {
        const Desktop& d = TheDesktop();
        if (!d.missing.empty())
            GTEST_SKIP() << "needs " << d.missing << " (scripts/install-deps.sh installs them)";
        ASSERT_TRUE(d.failure.empty()) << d.failure;
        // The start as a real one goes: the loading page of the program folder, then the site, here
        // a page on the loopback service.
        ASSERT_TRUE(site_.Ok());
        site_.Text("GET", "/", 200, SitePage(), "text/html");
        const std::string base = site_.BaseUrl();
        OverrideDeployment(DeploymentSettings::WithOverrideText("{\"site_url\":\"" + base +
                                                                "/\",\"site_url_stage\":\"" + base + "/\"}"));
        oldDir_ = EnterProgramFolder(programDir_);
        dlg_ = std::make_unique<CefMainDlg>();
        dlg_->Init();
        dlg_->show();
        ASSERT_TRUE(WaitUntilQt([&] { return dlg_->windowHandle() && dlg_->windowHandle()->isExposed(); },
                                "the main window shown"));
    }

    void TearDown() override
    {
        dlg_.reset();
        OverrideDeployment(DeploymentSettings::BuiltIn());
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
    // A click of mouse button `button` at `at` on the screen.
    ::testing::AssertionResult ClickAt(QPoint at, int button)
    {
        return Pointer("mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click " +
                       std::to_string(button));
    }

    // Runs `steps` while the modal dialog that `open` opens is up: `open` returns only once the
    // dialog has ended, as exec() does, so the steps run from inside the dialog's own event loop.
    // A dialog the steps leave open is cancelled after them.
    void WhileDialogOpen(const std::function<void()>& open, const std::function<void(QWidget&)>& steps)
    {
        bool ran = false;
        QTimer poll;
        poll.setInterval(20);
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (std::chrono::steady_clock::now() > deadline) {
                // A dialog that never came on screen: ended, so that `open` returns.
                poll.stop();
                ADD_FAILURE() << "no dialog shown on the screen";
                End(qobject_cast<QDialog*>(dialog));
                return;
            }
            if (ran || !dialog || !dialog->isVisible() || !dialog->windowHandle() ||
                !dialog->windowHandle()->isExposed())
                return;
            ran = true;
            poll.stop();
            QPointer<QWidget> guard(dialog);
            steps(*dialog);
            End(qobject_cast<QDialog*>(guard.data()));
        });
        poll.start();
        open();
        EXPECT_TRUE(ran) << "no dialog opened";
    }
    // Closes `dialog` as its window's close does (the sign-in ignores Escape), or ends it.
    static void End(QDialog* dialog)
    {
        if (dialog && dialog->isVisible())
            dialog->close();
        if (dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }

    LoopbackService site_;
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
    // The whole drag, the first step (before the window manager's move began) included: the point
    // grabbed stays under the pointer.
    const QPoint travel(20 + 60, 10 + 40);
    EXPECT_TRUE(WaitUntilQt([&] { return dlg_->pos() == before + travel; }, "the window moved by the whole drag"))
        << "moved by " << (dlg_->pos() - before).x() << "," << (dlg_->pos() - before).y() << " for " << travel.x()
        << "," << travel.y();
    EXPECT_FALSE(dlg_->isMaximized());
}

// A login start before the panel: the window sets its tray icon up in Init, when the desktop has no
// tray. Hiding then only minimises; the tray that comes later gets the icon, and hiding goes to it.
TEST_F(DesktopWindowTest, TrayIconSetUpBeforeTheDesktopHasATrayDocksInTheTrayThatComesLater)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "openbox has no tray";
    EXPECT_TRUE(dlg_->HasTray()) << "no tray icon after Init";
    dlg_->HideToTray();
    ASSERT_TRUE(WaitUntilQt([&] { return dlg_->isMinimized(); }, "the window minimised"));
    EXPECT_TRUE(dlg_->isVisible());
    // The window manager answers: the launcher stops waiting for it and the window stays minimised.
    ASSERT_TRUE(WaitUntilQt([&] { return !dlg_->MinimiseAnswerPending(); }, "the minimise answered"));
    EXPECT_TRUE(dlg_->isMinimized());
    EXPECT_EQ(XWindowState().WmState(static_cast<xcb_window_t>(dlg_->winId())), XWindowState::kIconic);
    dlg_->RestoreFromTray();
    ASSERT_TRUE(WaitUntilQt([&] { return !dlg_->isMinimized() && dlg_->isVisible(); }, "the window restored"));

    LateTray tray;
    ASSERT_TRUE(tray.Ok()) << "the tray selection is taken";
    ASSERT_TRUE(WaitUntilQt([&] { return !tray.Docked().empty(); }, "the launcher's icon docked in the tray"));
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    dlg_->HideToTray();
    EXPECT_FALSE(dlg_->isVisible()) << "hiding did not go to the tray";
    EXPECT_FALSE(dlg_->isMinimized());
    dlg_->RestoreFromTray();
    EXPECT_TRUE(
        WaitUntilQt([&] { return dlg_->isVisible() && !dlg_->isMinimized(); }, "the window back from the tray"));
}

// The window's own X window: the window manager keeps its WM_STATE there.
xcb_window_t XWindowOf(const QWidget& window) { return static_cast<xcb_window_t>(window.winId()); }

// The display (the X server's pixels) shows `window`'s page painted: a pixel of the site page's
// cards inside the window.
bool ScreenShowsSitePage(const QWidget& window)
{
    const QColor card(0x3a, 0x4a, 0x7a);
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QImage shown =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    for (int y = 0; y < shown.height(); y += 2)
        for (int x = 0; x < shown.width(); x += 2)
            if (shown.pixelColor(x, y) == card)
                return true;
    return false;
}

// Saves what the display shows (the X server's pixels, not the widget's own drawing) as
// screenshots/<name>.png of the build tree.
void SaveScreen(const QString& name)
{
    const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png")))
        << name.toStdString();
}

// The window states the window system reported to Qt (the state-change events it sends the
// QWindow), as opposed to those Qt set itself: once one is seen, Qt has read what the window
// manager did before it, and a change that comes after it is a change again.
class ReportedStates : public QObject {
public:
    explicit ReportedStates(QWindow* window) : window_(window) { window->installEventFilter(this); }
    ~ReportedStates() override
    {
        if (window_)
            window_->removeEventFilter(this);
    }
    // The last state reported has `state` (on) or has not (off).
    bool Last(Qt::WindowState state, bool on) const { return seen_ && last_.testFlag(state) == on; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::WindowStateChange) {
            seen_ = true;
            last_ = window_->windowStates();
        }
        return false;
    }

private:
    QPointer<QWindow> window_;
    bool seen_ = false;
    Qt::WindowStates last_;
};

// As a player meets it with a tray: the title bar's Minimize, the window restored from the
// taskbar (the window manager's activation), Play hiding it to the tray. Then one click on the
// tray's icon (or its menu's Show, or a showup message) brings it back: mapped normal, neither
// iconic nor hidden, maximised when it was.
TEST_F(DesktopWindowTest, OneTrayClickBringsTheWindowBackAsItWasAfterAnEarlierMinimise)
{
    LateTray tray;
    ASSERT_TRUE(tray.Ok()) << "the tray selection is taken";
    ASSERT_TRUE(WaitUntilQt([&] { return !tray.Docked().empty() && QSystemTrayIcon::isSystemTrayAvailable(); },
                            "the launcher's icon docked in the tray"));
    auto* icon = dlg_->findChild<QSystemTrayIcon*>();
    auto* menu = dlg_->findChild<QMenu*>();
    auto* minimize = dlg_->findChild<CImageButton*>(QStringLiteral("Minimize"));
    ASSERT_TRUE(icon && menu && !menu->actions().isEmpty() && minimize);
    const auto click = [icon] { emit icon->activated(QSystemTrayIcon::Trigger); };
    struct Case {
        const char* what;
        bool maximised;
        std::function<void()> restore;
    } const cases[] = {
        {"tray click", false, click},
        {"tray click, maximised", true, click},
        {"the tray menu's Show", false, [menu] { menu->actions().front()->trigger(); }},
        {"a showup message, maximised", true, [this] { dlg_->OnShowUp(0); }},
    };
    XWindowState x;
    const xcb_window_t window = XWindowOf(*dlg_);
    const auto maximisedOnScreen = [&] { return x.NetWmState(window, "_NET_WM_STATE_MAXIMIZED_VERT"); };
    // Each step waits until Qt has read the window manager's answer: Qt reads a state when told it
    // changed, and a step taken before would race it.
    ASSERT_TRUE(WaitUntilQt([&] { return ScreenShowsSitePage(*dlg_); }, "the site page painted"));
    ReportedStates reported(dlg_->windowHandle());
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (dlg_->isMaximized() != c.maximised) {
            dlg_->ToggleMaximize();
            ASSERT_TRUE(WaitUntilQt(
                [&] { return reported.Last(Qt::WindowMaximized, c.maximised) && maximisedOnScreen() == c.maximised; },
                "the window's size"));
        }
        QTest::mouseClick(minimize, Qt::LeftButton);
        ASSERT_TRUE(WaitUntilQt(
            [&] { return x.WmState(window) == XWindowState::kIconic && reported.Last(Qt::WindowMinimized, true); },
            "the window minimised"))
            << "WM_STATE " << x.WmState(window) << ", minimised " << dlg_->isMinimized();
        ASSERT_TRUE(Pointer("windowactivate --sync " + std::to_string(window)));
        ASSERT_TRUE(WaitUntilQt(
            [&] {
                return x.WmState(window) == XWindowState::kNormal && reported.Last(Qt::WindowMinimized, false) &&
                       dlg_->windowHandle()->isExposed();
            },
            "the window restored from the taskbar"))
            << "WM_STATE " << x.WmState(window) << ", minimised " << dlg_->isMinimized() << ", exposed "
            << dlg_->windowHandle()->isExposed();
        dlg_->HideToTray();
        ASSERT_FALSE(dlg_->isVisible()) << "not hidden to the tray";
        ASSERT_TRUE(WaitUntilQt(
            [&] {
                const int state = x.WmState(window);
                return state == XWindowState::kWithdrawn || state == XWindowState::kNone;
            },
            "the window withdrawn"));

        c.restore();
        // The window manager's answer to the map: the window normal, or iconic.
        ASSERT_TRUE(WaitUntilQt(
            [&] {
                const int state = x.WmState(window);
                return state == XWindowState::kNormal || state == XWindowState::kIconic;
            },
            "the window mapped"));
        EXPECT_EQ(x.WmState(window), XWindowState::kNormal) << "mapped iconic";
        EXPECT_FALSE(x.NetWmState(window, "_NET_WM_STATE_HIDDEN"));
        EXPECT_TRUE(WaitUntilQt(
            [&] {
                return dlg_->isVisible() && !dlg_->isMinimized() && dlg_->windowHandle()->isExposed() &&
                       dlg_->isMaximized() == c.maximised;
            },
            "the window shown as it was"));
        EXPECT_EQ(maximisedOnScreen(), c.maximised);
        EXPECT_TRUE(WaitUntilQt([&] { return ScreenShowsSitePage(*dlg_); }, "the page painted again"));
        SaveScreen(QStringLiteral("mainwindow_back_from_tray_%1").arg(++shot));
    }
}

// Counts the mouse presses a window is given (a window a modal dialog blocks is given none).
class Presses : public QObject {
public:
    explicit Presses(QWindow* window) : window_(window) { window->installEventFilter(this); }
    ~Presses() override
    {
        if (window_)
            window_->removeEventFilter(this);
    }
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::MouseButtonPress)
            ++count_;
        return false;
    }

private:
    QPointer<QWindow> window_;
    int count_ = 0;
};

// A dialog open over the window (the options from the gear, the sign-in from the menu bar, the
// install folder picker or a worker's box, the last two opened while the window is in the tray):
// the window goes, minimised by the window manager or hidden to the tray; one click on the tray's
// icon, or its menu's Show, brings it back normal with the dialog above it, still open. The
// dialog goes on blocking the window: a click on the gear reaches nothing.
TEST_F(DesktopWindowTest, TheTrayIconBringsTheWindowBackWithTheDialogOpenOverIt)
{
    LateTray tray;
    ASSERT_TRUE(tray.Ok()) << "the tray selection is taken";
    ASSERT_TRUE(WaitUntilQt([&] { return !tray.Docked().empty() && QSystemTrayIcon::isSystemTrayAvailable(); },
                            "the launcher's icon docked in the tray"));
    ASSERT_TRUE(WaitUntilQt([&] { return ScreenShowsSitePage(*dlg_); }, "the site page painted"));
    dlg_->SetDialogs(std::make_shared<LauncherDialogs>(dlg_.get()));
    Host().mainWindow = dlg_.get();
    auto boxes = std::make_shared<MessageBoxService>();
    boxes->SetMainWindow(dlg_.get());
    EngineSeam::SetMessageBox(boxes);
    struct Restore {
        ~Restore()
        {
            EngineSeam::SetMessageBox(nullptr);
            Host().mainWindow = nullptr;
            TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
        }
    } restore;

    auto* gear = dlg_->findChild<CImageButton*>(QStringLiteral("Option"));
    auto* menu = dlg_->findChild<QMenu*>();
    ASSERT_TRUE(gear && menu && !menu->actions().isEmpty());
    const TempDir folders;
    // Runs `work` on a thread of its own, as the engine's workers do, until it ends.
    const auto onWorker = [](const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        // The steps run inside this wait, each with its own bound.
        EXPECT_TRUE(WaitUntilQt([&] { return done.load(); }, "the worker's dialog ended", 10 * kWaitLimit));
        worker.join();
    };
    struct Case {
        const char* what;
        const char* shot;
        bool hiddenFirst;  // hidden to the tray before the dialog opens, else minimised with it open
        bool byMenu;       // back through the tray menu's Show, else one click on the icon
        std::function<void()> open;
    } const cases[] = {
        {"the options from the gear", "options", false, false, [&] { QTest::mouseClick(gear, Qt::LeftButton); }},
        {"the sign-in from the menu bar", "signin", false, true, [&] { dlg_->ShowLoginDialog(); }},
        {"the install folder picker", "folderpicker", true, false,
         [&, owner = QPointer<QWidget>(dlg_.get())] {
             onWorker([&] { InstallFolderBrowser::Choose(owner, folders.path().string()); });
         }},
        {"a worker's box", "messagebox", true, true,
         [&] {
             onWorker([] {
                 const TextTable& texts = TextTable::GetInstance();
                 MessageBoxDlg box;
                 box.SetText(texts.GetText("TXT_Error"), texts.GetText("TXT_AlreadyRun"));
                 box.SetOkOnly();
                 box.DoModal();
             });
         }},
    };
    XWindowState x;
    const xcb_window_t window = XWindowOf(*dlg_);
    for (const char* language : {"en", "de"}) {
        TextTable::GetInstance().Load(language, KE_PROGRAM_DIR);
        dlg_->RefreshTexts();  // as after a change of language in the options
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + language);
            if (c.hiddenFirst) {
                dlg_->HideToTray();
                ASSERT_FALSE(dlg_->isVisible()) << "not hidden to the tray";
            }
            WhileDialogOpen(c.open, [&](QWidget& dialog) {
                const xcb_window_t dialogWindow = XWindowOf(dialog);
                if (!c.hiddenFirst) {
                    ASSERT_TRUE(Pointer("windowminimize " + std::to_string(window)));
                    ASSERT_TRUE(WaitUntilQt([&] { return x.WmState(window) == XWindowState::kIconic; },
                                            "the window minimised by the window manager"));
                }
                tray.Raise();
                if (c.byMenu) {
                    ASSERT_TRUE(ClickAt(tray.IconPoint(), 3));
                    ASSERT_TRUE(
                        WaitUntilQt([&] { return QApplication::activePopupWidget() == menu; }, "the tray menu open"));
                    QAction* show = menu->actions().front();
                    ASSERT_TRUE(ClickAt(menu->mapToGlobal(menu->actionGeometry(show).center()), 1));
                } else {
                    ASSERT_TRUE(ClickAt(tray.IconPoint(), 1));
                }
                ASSERT_TRUE(WaitUntilQt(
                    [&] {
                        return x.WmState(window) == XWindowState::kNormal && dlg_->isVisible() &&
                               !dlg_->isMinimized() && dlg_->windowHandle()->isExposed() &&
                               x.WmState(dialogWindow) == XWindowState::kNormal && dialog.windowHandle()->isExposed() &&
                               x.Above(dialogWindow, window);
                    },
                    "the window back, the dialog above it"))
                    << "WM_STATE " << x.WmState(window) << ", dialog's " << x.WmState(dialogWindow) << ", dialog above "
                    << x.Above(dialogWindow, window);
                EXPECT_TRUE(dialog.isVisible()) << "the dialog closed";
                EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
                ASSERT_TRUE(WaitUntilQt([&] { return ScreenShowsSitePage(*dlg_); }, "the page painted again"));
                SaveScreen(QStringLiteral("tray_restores_with_%1_%2").arg(c.shot, language));

                // A click on the gear, then one on the dialog: once the dialog has the second, the
                // window has had the first. The click on the blocked window leaves the keyboard
                // with the dialog.
                Presses mainPresses(dlg_->windowHandle()), dialogPresses(dialog.windowHandle());
                ASSERT_TRUE(ClickAt(gear->mapToGlobal(gear->rect().center()), 1));
                EXPECT_TRUE(
                    WaitUntilQt([&] { return QApplication::activeWindow() == &dialog && x.Focused(dialogWindow); },
                                "the keyboard with the dialog after a click on the window"))
                    << "active window " << QApplication::activeWindow() << ", X focus in the window "
                    << x.Focused(window);
                ASSERT_TRUE(ClickAt(dialog.mapToGlobal(QPoint(20, 8)), 1));
                ASSERT_TRUE(WaitUntilQt([&] { return dialogPresses.Count() > 0; }, "the dialog clicked"));
                EXPECT_EQ(mainPresses.Count(), 0) << "the window took a click with the dialog open";
                EXPECT_EQ(QApplication::activeModalWidget(), &dialog) << "a second dialog opened";
            });
            ASSERT_TRUE(WaitUntilQt([&] { return QApplication::activeModalWidget() == nullptr; }, "the dialog closed"));
        }
    }
}

// Counts its animation frames and notes whether it was ever hidden.
const char* kLivePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>live</title>
<style>body { margin: 0; background: #2b4f7a; color: #fff; font: 28px sans-serif; padding: 40px; }</style></head>
<body><p>A live page</p><p id="n"></p><script>
window.drawn = 0;
window.hiddenSeen = false;
document.addEventListener('visibilitychange', function () {
  if (document.visibilityState === 'hidden') window.hiddenSeen = true;
});
(function tick() {
  window.drawn += 1;
  document.getElementById('n').textContent = 'frame ' + window.drawn;
  requestAnimationFrame(tick);
})();
</script></body></html>)";

// A display no window manager manages (a bare X session, a kiosk): openbox is ended for the test
// and started again after it. The site is the live page.
class BareDisplayTest : public DesktopWindowTest {
protected:
    const char* SitePage() const override { return kLivePage; }

    void SetUp() override
    {
        if (!TheDesktop().missing.empty() || !TheDesktop().failure.empty())
            return DesktopWindowTest::SetUp();  // skips, or fails with the desktop's fault
        TheDesktop().wm.reset();
        XWindowState x;
        ASSERT_TRUE(WaitUntil([&] { return !x.WindowManagerRuns(); }, "openbox ended"));
        DesktopWindowTest::SetUp();
    }
    void TearDown() override
    {
        DesktopWindowTest::TearDown();
        if (TheDesktop().missing.empty() && TheDesktop().failure.empty() && !TheDesktop().wm) {
            EXPECT_TRUE(StartWindowManager()) << "openbox did not start again";
        }
    }

    // `script`'s value in the page (bounded wait).
    QVariant Js(const QString& script)
    {
        bool done = false;
        QVariant value;
        dlg_->Page()->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& v) {
            value = v;
            done = true;
        });
        if (!WaitUntilQt([&] { return done; }, "the page's answer to " + script.toStdString()))
            ADD_FAILURE();
        return value;
    }

    // The live page loaded in the window, with no tray on the desktop, shown and drawing.
    ::testing::AssertionResult ShowLivePage()
    {
        if (!WaitUntilQt([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, "no tray on the desktop"))
            return ::testing::AssertionFailure() << "a tray on the desktop";
        dlg_->LoadUrl(QString::fromStdString(site_.BaseUrl() + "/"));
        return WaitUntilQt(
            [&] { return Js(QStringLiteral("document.visibilityState + ':' + (window.drawn > 0)")) == "visible:true"; },
            "the page shown and drawing");
    }
    // The page draws 30 frames more (bounded wait).
    ::testing::AssertionResult PageGoesOnDrawing(const std::string& what)
    {
        const int before = Js(QStringLiteral("window.drawn")).toInt();
        return WaitUntilQt([&] { return Js(QStringLiteral("window.drawn")).toInt() >= before + 30; }, what);
    }
};

// Play (or Exit's hide) without a tray asks for a minimise that nobody answers here: the window
// stays on screen, so it stays shown for Qt too, and its page visible and drawing.
TEST_F(BareDisplayTest, HidingWithoutATrayLeavesTheWindowAndItsPageShownAndDrawing)
{
    ASSERT_TRUE(ShowLivePage());

    dlg_->HideToTray();
    EXPECT_FALSE(dlg_->isMinimized());
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->windowHandle()->isExposed());
    EXPECT_TRUE(PageGoesOnDrawing("frames after the hide"));
    EXPECT_EQ(Js(QStringLiteral("document.visibilityState")).toString().toStdString(), "visible");
    EXPECT_FALSE(Js(QStringLiteral("window.hiddenSeen")).toBool()) << "the page was hidden";
    SaveScreen(QStringLiteral("mainwindow_hidden_without_tray_or_window_manager"));
}

// A window manager runs but leaves the minimise request unanswered: once it has had its time, the
// window, still on screen, is shown again for Qt too, and its page visible and drawing.
TEST_F(BareDisplayTest, AMinimiseTheWindowManagerLeavesUnansweredLeavesTheWindowAndItsPageShown)
{
    DeafWindowManager deaf;
    ASSERT_TRUE(deaf.Ok()) << "the window manager's selection is taken";
    ASSERT_TRUE(ShowLivePage());

    dlg_->HideToTray();
    EXPECT_TRUE(dlg_->isMinimized()) << "the request went to the window manager";
    ASSERT_TRUE(WaitUntilQt([&] { return !dlg_->MinimiseAnswerPending(); }, "the unanswered request given up"));
    EXPECT_FALSE(dlg_->isMinimized());
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->windowHandle()->isExposed());
    ASSERT_TRUE(WaitUntilQt([&] { return Js(QStringLiteral("document.visibilityState")) == "visible"; },
                            "the page visible again"));
    EXPECT_TRUE(PageGoesOnDrawing("frames after the unanswered minimise"));
}

// A window manager that announces itself in no way (twm: no ICCCM selection, no EWMH check
// window) in place of openbox for the test; openbox is started again after it.
class TwmDesktopTest : public DesktopWindowTest {
protected:
    void SetUp() override
    {
        if (!TheDesktop().missing.empty() || !TheDesktop().failure.empty())
            return DesktopWindowTest::SetUp();  // skips, or fails with the desktop's fault
        if (!Have("twm"))
            GTEST_SKIP() << "needs twm (scripts/install-deps.sh installs it)";
        TheDesktop().wm.reset();
        XWindowState x;
        ASSERT_TRUE(WaitUntil([&] { return !x.RootRedirected(); }, "openbox ended"));
        // Windows are placed without asking the pointer where; the display's one built-in font
        // serves every text of twm's (it ends when a font of its defaults is missing).
        const std::filesystem::path config = configDir_.path() / "twmrc";
        std::ofstream(config) << "RandomPlacement\nUsePPosition \"on\"\nNoGrabServer\n";
        for (const char* font : {"TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont"})
            std::ofstream(config, std::ios::app) << font << " \"fixed\"\n";
        twm_ = std::make_unique<Background>("exec twm -f '" + config.string() + "' >/dev/null 2>&1");
        ASSERT_TRUE(WaitUntil([&] { return x.RootRedirected(); }, "twm managing the display"));
        DesktopWindowTest::SetUp();
    }
    void TearDown() override
    {
        DesktopWindowTest::TearDown();
        if (twm_) {
            twm_.reset();
            XWindowState x;
            EXPECT_TRUE(WaitUntil([&] { return !x.RootRedirected(); }, "twm ended"));
            EXPECT_TRUE(StartWindowManager()) << "openbox did not start again";
        }
    }

    TempDir configDir_;
    std::unique_ptr<Background> twm_;
};

// The title bar's Minimize, and hiding without a tray, minimise the window under twm (WM_STATE
// Iconic, off the screen); a restore brings it back normal.
TEST_F(TwmDesktopTest, MinimiseReachesAWindowManagerThatDoesNotAnnounceItself)
{
    XWindowState x;
    ASSERT_FALSE(x.WindowManagerRuns()) << "twm took the window manager's selection";
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    auto* minimize = dlg_->findChild<CImageButton*>(QStringLiteral("Minimize"));
    ASSERT_TRUE(minimize);
    const xcb_window_t window = XWindowOf(*dlg_);
    struct Case {
        const char* what;
        const char* shot;
        std::function<void()> minimise;
    } const cases[] = {
        {"the title bar's Minimize", "minimize",
         [&] { EXPECT_TRUE(ClickAt(minimize->mapToGlobal(minimize->rect().center()), 1)); }},
        {"hiding without a tray", "hide", [&] { dlg_->HideToTray(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WaitUntilQt([&] { return ScreenShowsSitePage(*dlg_); }, "the page painted"));
        c.minimise();
        ASSERT_TRUE(WaitUntilQt(
            [&] {
                return x.WmState(window) == XWindowState::kIconic && dlg_->isMinimized() &&
                       !dlg_->MinimiseAnswerPending();
            },
            "the window minimised"))
            << "WM_STATE " << x.WmState(window) << ", minimised " << dlg_->isMinimized();
        EXPECT_FALSE(ScreenShowsSitePage(*dlg_)) << "the window still on screen";
        SaveScreen(QStringLiteral("mainwindow_minimised_under_twm_by_%1").arg(c.shot));
        dlg_->RestoreFromTray();
        ASSERT_TRUE(WaitUntilQt(
            [&] {
                return x.WmState(window) == XWindowState::kNormal && !dlg_->isMinimized() &&
                       dlg_->windowHandle()->isExposed();
            },
            "the window restored"));
        EXPECT_TRUE(WaitUntilQt([&] { return ScreenShowsSitePage(*dlg_); }, "the page painted again"));
    }
    SaveScreen(QStringLiteral("mainwindow_restored_under_twm"));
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
    int result = 0;
    {
        QApplication app(argc, argv);
        ImageLoader::SetSkinFolder(QStringLiteral(KE_PROGRAM_DIR "/skin"));
        UseBundledFont(QStringLiteral(KE_PROGRAM_DIR "/fonts"));
        TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
        result = RUN_ALL_TESTS();
    }
    // The display goes after the application has let go of it: a connection that sees its display
    // die ends the process from its reader thread.
    TheDesktop() = Desktop{};
    return result;
}
