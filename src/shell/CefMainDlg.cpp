#include "shell/CefMainDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>
#include <utility>

#include <json/json.h>

#include <algorithm>
#include <filesystem>

#include "core/GameInfoList.h"
#include "core/JsonText.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/install/GameInstaller.h"
#include "engine/launch/GameExecutor.h"
#include "engine/launch/GameFiles.h"
#include "engine/patch/GameManager.h"
#include "platform/AtomicFile.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "shell/ClientApp.h"
#include "shell/ClientHandler.h"
#include "shell/InstallFolderBrowser.h"
#include "shell/KEsuQuitDlg.h"
#include "shell/LoadingCover.h"
#include "shell/PlainGameList.h"
#include "shell/PlainShellDialogs.h"
#include "shell/StartupTimeline.h"
#include "shell/X11Desktop.h"
#include "ui/CImageButton.h"
#include "ui/CXColorStatic.h"
#include "ui/ImageLoader.h"
#include "ui/WindowPlacement.h"
#include "ui/dialogs/IGameListPanel.h"

namespace {

CefMainDlg* g_pCefMainDlg = nullptr;

using ClientApp::kLoadingPage;
constexpr char kOptionsFile[] = "UserOption/kesu_Option.dat";
constexpr std::size_t kNoticeMaxBytes = 1048576;
const QColor kBackground(19, 19, 19);

// The launcher's icon (skin image 128, its colour key transparent); an empty icon when the skin lacks it.
QIcon LauncherIcon()
{
    const QImage icon = ProgramIconImage();
    return icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon));
}

// A title-bar button from its normal / hover / pressed skin images, sized to them.
CImageButton* MakeTitleButton(QWidget* parent, const QString& name, int normal, int hover, int pressed)
{
    auto* b = new CImageButton(normal, hover, pressed, -1, parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    if (!b->ImageSize().isEmpty())
        b->resize(b->ImageSize());
    else
        b->resize(24, 24);
    b->show();
    return b;
}

Qt::Edges EdgesOf(MainDlgLayout::FrameHit hit)
{
    using H = MainDlgLayout::FrameHit;
    switch (hit) {
    case H::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case H::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case H::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case H::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case H::Left: return Qt::LeftEdge;
    case H::Right: return Qt::RightEdge;
    case H::Top: return Qt::TopEdge;
    case H::Bottom: return Qt::BottomEdge;
    case H::None: break;
    }
    return {};
}

// `window` is a dialog window (a top-level of type Qt::Dialog) opened over `owner`: its chain of
// parent widgets reaches it.
bool IsDialogOver(const QWidget* window, const QWidget* owner)
{
    if (window == owner || !window->isWindow() || window->windowType() != Qt::Dialog)
        return false;
    for (const QWidget* w = window->parentWidget(); w; w = w->parentWidget())
        if (w == owner)
            return true;
    return false;
}

Qt::CursorShape CursorOf(MainDlgLayout::FrameHit hit)
{
    using H = MainDlgLayout::FrameHit;
    switch (hit) {
    case H::TopLeft:
    case H::BottomRight: return Qt::SizeFDiagCursor;
    case H::TopRight:
    case H::BottomLeft: return Qt::SizeBDiagCursor;
    case H::Left:
    case H::Right: return Qt::SizeHorCursor;
    case H::Top:
    case H::Bottom: return Qt::SizeVerCursor;
    case H::None: break;
    }
    return Qt::ArrowCursor;
}

}  // namespace

// The window's face towards the engine: the page script from any thread and the close request.
// The window clears itself under the lock before it dies, so a worker never posts to a dead window.
class MainDlgSeam final : public IPageScript {
public:
    explicit MainDlgSeam(CefMainDlg* dlg) : dlg_(dlg) {}
    void Detach()
    {
        std::lock_guard lock(mutex_);
        dlg_ = nullptr;
    }
    void ExecuteJavaScript(const std::string& script) override
    {
        std::lock_guard lock(mutex_);
        if (dlg_)
            dlg_->ExecuteJavaScript(script);
    }
    void CloseMainWindow() override
    {
        std::lock_guard lock(mutex_);
        if (dlg_)
            QMetaObject::invokeMethod(
                dlg_, [dlg = dlg_] { dlg->ExitLauncher(); }, Qt::QueuedConnection);
    }
    // The executor's game-start action 0 (any thread): the window goes to the tray.
    void HideMainWindow()
    {
        std::lock_guard lock(mutex_);
        if (dlg_)
            QMetaObject::invokeMethod(
                dlg_, [dlg = dlg_] { dlg->HideToTray(); }, Qt::QueuedConnection);
    }

private:
    std::mutex mutex_;
    CefMainDlg* dlg_;
};

