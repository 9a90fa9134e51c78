/*
 * Drives one bootstrapper run from the instance locks through clean-up and update to the start of
 * the next program. InitDialog runs these steps on the UI thread and hands the network work to a
 * single worker thread. The worker ends by posting a message, and HandleMessage acts on it back on
 * the UI thread and tells the window whether to close. The atomic flags are what both threads read
 * about progress and quitting; the engine is used by both, so a previous worker is joined before a
 * new one starts.
 */
#include "bootstrapper/CKESULauncherApp.h"

#include "bootstrapper/BootstrapCleanup.h"
#include "bootstrapper/BootstrapReports.h"
#include "core/LauncherConst.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "net/NetworkWeb.h"
#include "platform/FileSystem.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kRestartArgument = "KESU_Restart";
constexpr std::string_view kStarterArgument = "KESU_Starter";
}  // namespace

// The engine is built from options_, not from the moved-from parameter, so options_ must stay
// declared before engine_ in the class.
CKESULauncherApp::CKESULauncherApp(Options options)
    : options_(std::move(options)), engine_(options_.programDir, options_.registry)
{
}

// A std::thread destroyed while joinable terminates the process, hence the join in Shutdown.
CKESULauncherApp::~CKESULauncherApp() { Shutdown(); }

void CKESULauncherApp::LoadLanguageText()
{
    engine_.ReadLanguageInfo(fs::path("Info") / "Langinfo.inf");
    const auto languages = engine_.GetLanguageList();
    if (languages.empty())
        return;
    const auto& record = languages[static_cast<std::size_t>(engine_.FindLanguageIndex(engine_.LanguageId()))];
    TextTable::GetInstance().Load(record.code, options_.programDir.string());
}

bool CKESULauncherApp::InitDialog(IBootstrapWindow* window)
{
    window_ = window;
    engine_.SetWindow(window);
    // The locks come before the clean-up, because clearing "Output" would pull the work folder
    // from under another running bootstrapper.
    if (CheckSingleInstance() || quitRequested_.load()) {
        if (window_)
            window_->Post(BootstrapMessage::Close);
        return false;
    }
    CleanUp();
    OnBnClickedStart();
    return true;
}

bool CKESULauncherApp::CheckSingleInstance()
{
    bool mustClose = false;
    launcherLock_ =
        std::make_unique<platform::InstanceLock>(std::string(LauncherConst::InstanceMutexName), options_.lockFolder);
    // A failed attempt with an empty error text means another process holds the lock. With an
    // error text the lock could not be tested; that is logged and the start goes on.
    if (!launcherLock_->TryAcquire() && launcherLock_->Error().empty()) {
        // A launcher runs: it brings its window to the front.
        const auto message = engine_.IsLiveMode() ? LauncherConst::ShowupMessage : LauncherConst::ShowupMessageStage;
        platform::Broadcast(std::string(message), 0, options_.lockFolder);
        launcherLock_.reset();
        mustClose = true;
    } else {
        if (!launcherLock_->Error().empty())
            KLOG("Launcher lock: %s", launcherLock_->Error().c_str());
        // A launcher of ours without its lock is stale.
        platform::KillProcessesByPath(options_.programDir / LauncherConst::MainLauncherExe, 9);
    }

    // Tested even when a launcher was found, so both conditions can be reported in one start.
    ownLock_ = std::make_unique<platform::InstanceLock>(std::string(LauncherConst::BootstrapperMutexName),
                                                        options_.lockFolder);
    if (!ownLock_->TryAcquire() && ownLock_->Error().empty()) {
        MessageBoxDlg box;
        box.SetText("KESULauncher_" + TextTable::GetInstance().GetText("TXT_Error"),
                    TextTable::GetInstance().GetText("TXT_AlreadyRun"));
        box.UseErrorColor();
        box.SetOkOnly();
        box.DoModal();
        ownLock_.reset();
        mustClose = true;
    }
    // One of the two locks may have been obtained although the other was not; it must not stay
    // held by a program that is closing.
    if (mustClose)
        ReleaseLocks();
    return mustClose;
}

void CKESULauncherApp::CleanUp()
{
    const fs::path& dir = options_.programDir;
    std::error_code ec;
    fs::remove(dir / LauncherConst::BootstrapperOldExe, ec);
    ApplyRemoveList(dir);
    // The offset is added to the current time, so it is negative for a cut-off in the past.
    CleanLogsAndDumps(dir, -7);
    DeleteOldFiles(dir);
    DeleteStagedFiles(dir);
    // DeleteStagedFiles leaves this folder out because it is removed whole here.
    if (fs::exists(dir / "Output", ec))
        platform::RemoveTree(dir / "Output");
}

void CKESULauncherApp::OnBnClickedStart()
{
    if (quitRequested_.load() || !engine_.ReadInstallRegistry() || busy_.load())
        return;
    StartWorker(false);
}

void CKESULauncherApp::StartWorker(bool recovery)
{
    if (worker_.joinable())
        worker_.join();  // the last worker has posted its final message
    // Set before the thread exists, so a second Start cannot slip in. The worker clears busy_ just
    // before its final post, while workerFinished_ turns true only after that post.
    busy_ = true;
    workerFinished_ = false;
    worker_ = std::thread([this, recovery] {
        recovery ? RecoveryThread() : PatchThread();
        workerFinished_ = true;
    });
}

