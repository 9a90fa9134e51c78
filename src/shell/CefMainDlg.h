#pragma once
// CefMainDlg: KeLauncher's main window - a frameless, resizable top-level window with its own title
// strip (drag, double-click, resize borders through the window system's move and resize), five
// title-bar buttons, the red STAGE marker, the menu bar and game list panels, and the embedded
// browser showing the site (under the window's loading cover while its first load runs in the
// page taken over at start, or first the local loading page, which forwards to the site). It sits
// in the tray (Show, Exit), answers the "showup" and notice messages of other programs, and is
// the page's script sink for the engine (IPageScript) and the bridge's window (IBridgeWindow).
//
// Thread contract: UI thread, except ExecuteJavaScript, which any thread may call: each call is
// carried to the UI thread and run in the order the calling thread issued it; without a browser,
// or once the window is gone, nothing runs.
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/JSExecuteHandler.h"
#include "shell/MainDlgLayout.h"
#include "ui/MenuBarDlg.h"
#include "ui/WindowDrag.h"
#include "ui/dialogs/BackgroundCall.h"
#include "ui/dialogs/IShellDialogs.h"

class ClientHandler;
class IGameListPanel;
class CImageButton;
class LoadingCover;
class CXColorStatic;
class QAction;
class QMenu;
class QWebEngineLoadingInfo;
class QSystemTrayIcon;
class QWebEngineProfile;
class QWebEngineView;
namespace platform {
class MessageListener;
}

class CefMainDlg final : public QWidget, public IBridgeWindow, public IMenuBarHost {
    Q_OBJECT
public:
    // `profile`: the browser's profile (an off-the-record one is made when null).
    explicit CefMainDlg(QWebEngineProfile* profile = nullptr, QWidget* parent = nullptr);
    ~CefMainDlg() override;

    // The one main window while it exists (UI thread).
    static CefMainDlg* Instance();

    // Builds the window: layout, browser (the site's load started, in the page taken over under
    // the loading cover, or the loading page with the site's address), panels, installed games,
    // tray icon, message listeners; registers the engine seam's page script and game view. The
    // window stays hidden; the caller shows it. Nothing of the page's runs in here: its calls
    // arrive through the event loop, once the caller has shown the window.
    void Init();
    // Removes this window from the engine seam and the bridge (before the engine's workers stop).
    void DetachFromEngine();

    // ---- operations of the other parts ------------------------------------------------------------
    // Any thread.
    void ExecuteJavaScript(const std::string& script);
    void LoadUrl(const QString& address);
    void LoadUrl(const std::string& address) override;
    bool CanNavigateBack() const override;
    bool CanNavigateForward() const override;
    void NavigateBack() override;
    void NavigateForward() override;
    void NavigateReload() override;
    bool IsLoggedIn() override;
    void Logout() override;
    // After a sign-in (the sign-in dialog calls it): the menu bar's signed-in look and the page.
    void UpdateLoginState(const std::string& code);
    void ShowLoginDialog() override;
    int ShowLoginDialogForGame(std::int32_t gameIndex) override;
    void RefreshGameList() override;
    void RefreshTexts() override;
    // The page's site-ready call: the sign-in handed over on the command line, at the first call only.
    void SiteInitFinish() override;
    void PushLanguageToPage();
    void RefreshInstalledGames();

    // Messages of other programs and workers.
    void OnShowUp(std::uint64_t gameIndex);
    // Returns 1 when a target game stopped the notice, else 0 (the folder is deleted either way).
    int OnShowUpNotification(std::uint64_t noticeNumber);
    void OnGameListChanged(std::int32_t gameIndex);

    // Exit button: the quit dialog without an options file, else the saved close action.
    void OnBnClickedExit();
    void ToggleMaximize();
    // The page's full-screen request: on maximises the window; off gives back the state it had
    // before (maximised or not). While on, Escape and a restore of the window end it.
    void SetPageFullScreen(bool on);
    // Asks the page to leave its full screen (its answer comes as a request with `on` false).
    void LeavePageFullScreen();
    bool IsPageFullScreen() const { return pageFullScreen_; }
    // Hides to the tray (minimises while the desktop has no tray).
    void HideToTray();
    // Minimises the window, as the title bar's Minimize does. Where nothing minimises it (no
    // window manager runs, or the one that runs leaves the request unanswered for
    // kMinimiseAnswerTime while the window stays on screen), the window stays shown for Qt too:
    // its page stays visible and live instead of hidden and blank on screen.
    void Minimise();
    static constexpr std::chrono::milliseconds kMinimiseAnswerTime{2000};
    // A minimise request still waits for the window manager's answer.
    bool MinimiseAnswerPending() const;
    // Brings the window back shown and normal, maximised when it was (the tray's click and Show,
    // a showup message), whatever minimised or hid it before; the page gets the keyboard. A dialog
    // open over the window comes back above it, raised and active.
    void RestoreFromTray();
    // Closes the window as the tray's Exit does; the application then ends.
    void ExitLauncher();

    // ---- the menu bar's host ----------------------------------------------------------------------
    // A page past the loading page has finished loading, well or not (the page buttons act).
    bool IsSiteLoaded() const override { return pageShown_; }
    int RunLoginDialog() override;
    int RunGameOptionDialog(std::int32_t gameIndex) override;
    void ClearNotInstalledMark(std::int32_t gameIndex) override;
    // Runs GameExecutor::StartGame on a worker (the window stays live); ignored while a start runs.
    void StartGame(std::int32_t gameIndex, const std::vector<std::string>& args) override;
    bool StartPending() const { return startRun_.Busy(); }