CefMainDlg* CefMainDlg::Instance() { return g_pCefMainDlg; }

CefMainDlg::CefMainDlg(QWebEngineProfile* profile, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      profile_(profile),
      dialogs_(std::make_shared<PlainShellDialogs>()),
      seam_(std::make_shared<MainDlgSeam>(this))
{
    setObjectName(QStringLiteral("CefMainDlg"));
    setWindowTitle(QStringLiteral("Kesu Launcher"));
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    setMinimumSize(MainDlgLayout::kMinimumSize);
    setWindowIcon(LauncherIcon());
    runQuitDialog = [](CefMainDlg& dlg) {
        KEsuQuitDlg quit({[&dlg] { dlg.HideToTray(); }, [&dlg] { dlg.ExitLauncher(); }}, &dlg);
        quit.exec();
    };
    // Escape leaves the page's full screen; the shortcut is on only while the page is in it, so
    // Escape otherwise reaches the page (and never closes the window).
    exitFullScreen_ = new QAction(this);
    exitFullScreen_->setShortcut(Qt::Key_Escape);
    exitFullScreen_->setShortcutContext(Qt::WindowShortcut);
    exitFullScreen_->setEnabled(false);
    addAction(exitFullScreen_);
    connect(exitFullScreen_, &QAction::triggered, this, &CefMainDlg::LeavePageFullScreen);
}

CefMainDlg::~CefMainDlg()
{
    DetachFromEngine();
    showup_.reset();
    showupStage_.reset();
    notification_.reset();
    if (g_pCefMainDlg == this)
        g_pCefMainDlg = nullptr;
    if (qApp)
        qApp->removeEventFilter(this);
    if (tray_)
        tray_->hide();
    // The page goes before its profile (a profile outliving no page is Qt WebEngine's rule).
    delete browser_;
    browser_ = nullptr;
    delete page_;
    page_ = nullptr;
    delete enginePage_;
    enginePage_ = nullptr;
}

void CefMainDlg::DetachFromEngine()
{
    seam_->Detach();
    if (EngineSeam::PageScript() == seam_) {
        EngineSeam::SetPageScript(nullptr);
        GameExecutor::GetInstance().hideMainWindow = nullptr;
    }
    if (gameList_ && EngineSeam::GameView() == gameList_->View())
        EngineSeam::SetGameView(nullptr);
    JSExecuteHandler& bridge = JSExecuteHandler::GetInstance();
    bridge.SetWindow(nullptr);
    bridge.SetUninstallReceiver(nullptr);
    GameInstaller::GetInstance().SetFolderChooser(nullptr);
}

void CefMainDlg::SetDialogs(std::shared_ptr<IShellDialogs> dialogs)
{
    dialogs_ = dialogs ? std::move(dialogs) : std::make_shared<PlainShellDialogs>();
}

void CefMainDlg::SetGameListPanel(IGameListPanel* panel) { gameList_ = panel; }

void CefMainDlg::Init()
{
    if (initialised_)
        return;
    initialised_ = true;
    g_pCefMainDlg = this;
    setGeometry(QRect(QPoint(0, 0), MainDlgLayout::kInitialSize));

    using namespace MainDlgLayout;
    logo_ = MakeTitleButton(this, QStringLiteral("Logo"), 316, 316, 316);
    option_ = MakeTitleButton(this, QStringLiteral("Option"), 444, 443, 442);
    minimize_ = MakeTitleButton(this, QStringLiteral("Minimize"), 438, 437, 436);
    maximize_ = MakeTitleButton(this, QStringLiteral("Maximize"), 441, 440, 439);
    exit_ = MakeTitleButton(this, QStringLiteral("Exit"), 431, 432, 433);
    connect(exit_, &CImageButton::clicked, this, &CefMainDlg::OnBnClickedExit);
    connect(maximize_, &CImageButton::clicked, this, &CefMainDlg::ToggleMaximize);
    connect(minimize_, &CImageButton::clicked, this, &CefMainDlg::Minimise);
    connect(option_, &CImageButton::clicked, this, [this] {
        if (dialogs_->RunOptionDialog())
            RefreshTexts();
    });

    stage_ = new CXColorStatic(this);
    stage_->setObjectName(QStringLiteral("StageMarker"));
    stage_->SetTextColor(0x0000FF);        // RGB(255, 0, 0)
    stage_->SetBackgroundColor(0x131313);  // RGB(19, 19, 19)
    stage_->SetBold(true);
    stage_->SetFont(QStringLiteral("Tahoma"), 11);
    stage_->singleLine = true;
    stage_->setGeometry(kStageLabel);
    stage_->setAttribute(Qt::WA_TransparentForMouseEvents);

    LayoutControls();
    CreateBrowser();

    menuBar_ = new MenuBarDlg(this, this);
    menuBar_->setGeometry(3, 40, width(), MenuBarDlg::kHeight);
    menuBar_->show();

    if (!gameList_)
        gameList_ = new PlainGameList(this);
    gameList_->Widget()->setParent(this);
    gameList_->Widget()->setGeometry(3, 71, 360, height() - 68);
    gameList_->Widget()->show();
    // The window's own cursor shows its resize borders. The panels and buttons over it carry the
    // arrow (or their own cursor), so a border's cursor never stays on them: the window sees no
    // move once the pointer has crossed from its border onto a panel.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && !child->testAttribute(Qt::WA_SetCursor))
            child->setCursor(Qt::ArrowCursor);
    // The page has the keyboard when the window opens; Tab goes on to the panels' buttons.
    browser_->setFocus();

    EngineSeam::SetPageScript(seam_);
    GameExecutor::GetInstance().hideMainWindow = [seam = std::weak_ptr<MainDlgSeam>(seam_)] {
        if (auto s = seam.lock())
            s->HideMainWindow();
    };
    EngineSeam::SetGameView(gameList_->View());
    JSExecuteHandler& bridge = JSExecuteHandler::GetInstance();
    bridge.SetWindow(this);
    bridge.SetUninstallReceiver(
        [seam = std::weak_ptr<MainDlgSeam>(seam_), self = QPointer<CefMainDlg>(this)](std::int32_t gameIndex) {
            // Worker thread: the window handles it on the UI thread, if it still exists then.
            if (auto s = seam.lock())
                QMetaObject::invokeMethod(
                    qApp,
                    [self, gameIndex] {
                        if (self)
                            self->OnGameListChanged(gameIndex);
                    },
                    Qt::QueuedConnection);
        });

    // The install folder is chosen in the folder browser over this window.
    GameInstaller::GetInstance().SetFolderChooser(
        [self = QPointer<QWidget>(this)](std::int32_t, const std::string& defaultFolder) {
            return InstallFolderBrowser::Choose(self, defaultFolder);
        });

    RefreshInstalledGames();
    // Sees every dialog before it shows (OwnDialogModality).
    qApp->installEventFilter(this);
    CreateTray();
    StartListeners();
    resizeEvent(nullptr);
}

void CefMainDlg::LayoutControls()
{
    using namespace MainDlgLayout;
    if (!exit_)
        return;
    const TitleButtonSizes sizes{logo_->size(), exit_->size(), maximize_->size(), minimize_->size(), option_->size()};
    const TitleButtonRects r = LayoutTitleButtons(width(), sizes);
    logo_->move(r.logo.topLeft());
    exit_->move(r.exit.topLeft());
    maximize_->move(r.maximize.topLeft());
    minimize_->move(r.minimize.topLeft());
    option_->move(r.option.topLeft());
    buttonsLeft_ = r.buttonsLeft;

    const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
    stage_->SetWindowText(live ? QString() : QStringLiteral("STAGE"));
    // The marker's box grows when the bundled face draws the word wider than the box.
    stage_->WidenToText(kStageLabel.width());
    stage_->setVisible(!live);
    GameInfoList::GetInstance().RefreshInstalledStates(live);
    update();
}

void CefMainDlg::CreateBrowser()
{
    using namespace MainDlgLayout;
    if (!profile_)
        profile_ = ClientApp::CreateProfile(this);
    browserHost_ = new QWidget(this);
    browserHost_->setObjectName(QStringLiteral("BrowserHost"));
    browserHost_->setGeometry(kInitialBrowserHost);

    const bool adopted = enginePage_ != nullptr;
    page_ = adopted ? std::exchange(enginePage_, nullptr) : ClientApp::CreatePage(profile_);
    browser_ = new BrowserView(browserHost_);
    browser_->setPage(page_);
    browser_->setGeometry(QRect(QPoint(0, 0), kInitialBrowserHost.size()));
    if (adopted) {
        // The cover stands over the site until its first load has ended.
        cover_ = new LoadingCover(browserHost_);
        cover_->setGeometry(browser_->geometry());
        connect(cover_, &LoadingCover::shown, this,
                [] { StartupTimeline::Mark(StartupTimeline::Step::LoadingPageShown); });
    }

    // A load that gives the page a new drawing surface (the loading page's forward to the site, a
    // change of site) hides the surface that had the keyboard, and the toolkit hands the keyboard
    // on to the next control: the menu bar's Back, which Space would then press. The page takes it
    // back once the new surface is in place (queued: the view sets it up after hiding the old one).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!old || old->isVisible() || !browser_ || !browser_->isAncestorOf(old) || !now || now->window() != this ||
            browser_->isAncestorOf(now))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, now = QPointer<QWidget>(now)] {
                if (browser_ && now && now->hasFocus())
                    browser_->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    });
    connect(page_, &QWebEnginePage::loadingChanged, this, &CefMainDlg::OnPageLoadingChanged);
    connect(page_, &ClientHandler::bridgeReady, this, [this] {
        if (siteInitPending_ && !siteInitialised_)
            InitialiseSite();
    });
    connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& title) { setWindowTitle(title); });
    connect(page_, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        request.accept();
        SetPageFullScreen(request.toggleOn());
    });

    startAddress_ = ClientApp::SiteStartAddress();
    if (adopted) {
        page_->load(QUrl(startAddress_));
    } else {
        const QString first = QUrl::fromLocalFile(ClientApp::LoadingPagePath()).toString() + QStringLiteral("?url=") +
                              QString::fromStdString(UrlEncode(startAddress_.toStdString()));
        page_->load(QUrl(first));
    }
    browserHost_->show();
    // Centred on the primary screen's usable area; on one smaller than the window, its title strip
    // stays on it (WindowPlacement).
    WindowPlacement::MoveCenteredOnWindow(this, nullptr);
    LauncherContext::GetInstance().SetCrashReportArmed(true);
}

