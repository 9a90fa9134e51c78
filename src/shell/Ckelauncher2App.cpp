#include "shell/Ckelauncher2App.h"

#include <QApplication>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineProfile>

#include <atomic>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/GameInfoList.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/LauncherData.h"
#include "engine/install/GameInstaller.h"
#include "engine/patch/GameManager.h"
#include "net/LauncherContextNetwork.h"
#include "net/NetworkWeb.h"
#include "net/WatchSender.h"
#include "platform/InstanceLock.h"
#include "shell/CefMainDlg.h"
#include "shell/ClientApp.h"
#include "shell/ClientHandler.h"
#include "shell/JSExecuteHandler.h"
#include "shell/StartupTimeline.h"
#include "ui/ImageLoader.h"
#include "ui/MessageBoxService.h"
#include "ui/QuitSignal.h"
#include "ui/UiFont.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/GameViewDlg.h"
#include "ui/dialogs/LauncherDialogs.h"
#include "ui/model/DialogWorkers.h"

namespace {

constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(300000);
constexpr char kStarterFlag[] = "KESU_Starter";
constexpr char kDebugMarker[] = "Cef_Debug.txt";

// `work` on a worker thread from construction on; Wait lets the UI thread serve quit requests and
// the boxes the work asks for, in an event loop, until the work has ended. UI thread only.
class OffUiThread {
public:
    explicit OffUiThread(std::function<void()> work)
        : worker_([this, work = std::move(work)] {
              work();
              done_ = true;
              QMetaObject::invokeMethod(&wait_, &QEventLoop::quit, Qt::QueuedConnection);
          })
    {
    }
    ~OffUiThread() { Wait(); }
    OffUiThread(const OffUiThread&) = delete;
    OffUiThread& operator=(const OffUiThread&) = delete;

    void Wait()
    {
        if (!worker_.joinable())
            return;
        if (!done_)
            wait_.exec();
        worker_.join();
    }

private:
    QEventLoop wait_;
    std::atomic<bool> done_{false};
    std::thread worker_;  // last: it starts once the members it uses exist
};

bool DebugMarkerExists() { return std::filesystem::exists(kDebugMarker); }

}  // namespace

bool Ckelauncher2App::IsLauncherStartUpStatus(const std::vector<std::string>& args)
{
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == kStarterFlag)
            return true;
    return false;
}

void Ckelauncher2App::LoadLauncherData() { ::LoadLauncherData(); }

void Ckelauncher2App::PutRightInterruptedWork()
{
    MakeDirectories("Log/cef.log", '/');
    std::error_code ec;
    std::filesystem::remove("Log/cef.log", ec);
    // A patch that a crash or a kill interrupted is put right before any window can start one.
    GameManager::GetInstance().RecoverInterruptedPatches();
}

