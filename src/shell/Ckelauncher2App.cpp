#include "shell/Ckelauncher2App.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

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
#include "shell/JSExecuteHandler.h"
#include "ui/MessageBoxService.h"
#include "ui/UiFont.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/GameViewDlg.h"
#include "ui/dialogs/LauncherDialogs.h"

namespace {

constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(300000);
constexpr char kStarterFlag[] = "KESU_Starter";
constexpr char kDebugMarker[] = "Cef_Debug.txt";

int g_signalPipe[2] = {-1, -1};

void OnTerminateSignal(int)
{
    const char byte = 1;
    // Async-signal-safe: the UI thread reads the pipe and closes the window.
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

void InstallSignalPipe()
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = OnTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool DebugMarkerExists() { return std::filesystem::exists(kDebugMarker); }

}  // namespace

bool Ckelauncher2App::IsLauncherStartUpStatus(const std::vector<std::string>& args)
{
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == kStarterFlag)
            return true;
    return false;
}

void Ckelauncher2App::LoadLauncherData()
{
    ::LoadLauncherData();
    // A patch that a crash or a kill interrupted is put right before any window can start one.
    GameManager::GetInstance().RecoverInterruptedPatches();
}

int Ckelauncher2App::Run(int argc, char** argv)
{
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

    ClientApp::ApplyChromiumSwitches(DebugMarkerExists());
    MakeDirectories("Log/cef.log", '/');
    std::filesystem::remove("Log/cef.log", ec);

    // Qt sees only the program name: the launcher's own arguments are no Qt options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    InstallSignalPipe();
    UseBundledFont();
    auto boxes = std::make_shared<MessageBoxService>();
    EngineSeam::SetMessageBox(boxes);

    ctx.SetNetwork(std::make_shared<LauncherContextNetwork>());
    ctx.SetInstallDetector(std::make_shared<GameInstallDetector>());

    // The loaders reach the network: run them off the UI thread, which only waits (no window yet).
    {
        QEventLoop wait;
        std::atomic<bool> done{false};
        std::thread loader([&] {
            LoadLauncherData();
            done = true;
            QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
        });
        if (!done)
            wait.exec();
        loader.join();
    }
    auto lastHeartbeat = std::chrono::steady_clock::now() - kHeartbeatPeriod;
    KLOG("KeLauncher is Init");

    GameInfoList::GetInstance().RefreshInstalledStates(ctx.IsLiveMode() != 0);
    WatchSender watch;
    watch.Start();
    std::thread crashReports([] { NetworkWeb::SendPendingCrashReports(); });

    platform::InstanceLock instance{std::string(LauncherConst::InstanceMutexName)};
    int exitCode = 0;
    if (!instance.TryAcquire()) {
        KLOG("already started a KeLauncher.");
        const TextTable& texts = TextTable::GetInstance();
        MessageBoxDlg box;
        box.SetText(texts.GetText("TXT_Error"), texts.GetText("TXT_AlreadyRun"));
        box.SetOkOnly();
        box.DoModal();
    } else {
        if (DebugMarkerExists())
            AppendLogLine("Watch.log", "--- Watch Log----", true);

        auto dlg = std::make_unique<CefMainDlg>();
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
        dlg->Init();
        boxes->SetMainWindow(dlg.get());
        dlg->show();

        QSocketNotifier termination(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&termination, &QSocketNotifier::activated, dlg.get(), [&dlg] {
            char buffer[16];
            while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            KLOG("Termination signal: closing the launcher");
            dlg->ExitLauncher();
        });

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

        exitCode = app.exec();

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
    }
    boxes->BeginShutdown();
    EngineSeam::SetMessageBox(nullptr);
    watch.Stop();
    NetworkWeb::AbortRequests();
    crashReports.join();
    StopDiagnostics();
    return exitCode == 0 ? 0 : exitCode;
}