void CefMainDlg::CreateTray()
{
    trayMenu_ = new QMenu(this);
    QAction* show = trayMenu_->addAction(QStringLiteral("Show"));
    QAction* exit = trayMenu_->addAction(QStringLiteral("E&xit"));
    connect(show, &QAction::triggered, this, &CefMainDlg::RestoreFromTray);
    connect(exit, &QAction::triggered, this, &CefMainDlg::ExitLauncher);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        KLOG("No tray on this desktop yet: hiding the launcher minimises it until one comes");
    // Shown also without a tray: Qt docks the icon in the desktop's tray once one comes.
    tray_ = new QSystemTrayIcon(LauncherIcon(), this);
    tray_->setToolTip(QStringLiteral("KESULauncher"));
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            RestoreFromTray();
    });
    tray_->show();
}

bool CefMainDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The show event comes before the window system's window is shown, and with it the modality
    // the window blocks the others with.
    if (event->type() == QEvent::Show && watched->isWidgetType())
        OwnDialogModality(static_cast<QWidget*>(watched));
    return QWidget::eventFilter(watched, event);
}

void CefMainDlg::OwnDialogModality(QWidget* dialog)
{
    if (dialog->windowModality() != Qt::ApplicationModal || dialog->testAttribute(Qt::WA_SetWindowModality) ||
        !IsDialogOver(dialog, this))
        return;
    dialog->setWindowModality(Qt::WindowModal);
    // The widget passes its modality on to its window only when it changes from none; here it
    // changes from application-modal, so the window is told directly.
    if (QWindow* window = dialog->windowHandle())
        window->setModality(Qt::WindowModal);
}