void CKESULauncherApp::PatchThread()
{
    engine_.SetIpInfo(FetchIpInfo());
    // Equal versions skip the patch and still lead to the launcher. If the check or the patch
    // fails, this method posts nothing and only clears busy_.
    if (engine_.CheckServerVersion() &&
        (engine_.LocalVersion() == engine_.ServerVersion() || engine_.PatchIncremental())) {
        BootstrapMessage message = BootstrapMessage::StartLauncher;
        if (engine_.RestartFlag()) {
            // The swap comes before CommitVersion, so a failed swap leaves the new version
            // uncommitted.
            if (engine_.SwapInNewBootstrapper() == cPatchManager::SwapResult::Failed) {
                busy_ = false;
                engine_.ShowSwapFailure();
                return;
            }
            message = BootstrapMessage::RestartPrompt;
        }
        engine_.CommitVersion();
        busy_ = false;
        if (window_)
            window_->Post(message);
    }
    busy_ = false;
}

void CKESULauncherApp::RecoveryThread()
{
    engine_.SetIpInfo(FetchIpInfo());
    if (engine_.RecoverAllFiles()) {
        // Unlike the update, recovery tries the swap without looking at the restart flag; the
        // result Nothing means the launcher can start directly.
        const auto swap = engine_.SwapInNewBootstrapper();
        if (swap == cPatchManager::SwapResult::Failed) {
            busy_ = false;
            engine_.ShowSwapFailure();
            return;
        }
        engine_.CommitVersion();
        engine_.DeleteWorkFolder();
        busy_ = false;
        if (window_)
            window_->Post(swap == cPatchManager::SwapResult::Nothing ? BootstrapMessage::StartLauncher
                                                                     : BootstrapMessage::RestartPrompt);
        return;
    }
    busy_ = false;
    if (window_)
        window_->Post(BootstrapMessage::AppExit);
}

bool CKESULauncherApp::HandleMessage(BootstrapMessage message)
{
    if (quitRequested_.load())
        return true;
    switch (message) {
    case BootstrapMessage::StartLauncher: StartMainLauncher(); return true;
    // False keeps the window open for now: PromptRestart posts AppExit itself, and that message
    // closes it.
    case BootstrapMessage::RestartPrompt: PromptRestart(); return false;
    case BootstrapMessage::StartRecovery: StartWorker(true); return false;
    case BootstrapMessage::AppExit:
    case BootstrapMessage::Close: return true;
    }
    return true;
}

// With arguments "KESU_Restart" and "-x" the result is "KESU_Starter", "-x"; the marker comes
// first and the order of the rest is kept.
std::vector<std::string> CKESULauncherApp::MainLauncherArguments() const
{
    std::vector<std::string> args{std::string(kStarterArgument)};
    for (const auto& a : options_.arguments) {
        if (a != kRestartArgument)
            args.push_back(a);
    }
    return args;
}

void CKESULauncherApp::StartMainLauncher()
{
    ReleaseLocks();
    if (quitRequested_.load())
        return;
    const auto r = platform::StartProcess(
        {"runas", options_.programDir / LauncherConst::MainLauncherExe, MainLauncherArguments(), options_.programDir});
    // A failed start is only logged; HandleMessage closes the window either way.
    if (!r)
        KLOG("%s", r.error.c_str());
}

void CKESULauncherApp::PromptRestart()
{
    MessageBoxDlg box;
    box.SetText(TextTable::GetInstance().GetText("TXT_Restart"), TextTable::GetInstance().GetText("TXT_NewLauncher"));
    box.SetOkOnly();
    box.DoModal();
    ReleaseLocks();
    // The quit request may have arrived while the box was open, so it is tested again before a
    // program is started.
    if (quitRequested_.load()) {
        if (window_)
            window_->Post(BootstrapMessage::AppExit);
        return;
    }
    fs::path program = engine_.RestartProgram();
    if (!program.empty()) {
        // A relative path is taken from the program folder, not from the current directory.
        if (program.is_relative())
            program = options_.programDir / program;
        const auto r = platform::StartProcess({"open", program, options_.arguments, options_.programDir});
        if (!r)
            KLOG("%s", r.error.c_str());
    }
    if (window_)
        window_->Post(BootstrapMessage::AppExit);
}

// Resetting an empty pointer does nothing, so this may be called repeatedly.
void CKESULauncherApp::ReleaseLocks()
{
    launcherLock_.reset();
    ownLock_.reset();
}

void CKESULauncherApp::RequestQuit()
{
    // The flag is set before the abort, so a message the worker posts because its request was cut
    // off already finds it set.
    quitRequested_ = true;
    NetworkWeb::AbortRequests();
}

void CKESULauncherApp::Shutdown()
{
    // After the join the thread is no longer joinable, so the destructor's second call has no
    // effect.
    if (worker_.joinable()) {
        if (busy_.load())
            NetworkWeb::AbortRequests();
        worker_.join();
    }
}