int Ckelauncher2App::Run(int argc, char** argv)
{
    // First: from here on SIGTERM / SIGINT are quit requests, answered in every phase below.
    QuitSignal::Install();
    StartupTimeline::Mark(StartupTimeline::Step::Started);
    StartDiagnostics();
    std::setlocale(LC_ALL, "");
    LauncherContext& ctx = LauncherContext::GetInstance();
    ctx.SetCrashReportArmed(false);
    std::error_code ec;
    std::filesystem::current_path(GetModuleDirectory(), ec);

    const std::vector<std::string> args(argv, argv + argc);
    const bool starter = IsLauncherStartUpStatus(args);
    KLOG("KeLauncher is Executeable : %s", starter ? "true" : "false");
    if (!starter) {
        StopDiagnostics();
        return 0;
    }

    // The browser engine takes its language only at its start, which comes before the rest of the
    // loading: it is read first (local files).
    ClientApp::ApplyChromiumSwitches(DebugMarkerExists(), LoadLauncherLanguage());

    // Qt sees only the program name: the launcher's own arguments are no Qt options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop's tray is looked up now, while the display is idle: once the browser engine
    // starts it keeps the display busy, and the window's tray icon would wait for it.
    QSystemTrayIcon::isSystemTrayAvailable();
    // The windows' skins decode on another core while the browser engine starts here.
    ImageLoader::PrefetchSkins();
    auto boxes = std::make_shared<MessageBoxService>();
    EngineSeam::SetMessageBox(boxes);

    // A quit request answers every box Cancel. While the main window runs it closes the window as
    // the tray's Exit does and ends every event loop, a modal dialog's that would refuse to close
    // included. Before that, it aborts the network requests: the step in progress ends on its own
    // and start-up goes no further.
    CefMainDlg* runningWindow = nullptr;
    QuitSignal quit;
    QObject::connect(&quit, &QuitSignal::requested, [&] {
        KLOG("Termination signal: closing the launcher");
        boxes->BeginShutdown();
        if (runningWindow) {
            runningWindow->ExitLauncher();
            QCoreApplication::exit(0);
            return;
        }
        NetworkWeb::AbortRequests();
    });

    ctx.SetNetwork(std::make_shared<LauncherContextNetwork>());
    ctx.SetInstallDetector(std::make_shared<GameInstallDetector>());

    WatchSender watch;
    std::thread crashReports;
    int exitCode = 0;
    // The end of every path; the network goes first, so nothing below waits for a transfer.
    auto finish = [&] {
        boxes->BeginShutdown();
        EngineSeam::SetMessageBox(nullptr);
        watch.Stop();
        NetworkWeb::AbortRequests();
        // Window workers are never joined; give them a bounded moment to leave the libraries
        // before the statics go.
        DialogWorkers::AbandonAll(std::chrono::seconds(3));
        ImageLoader::EndPrefetch();
        if (crashReports.joinable())
            crashReports.join();
        StopDiagnostics();
        return exitCode;
    };

    // The loaders reach the network: they run off the UI thread from now on.
    OffUiThread loading(LoadLauncherData);
    // The browser engine needs none of the configuration: its profile and the launcher's page, with
    // their processes, start meanwhile. The page shows nothing yet: the site is first asked for by
    // the main window, once the loading is done and this instance holds the lock, so a second
    // instance never visits it. Both go before the application object.
    std::unique_ptr<QWebEngineProfile> profile(ClientApp::CreateProfile(nullptr));
    std::unique_ptr<ClientHandler> enginePage(ClientApp::CreateEnginePage(profile.get()));
    // The windows' font: the browser's pages do not use it.
    UseBundledFont();
    // No window yet: the UI thread only waits for the loaders.
    loading.Wait();
    if (QuitSignal::Requested())
        return finish();
    StartupTimeline::Mark(StartupTimeline::Step::LoadingDone);
    auto lastHeartbeat = std::chrono::steady_clock::now() - kHeartbeatPeriod;
    KLOG("KeLauncher is Init");

    GameInfoList::GetInstance().RefreshInstalledStates(ctx.IsLiveMode() != 0);
    watch.Start();

    // Everything that changes files comes after this test: a second instance leaves the running
    // one's patches, reports and logs alone.
    platform::InstanceLock instance{std::string(LauncherConst::InstanceMutexName)};
    if (!instance.TryAcquire()) {
        KLOG("already started a KeLauncher.");
        enginePage.reset();
        const TextTable& texts = TextTable::GetInstance();
        MessageBoxDlg box;
        box.SetText(texts.GetText("TXT_Error"), texts.GetText("TXT_AlreadyRun"));
        box.SetOkOnly();
        box.DoModal();
        return finish();
    }

    // Local file work, not aborted by a quit request: it ends on its own and leaves whole files.
    OffUiThread(PutRightInterruptedWork).Wait();
    if (QuitSignal::Requested())
        return finish();
    crashReports = std::thread([] { NetworkWeb::SendPendingCrashReports(); });
    if (DebugMarkerExists())
        AppendLogLine("Watch.log", "--- Watch Log----", true);

    auto dlg = std::make_unique<CefMainDlg>(profile.get());
    dlg->SetEnginePage(enginePage.release());
    dlg->commandLine = args;
    // The game list and the dialogs of the launcher, and what they need of the main window.
    dlg->SetGameListPanel(new GameViewDlg(dlg.get()));
    dlg->SetDialogs(std::make_shared<LauncherDialogs>(dlg.get()));
    DialogHost& host = Host();
    host.mainWindow = dlg.get();
    host.isSiteInitialised = [w = dlg.get()] { return w->IsSiteInitialised(); };
    host.executeNative = [](const std::string& name, const std::vector<std::string>& arguments) {
        JSExecuteHandler::GetInstance().Execute(name, arguments);
    };
    host.showLoginDialogForGame = [w = dlg.get()](std::int32_t gameIndex) {
        return w->ShowLoginDialogForGame(gameIndex);
    };
    host.updateLoginState = [w = dlg.get()](const std::string& code) { w->UpdateLoginState(code); };
    // The site's load starts in Init; the page's calls come through the event loop, so the first
    // one meets the window shown.
    dlg->Init();
    boxes->SetMainWindow(dlg.get());
    dlg->show();
    StartupTimeline::Mark(StartupTimeline::Step::WindowShown);
    ImageLoader::EndPrefetch();

    // The heartbeat goes out with the first turn of the loop, then at most every 5 minutes.
    auto beat = [&lastHeartbeat] {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastHeartbeat >= kHeartbeatPeriod) {
            NetworkWeb::ApiWatchHeartbeat();
            lastHeartbeat = now;
        }
    };
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, beat);
    heartbeat.start(1000);
    QTimer::singleShot(0, &heartbeat, beat);

    // A request that arrived while the window was being built is answered here; a later one is
    // delivered inside app.exec(), where closing the window ends the loop.
    runningWindow = dlg.get();
    if (!QuitSignal::Requested())
        exitCode = app.exec();
    runningWindow = nullptr;
    // Every window worker's transfer ends now; none is waited for here.
    DialogWorkers::AbandonAll(std::chrono::milliseconds(0));

    // Teardown: the window leaves the seam first, so workers stopped below report nowhere and
    // a box asked for from now on answers Cancel at once.
    boxes->BeginShutdown();
    dlg->hide();
    dlg->DetachFromEngine();
    EngineSeam::SetMessageBox(nullptr);
    heartbeat.stop();
    watch.Stop();
    JSExecuteHandler::GetInstance().StopChecks();
    JSExecuteHandler::GetInstance().StopUninstallWorkers();
    GameManager::GetInstance().StopPatchWorkers();
    GameInstaller::GetInstance().StopInstallDownloads();
    ctx.SetCrashReportArmed(false);
    Host() = DialogHost{};
    dlg.reset();
    return finish();
}