QList<QWidget*> CefMainDlg::OpenDialogs() const
{
    QList<QWidget*> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isModal() && IsDialogOver(w, this))
            dialogs.append(w);
    // A dialog opened over another one lies deeper in its owner chain.
    const auto depth = [](const QWidget* w) {
        int n = 0;
        for (; w; w = w->parentWidget())
            ++n;
        return n;
    };
    std::stable_sort(dialogs.begin(), dialogs.end(),
                     [&](const QWidget* a, const QWidget* b) { return depth(a) < depth(b); });
    return dialogs;
}

void CefMainDlg::StartListeners()
{
    auto post = [this](void (CefMainDlg::*handler)(std::uint64_t)) {
        // Listener thread: carried to the UI thread; the listeners stop before the window dies.
        return [this, handler](std::uint64_t wParam) {
            QMetaObject::invokeMethod(
                this, [this, handler, wParam] { (this->*handler)(wParam); }, Qt::QueuedConnection);
        };
    };
    auto notice = [this](std::uint64_t n) {
        QMetaObject::invokeMethod(
            this, [this, n] { OnShowUpNotification(n); }, Qt::QueuedConnection);
    };
    showup_ = std::make_unique<platform::MessageListener>(std::string(LauncherConst::ShowupMessage),
                                                          post(&CefMainDlg::OnShowUp));
    showupStage_ = std::make_unique<platform::MessageListener>(std::string(LauncherConst::ShowupMessageStage),
                                                               post(&CefMainDlg::OnShowUp));
    notification_ =
        std::make_unique<platform::MessageListener>(std::string(LauncherConst::ShowupNotificationMessage), notice);
    for (platform::MessageListener* l : {showup_.get(), showupStage_.get(), notification_.get()})
        if (platform::Result r = l->Start(); !r.ok)
            KLOG("Message listener not started: %s", r.error.c_str());
}