    // ---- replaceable parts ------------------------------------------------------------------------
    // The dialogs the window opens (default: PlainShellDialogs).
    void SetDialogs(std::shared_ptr<IShellDialogs> dialogs);
    // The game list panel (default: a plain list). Call before Init.
    void SetGameListPanel(IGameListPanel* panel);
    // A page of the launcher made before the window, its browser processes already up
    // (ClientApp::CreateEnginePage). Init takes it over in place of making its own and loads the
    // site in it; while that first load runs, the window's loading cover stands over the browser
    // area (no loading page, no forward). A window that makes its own page loads the loading page,
    // which forwards. Call before Init.
    void SetEnginePage(ClientHandler* page) { enginePage_ = page; }
    // The quit dialog (runs modally, applies and saves the choice); default: KEsuQuitDlg.
    std::function<void(CefMainDlg&)> runQuitDialog;
    // The process arguments (program name first), for the sign-in handed over on the command line.
    std::vector<std::string> commandLine;

    // ---- state for tests and panels ---------------------------------------------------------------
    ClientHandler* Page() const { return page_; }
    QWebEngineView* Browser() const { return browser_; }
    // The loading cover while the site's first load runs; null before and after.
    LoadingCover* Cover() const { return cover_; }
    IGameListPanel* GameList() const { return gameList_; }
    MenuBarDlg* MenuBar() const { return menuBar_; }
    bool IsSiteInitialised() const { return siteInitialised_; }
    const QString& StartAddress() const { return startAddress_; }
    bool HasTray() const { return tray_ != nullptr; }

signals:
    // The site-ready pushes ran (once per window).
    void siteInitialised();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Watches the application's dialogs (see OwnDialogModality).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayoutControls();
    void CreateBrowser();
    // The tray icon and its menu. On a desktop without a tray yet, the icon docks in the tray
    // that comes later (Qt follows the desktop's tray).
    void CreateTray();
    // A dialog over this window (its owner chain reaches it) about to show application-modal, as
    // exec() makes it unless told otherwise, is made window-modal: it blocks this window and the
    // dialogs under it, never the tray icon's own window and menu. A dialog that chose its
    // modality itself keeps it.
    void OwnDialogModality(QWidget* dialog);
    // The visible modal dialogs over this window, each after the one it is opened over.
    QList<QWidget*> OpenDialogs() const;
    void StartListeners();
    // While a minimise request waits for the window manager's answer (every 100 ms): ends once
    // the window left the screen, was restored or hidden; past kMinimiseAnswerTime with the window
    // still on screen, it is shown again for Qt.
    void CheckMinimiseAnswered();
    // A main-frame load ended: the first good load of the site initialises it (InitialiseSite),
    // once per window, as soon as the calls its page made meanwhile have come over the bridge.
    void OnLoadEnded(const QWebEngineLoadingInfo& info);
    // Pushes the language and calls the page's site-ready function.
    void InitialiseSite();
    // Every change of the site page's loading state: the loading flag, OnLoadEnded, and the end of
    // the loading cover once a load has ended (an error included).
    void OnPageLoadingChanged(const QWebEngineLoadingInfo& info);

    ClientHandler* page_ = nullptr;
    ClientHandler* enginePage_ = nullptr;  // given, not yet taken over by Init
    QWebEngineProfile* profile_ = nullptr;
    QWidget* browserHost_ = nullptr;
    QWebEngineView* browser_ = nullptr;
    LoadingCover* cover_ = nullptr;
    CImageButton* exit_ = nullptr;
    CImageButton* logo_ = nullptr;
    CImageButton* maximize_ = nullptr;
    CImageButton* option_ = nullptr;
    CImageButton* minimize_ = nullptr;
    CXColorStatic* stage_ = nullptr;
    MenuBarDlg* menuBar_ = nullptr;
    IGameListPanel* gameList_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    std::unique_ptr<platform::MessageListener> showup_, showupStage_, notification_;
    std::shared_ptr<IShellDialogs> dialogs_;
    std::shared_ptr<class MainDlgSeam> seam_;

    QString startAddress_;
    int buttonsLeft_ = 0;
    bool maximisedFlag_ = false;
    QTimer* minimiseWatch_ = nullptr;  // runs CheckMinimiseAnswered
    std::chrono::steady_clock::time_point minimiseAsked_;
    QAction* exitFullScreen_ = nullptr;  // Escape while the page is in full screen
    bool pageFullScreen_ = false;
    bool maximisedBeforeFullScreen_ = false;
    // A left press on the caption: the window moves once it is dragged.
    WindowDrag captionDrag_;
    bool siteInitialised_ = false;
    bool siteInitPending_ = false;  // the site has loaded; its bridge is not ready yet
    bool pageShown_ = false;
    bool handOverTaken_ = false;
    bool initialised_ = false;
    bool loading_ = false;
    // GameExecutor::StartGame of the menu bar's start (after a sign-in): its web calls and boxes
    // run on this worker, one start at a time. Last, so it is let go first.
    BackgroundCall startRun_{this};
};