void CefMainDlg::resizeEvent(QResizeEvent*)
{
    if (!browser_)
        return;
    const int cx = width();
    const int cy = height();
    LayoutControls();
    const MainDlgLayout::PanelRects p = MainDlgLayout::LayoutPanels(cx, cy);
    browserHost_->setGeometry(p.browserHost);
    browser_->setGeometry(p.browser);
    if (cover_)
        cover_->setGeometry(p.browser);
    if (gameList_)
        gameList_->Widget()->setGeometry(p.gameList);
    if (menuBar_)
        menuBar_->setGeometry(p.menuBar);
}

void CefMainDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (!maximisedFlag_) {
            const auto hit = MainDlgLayout::HitTestBorder(pos.x(), pos.y(), width(), height());
            if (hit != MainDlgLayout::FrameHit::None && windowHandle()) {
                windowHandle()->startSystemResize(EdgesOf(hit));
                return;
            }
        }
        if (MainDlgLayout::InCaptionDragArea(pos.x(), pos.y(), buttonsLeft_)) {
            // The move starts once the pointer is dragged: a window manager's move takes the
            // pointer, and the second click of a double-click would never reach the window.
            captionDrag_.Press(*event);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void CefMainDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        captionDrag_.Cancel();
    QWidget::mouseReleaseEvent(event);
}

void CefMainDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
    captionDrag_.Cancel();
    if (event->button() == Qt::LeftButton && MainDlgLayout::InTitleStrip(event->position().toPoint().y())) {
        ToggleMaximize();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void CefMainDlg::mouseMoveEvent(QMouseEvent* event)
{
    // A window manager that un-maximises on the drag reports it as a state change.
    if (captionDrag_.Move(this, *event))
        return;
    const QPoint pos = event->position().toPoint();
    const auto hit = maximisedFlag_ ? MainDlgLayout::FrameHit::None
                                    : MainDlgLayout::HitTestBorder(pos.x(), pos.y(), width(), height());
    // The resize cursor only over the borders (the panels carry their own, see Init).
    if (hit == MainDlgLayout::FrameHit::None)
        unsetCursor();
    else
        setCursor(CursorOf(hit));
    QWidget::mouseMoveEvent(event);
}

void CefMainDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape never close the launcher.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CefMainDlg::closeEvent(QCloseEvent* event)
{
    if (tray_)
        tray_->hide();
    event->accept();
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void CefMainDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        // The flag follows the window's state on every path (buttons, tray, showup, the page's
        // full screen, the window manager): the borders resize exactly when it is not maximised.
        maximisedFlag_ = isMaximized();
        // Restored by the player (the Maximize button, a double-click, the desktop) while the page
        // is in full screen: the page leaves it and the window stays restored.
        if (pageFullScreen_ && !isMaximized() && !isMinimized()) {
            maximisedBeforeFullScreen_ = false;
            LeavePageFullScreen();
        }
        LayoutControls();
    }
    // The window manager activates the window a player clicks, also one a dialog blocks: the
    // keyboard goes on to the dialog on top, as a blocked owner hands it to its dialog.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        if (const QList<QWidget*> dialogs = OpenDialogs(); !dialogs.isEmpty()) {
            QMetaObject::invokeMethod(
                dialogs.back(),
                [dialog = QPointer<QWidget>(dialogs.back())] {
                    if (dialog && dialog->isVisible()) {
                        dialog->raise();
                        dialog->activateWindow();
                    }
                },
                Qt::QueuedConnection);
        }
    }
    QWidget::changeEvent(event);
}

void CefMainDlg::SetPageFullScreen(bool on)
{
    if (on) {
        if (!pageFullScreen_)
            maximisedBeforeFullScreen_ = isMaximized();
        pageFullScreen_ = true;
        exitFullScreen_->setEnabled(true);
        showMaximized();
        return;
    }
    const bool wasOn = std::exchange(pageFullScreen_, false);
    exitFullScreen_->setEnabled(false);
    // Back to the state before the full screen: a window maximised before stays maximised.
    if (!(wasOn && maximisedBeforeFullScreen_))
        showNormal();
}

void CefMainDlg::LeavePageFullScreen()
{
    if (page_ && pageFullScreen_)
        page_->triggerAction(QWebEnginePage::ExitFullScreen);
}

void CefMainDlg::ToggleMaximize()
{
    if (!isMaximized())
        showMaximized();
    else
        showNormal();
    maximisedFlag_ = isMaximized();
    setWindowTitle(QStringLiteral("Kesu Launcher"));
    LayoutControls();
}

void CefMainDlg::OnBnClickedExit()
{
    if (!QFile::exists(QLatin1String(kOptionsFile))) {
        if (runQuitDialog)
            runQuitDialog(*this);
        else
            ExitLauncher();
        return;
    }
    if (LauncherContext::GetInstance().GetCloseAction() != 0)
        ExitLauncher();
    else
        HideToTray();
}

void CefMainDlg::HideToTray()
{
    // Asked at each hide: the desktop may have got its tray since the icon was set up.
    if (tray_ && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        return;
    }
    Minimise();
}

void CefMainDlg::Minimise()
{
    // Where no window manager runs (a bare X session, a kiosk), nothing answers the request: the
    // window would stay on screen with Qt believing it minimised, its page hidden, blank and not
    // drawing until something exposes the window again. There it stays what it is: shown and live.
    if (X11Desktop::HasNoWindowManager(this))
        return;
    showMinimized();
    // A window manager may run and still leave the request unanswered (some kiosk ones do).
    minimiseAsked_ = std::chrono::steady_clock::now();
    if (!minimiseWatch_) {
        minimiseWatch_ = new QTimer(this);
        minimiseWatch_->setInterval(100);
        connect(minimiseWatch_, &QTimer::timeout, this, &CefMainDlg::CheckMinimiseAnswered);
    }
    minimiseWatch_->start();
}

bool CefMainDlg::MinimiseAnswerPending() const { return minimiseWatch_ && minimiseWatch_->isActive(); }

void CefMainDlg::CheckMinimiseAnswered()
{
    // Restored or hidden meanwhile, or minimised for real (off X11 there is nothing to learn).
    if (!isMinimized() || !isVisible() || !X11Desktop::IsOnScreen(this)) {
        minimiseWatch_->stop();
        return;
    }
    if (std::chrono::steady_clock::now() - minimiseAsked_ < kMinimiseAnswerTime)
        return;
    minimiseWatch_->stop();
    // Should the window manager answer after all, Qt learns it from the window's state again.
    KLOG("The window manager left the minimise request unanswered: the window stays shown");
    setWindowState(windowState() & ~Qt::WindowMinimized);
}

void CefMainDlg::RestoreFromTray()
{
    // As the desktop restores a minimised window: to the size it had, maximised included.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    // A window hidden to the tray is mapped anew: after an earlier minimise it would still ask the
    // window manager to map it iconic.
    if (!isVisible())
        X11Desktop::ClearIconicInitialState(this);
    show();
    raise();
    activateWindow();
    // The page has the keyboard again, as at start: a panel's button that held it when the window
    // went would take the next Space (the menu bar's Back sends the page back).
    if (browser_)
        browser_->setFocus(Qt::ActiveWindowFocusReason);
    // A dialog open over the window blocks it: it comes back with the window, above it, and gets
    // the keyboard (a window manager that minimised the window may have minimised it too).
    const QList<QWidget*> dialogs = OpenDialogs();
    for (QWidget* dialog : dialogs) {
        // Opened while the window was hidden, a dialog may not be taken as the window's own.
        X11Desktop::RenewTransientFor(dialog);
        if (dialog->isMinimized())
            dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
        dialog->raise();
    }
    if (!dialogs.isEmpty())
        dialogs.back()->activateWindow();
}

void CefMainDlg::ExitLauncher() { close(); }

void CefMainDlg::ExecuteJavaScript(const std::string& script)
{
    // Queued calls from one thread to one receiver arrive in the order they were posted.
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromStdString(script)] {
            if (page_) {
                KLOG("ExecuteJavaScript...");
                page_->runJavaScript(text, QWebEngineScript::MainWorld);
            }
        },
        Qt::QueuedConnection);
}

void CefMainDlg::LoadUrl(const QString& address)
{
    if (page_)
        page_->load(QUrl(address));
}

void CefMainDlg::LoadUrl(const std::string& address) { LoadUrl(QString::fromStdString(address)); }

bool CefMainDlg::CanNavigateBack() const
{
    KLOG("CanNavigateBack...");
    return page_ && page_->history()->canGoBack();
}

bool CefMainDlg::CanNavigateForward() const
{
    KLOG("CanNavigateForward...");
    return page_ && page_->history()->canGoForward();
}

void CefMainDlg::NavigateBack()
{
    if (!page_ || loading_)
        return;
    KLOG("NavigateBack...");
    page_->triggerAction(QWebEnginePage::Back);
}

void CefMainDlg::NavigateForward()
{
    if (!page_ || loading_)
        return;
    KLOG("NavigateForward...");
    page_->triggerAction(QWebEnginePage::Forward);
}

void CefMainDlg::NavigateReload()
{
    if (!page_ || loading_)
        return;
    KLOG("NavigateReload...");
    page_->triggerAction(QWebEnginePage::Reload);
}

bool CefMainDlg::IsLoggedIn() { return menuBar_ && menuBar_->IsLoggedIn(); }

void CefMainDlg::Logout()
{
    if (menuBar_)
        menuBar_->Logout();
}

void CefMainDlg::UpdateLoginState(const std::string& code)
{
    if (menuBar_)
        menuBar_->UpdateLoginState(code);
}

void CefMainDlg::ShowLoginDialog()
{
    if (!menuBar_)
        return;
    menuBar_->SetPendingGameIndex(0);
    menuBar_->OnBnClickedLogin();
}

int CefMainDlg::ShowLoginDialogForGame(std::int32_t gameIndex)
{
    if (!menuBar_)
        return kIdCancel;
    menuBar_->SetPendingGameIndex(gameIndex);
    return menuBar_->OnBnClickedLogin();
}

int CefMainDlg::RunLoginDialog() { return dialogs_->RunLoginDialog(); }

int CefMainDlg::RunGameOptionDialog(std::int32_t gameIndex) { return dialogs_->RunGameOptionDialog(gameIndex); }

void CefMainDlg::ClearNotInstalledMark(std::int32_t gameIndex)
{
    if (gameList_)
        gameList_->ClearNotInstalledMark(gameIndex);
}

void CefMainDlg::StartGame(std::int32_t gameIndex, const std::vector<std::string>& args)
{
    if (!startRun_.Start<bool>(
            [gameIndex, args] {
                GameExecutor::GetInstance().StartGame(gameIndex, args);
                return true;
            },
            [](const bool&) {}))
        KLOG("The start of game %d was not begun: a start is still running", gameIndex);
}

void CefMainDlg::RefreshGameList()
{
    if (GameInstaller::GetInstance().IsInstalling() || GameManager::GetInstance().IsPatching())
        return;
    gameList_->RemoveAllGames();
    RefreshInstalledGames();
}

void CefMainDlg::RefreshTexts()
{
    if (gameList_)
        gameList_->RefreshTexts();
    if (menuBar_)
        menuBar_->Redraw();
}

void CefMainDlg::SiteInitFinish()
{
    // The hand-over's one-time password is spent by its first check: a second site-ready call of
    // the page must not check it again (the failed check would sign the player out).
    if (handOverTaken_)
        return;
    handOverTaken_ = true;
    StartupTimeline::Mark(StartupTimeline::Step::SiteReady);
    std::string gameCode;
    if (LauncherContext::GetInstance().ParseCommandLine(commandLine, gameCode))
        UpdateLoginState(gameCode);
}

void CefMainDlg::PushLanguageToPage()
{
    LauncherContext& ctx = LauncherContext::GetInstance();
    const std::vector<LanguageInfo> languages = ctx.GetLanguageList();
    if (languages.empty())
        return;
    std::size_t index = static_cast<std::size_t>(ctx.FindLanguageIndex(ctx.GetLanguageId()));
    if (index >= languages.size())
        index = 0;
    const LanguageInfo& lang = languages[index];
    ExecuteJavaScript("kesuLangChange('" + EscapeJsString(lang.pageText1) + "', '" + EscapeJsString(lang.pageText2) +
                      "', '" + EscapeJsString(lang.code) + "')");
    ctx.SetPageLanguageId(lang.id);
}

void CefMainDlg::OnPageLoadingChanged(const QWebEngineLoadingInfo& info)
{
    loading_ = info.status() == QWebEngineLoadingInfo::LoadStartedStatus;
    if (loading_) {
        // The end of this load decides, with its own document's bridge.
        siteInitPending_ = false;
        return;
    }
    OnLoadEnded(info);
    if (cover_) {
        delete cover_;
        cover_ = nullptr;
    }
}

void CefMainDlg::OnLoadEnded(const QWebEngineLoadingInfo& info)
{
    if (info.url().toString().contains(QLatin1String(kLoadingPage)))
        return;
    // The page buttons wait for the first load past the loading page, a failed one included:
    // Reload is how the player reaches a site that was down.
    pageShown_ = true;
    // Only the site itself is initialised. A failed load (no connection, an HTTP error status, the
    // browser's error page) shows no site: nothing there takes the language or the site-ready call,
    // and the sign-in handed over on the command line would be lost. The first good load does it.
    if (siteInitialised_ || info.status() != QWebEngineLoadingInfo::LoadSucceededStatus || info.isErrorPage()) {
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            KLOG("Page load failed (%d): %s", info.errorCode(),
                 info.url().toString(QUrl::RemoveQuery).toUtf8().constData());
        return;
    }
    StartupTimeline::Mark(StartupTimeline::Step::SiteLoaded);
    // The calls the page made before its load ended may still be on their way over the bridge:
    // the site is initialised once they are in, so each meets the launcher as it was when made (no
    // language pushed yet, for one).
    if (page_->Policy().BridgeAllowed(info.url()) && !page_->BridgeReady()) {
        siteInitPending_ = true;
        return;
    }
    InitialiseSite();
}

void CefMainDlg::InitialiseSite()
{
    siteInitPending_ = false;
    PushLanguageToPage();
    siteInitialised_ = true;
    ExecuteJavaScript("app.kesuSitInitFinish()");
    emit siteInitialised();
}

void CefMainDlg::RefreshInstalledGames()
{
    LauncherContext& ctx = LauncherContext::GetInstance();
    std::vector<std::int32_t> games;
    ctx.GetGamesByLastRun(games);
    const bool live = ctx.IsLiveMode() != 0;
    const std::shared_ptr<IGameView> view = gameList_->View();
    for (const std::int32_t index : games) {
        const GameInfo game = GameInfoList::GetInstance().FindGame(index);
        const std::string key = game.GetRegistryKey(live);
        if (game.gameIndex == 0 || key.empty() || !RegistryKeyExists(RegistryRoot::HKCU, key))
            continue;
        // Rewrites PATH with one trailing separator; a game whose executables are gone loses its key.
        if (!UnregisterMissingGame(game, live))
            continue;
        view->AddGame(index);
        gameList_->DeselectOtherGames(index);
    }
    view->LayoutTiles();
}

void CefMainDlg::OnShowUp(std::uint64_t gameIndex)
{
    const auto index = static_cast<std::int32_t>(gameIndex);
    if (index != 0 && GameInfoList::GetInstance().FindGame(index).gameIndex != 0)
        gameList_->SelectGame(index, true);
    RestoreFromTray();
}

int CefMainDlg::OnShowUpNotification(std::uint64_t noticeNumber)
{
    RestoreFromTray();
    const std::filesystem::path folder =
        std::filesystem::current_path() / "Notice" / std::to_string(static_cast<unsigned>(noticeNumber));
    auto finish = [&folder](int result) {
        DeleteDirectoryTree(folder.string());
        return result;
    };
    // Read without waiting: a FIFO or device at the name must not hold the UI thread.
    const auto head = platform::ReadFileHead(folder / "Notice.json", kNoticeMaxBytes);
    if (!head)
        return finish(0);
    const std::string& bytes = *head;
    Json::Value root;
    if (!ParseJsonText(bytes, root) || !root.isObject())
        return finish(0);
    const Json::Value target = root.get("TargetGame", Json::Value());
    if (target.isString() && !target.asString().empty()) {
        // The code is compared in lower case, on both sides: the service-code table may spell its
        // codes in capitals.
        auto lower = [](std::string text) {
            for (char& c : text)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            return text;
        };
        const std::string code = lower(target.asString());
        LauncherContext& ctx = LauncherContext::GetInstance();
        std::int32_t index = 0;
        for (const auto& [known, gameIndex] : ctx.GetServiceCodes())
            if (index == 0 && lower(known) == code)
                index = gameIndex;
        if (index == 0)
            return finish(1);
        const GameInfo game = GameInfoList::GetInstance().FindGame(index);
        if (game.gameIndex != 0 && !RegistryKeyExists(RegistryRoot::HKCU, game.GetRegistryKey(ctx.IsLiveMode() != 0)))
            return finish(1);
    }
    const Json::Value url = root.get("URL", Json::Value());
    if (url.isString() && platform::IsWebUrl(url.asString()))
        LoadUrl(QString::fromStdString(url.asString()));
    return finish(0);
}

void CefMainDlg::OnGameListChanged(std::int32_t gameIndex)
{
    if (GameInfoList::GetInstance().FindGame(gameIndex).gameIndex != 0) {
        LauncherContext::GetInstance().ClearPageGameId();
        const std::shared_ptr<IGameView> view = gameList_->View();
        view->RemoveGame(gameIndex);
        view->LayoutTiles();
    } else if (!GameInstaller::GetInstance().IsInstalling() && !GameManager::GetInstance().IsPatching()) {
        gameList_->RemoveAllGames();
        RefreshInstalledGames();
    }
}
