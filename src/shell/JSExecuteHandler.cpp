/*
 * Turns the web page's named calls into launcher actions. Simple calls act at once, while install,
 * patch, execute and status calls join one queue, checks_, from whose front RunChecks takes them.
 * An entry that needs web and registry answers gets them from a check worker first; Decide then
 * answers the page, shows a box or hands a long job to the game-run worker, which holds back later
 * decisions. Workers get copies and never touch the queue, so it has no lock. Uninstalls run on
 * their own threads, joined on stop.
 */
#include "shell/JSExecuteHandler.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/install/GameInstaller.h"
#include "engine/install/GameUninstaller.h"
#include "engine/launch/GameExecutor.h"
#include "engine/patch/GameManager.h"
#include "net/NetworkWeb.h"
#include "net/WebApi.h"
#include "platform/Process.h"
#include "ui/dialogs/BackgroundCall.h"

#include <QObject>

#include <algorithm>

namespace {

// Pairs a page function's name with the member that serves it. Change kHandlerCount together with
// the rows: an extra row does not compile, but a missing one leaves an entry with an empty name
// and a null handler.
struct TableEntry {
    std::string_view name;
    JSExecuteHandler::Handler handler;
};

// The one dispatch table: slot = index.
constexpr TableEntry kTable[JSExecuteHandler::kHandlerCount] = {
    {"kEsuGameInstall", &JSExecuteHandler::GameInstall},
    {"kEsuGamePatch", &JSExecuteHandler::GamePatch},
    {"kEsuGameExecute", &JSExecuteHandler::GameExecute},
    {"kEsuGameStatus", &JSExecuteHandler::GameStatus},
    {"kEsuOpenWebBrowser", &JSExecuteHandler::OpenWebBrowser},
    {"kesuSiteLangChange", &JSExecuteHandler::LangChange},
    {"kesuRequestLogin", &JSExecuteHandler::GameRequestLogin},
    {"kesuRequestLogout", &JSExecuteHandler::GameRequestLogout},
    {"kesuSitInitFinish", &JSExecuteHandler::SiteInitFinish},
    {"kEsuGameUnInstall", &JSExecuteHandler::GameUnInstall},
};

// Reads args[0] unchecked, so each caller returns on an empty list first.
std::int32_t GameIndexOf(const std::vector<std::string>& args)
{
    return LauncherContext::GetInstance().GetGameIdByServiceCode(args[0]);
}

bool InCatalog(const GameInfo& game) { return !game.displayName.empty(); }

// The key is asked for with `live`, so the answer holds for that mode. An empty key counts as not
// installed.
bool IsInstalled(const GameInfo& game, bool live)
{
    const std::string key = game.GetRegistryKey(live);
    return !key.empty() && RegistryKeyExists(RegistryRoot::HKCU, key);
}

}  // namespace

// Works from the given facts alone, and the order of its tests matters: an unknown game is
// answered before a failed request counts, and a due patch hides maintenance. For example,
// installed and patchDue with hasPatchTask but not tilePatching gives "Patch"; with both it gives
// "Patching", under the same tile text.
GameStatusAnswer DecideGameStatus(const GameStatusFacts& f)
{
    GameStatusAnswer a;
    if (!f.inCatalog) {
        a.state = "not supported";
        return a;
    }
    if (f.requestFailed) {
        a.answerPage = false;
        return a;
    }
    if (f.installed && f.patchDue) {
        a.state = f.hasPatchTask && f.tilePatching ? "Patching" : "Patch";
        a.tileTextKey = "TXT_GamePatch";
    } else if (f.installed) {
        a.state = "Execute";
        a.tileTextKey = f.maintenance ? "TXT_Maintenance" : "TXT_GameStart";
    } else {
        a.state = f.hasInstallTask ? "installing" : "Install";
        a.tileTextKey = "TXT_GameInstall";
    }
    return a;
}

JSExecuteHandler& JSExecuteHandler::GetInstance()
{
    static JSExecuteHandler instance;
    return instance;
}

JSExecuteHandler::JSExecuteHandler() = default;

// Checks stop first, then the uninstall threads are joined, because they use this object's
// members.
JSExecuteHandler::~JSExecuteHandler()
{
    StopChecks();
    StopUninstallWorkers();
}

// The match is exact, and the names mix two spellings: "kEsuGameExecute" gives 2, but
// "kEsuRequestLogin" is not found, as its row begins with "kesu".
int JSExecuteHandler::FindFunctionIndex(std::string_view name)
{
    for (int i = 0; i < kHandlerCount; ++i)
        if (kTable[i].name == name)
            return i;
    return kNotFound;
}

// One empty argument rejects the whole message. An empty list passes, so handlers that need
// arguments test for it themselves.
bool JSExecuteHandler::OnPageMessage(const std::string& name, const std::vector<std::string>& args)
{
    for (const std::string& a : args)
        if (a.empty())
            return false;
    Execute(name, args);
    return true;
}

void JSExecuteHandler::Execute(const std::string& name, const std::vector<std::string>& args)
{
    const int index = FindFunctionIndex(name);
    if (index >= kHandlerCount) {
        KLOG("Unknown page call dropped: %s", name.c_str());
        return;
    }
    (this->*kTable[index].handler)(name, args);
}

void JSExecuteHandler::SetWindow(IBridgeWindow* window)
{
    // Calls queued for one window are not decided for another; setting the same window again keeps
    // them.
    if (window != window_) {
        checks_.clear();
        starting_.clear();
    }
    window_ = window;
}

void JSExecuteHandler::SetWebApi(std::shared_ptr<WebApi> api)
{
    std::lock_guard lock(apiMutex_);
    webApi_ = std::move(api);
}

// Shared ownership keeps the api alive for a running check even when SetWebApi replaces it. With
// none set, each call makes a new NetworkWebApi.
std::shared_ptr<WebApi> JSExecuteHandler::Api() const
{
    std::lock_guard lock(apiMutex_);
    if (!webApi_)
        return std::make_shared<NetworkWebApi>();
    return webApi_;
}

// PostUninstalled holds the same lock while it calls the receiver, so once this returns the old
// one is neither running nor called again.
void JSExecuteHandler::SetUninstallReceiver(std::function<void(std::int32_t)> receiver)
{
    std::lock_guard lock(receiverMutex_);
    uninstallReceiver_ = std::move(receiver);
}

void JSExecuteHandler::ShowErrorBox(const char* messageKey)
{
    const TextTable& texts = TextTable::GetInstance();
    MessageBoxDlg box;
    box.SetText(texts.GetText("TXT_Error"), texts.GetText(messageKey));
    box.SetOkOnly();
    box.CenterOnMainWindow();
    box.DoModal();
}

void JSExecuteHandler::GameInstall(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty())
        return;
    // Its maintenance check, manifest download, boxes and folder browser run as a game run, off
    // the UI thread; the calls after it are decided once it has ended.
    CheckedCall call;
    call.kind = CheckedCall::Kind::Install;
    call.gameIndex = GameIndexOf(args);
    call.args = args;
    QueueCheck(std::move(call));
}

void JSExecuteHandler::GamePatch(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty())
        return;
    CheckedCall call;
    call.kind = CheckedCall::Kind::Patch;
    call.gameIndex = GameIndexOf(args);
    call.args = args;
    QueueCheck(std::move(call));
}

void JSExecuteHandler::GameExecute(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty())
        return;
    const std::int32_t gameIndex = GameIndexOf(args);
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (!InCatalog(game))
        return;
    // A second click would otherwise queue a second start. The game leaves starting_ once the
    // decision needs no run, or when its run ends.
    if (std::find(starting_.begin(), starting_.end(), gameIndex) != starting_.end()) {
        KLOG("Start of game %d is being checked; the repeated call is dropped", gameIndex);
        return;
    }
    CheckedCall call;
    call.kind = CheckedCall::Kind::Execute;
    call.gameIndex = gameIndex;
    call.args = args;
    call.live = LauncherContext::GetInstance().IsLiveMode() != 0;
    // Taken at the time of the call and reused by the worker; a Status call looks this up on the
    // worker instead.
    call.answers.installed = IsInstalled(game, call.live);
    QueueCheck(std::move(call));
}

void JSExecuteHandler::GameStatus(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty())
        return;
    LauncherContext& ctx = LauncherContext::GetInstance();
    const std::int32_t gameIndex = GameIndexOf(args);
    CheckedCall call;
    call.kind = CheckedCall::Kind::Status;
    call.gameIndex = gameIndex;
    call.inCatalog = InCatalog(GameInfoList::GetInstance().FindGame(gameIndex));
    call.live = ctx.IsLiveMode() != 0;
    if (call.inCatalog)
        ctx.SetPageGameId(gameIndex);
    else
        ctx.ClearPageGameId();
    QueueCheck(std::move(call));
}

void JSExecuteHandler::QueueCheck(CheckedCall call)
{
    if (checksStopped_)
        return;
    // A repeated status call joins the last entry, even one already on the worker, and Decide
    // sends the answer once for each. Only the last entry takes calls in: games A, B, A stay three
    // entries, so the answers keep their order.
    if (call.kind == CheckedCall::Kind::Status && !checks_.empty()) {
        CheckedCall& last = checks_.back();
        if (last.kind == CheckedCall::Kind::Status && last.gameIndex == call.gameIndex &&
            last.inCatalog == call.inCatalog) {
            ++last.calls;
            return;
        }
    }
    if (call.kind == CheckedCall::Kind::Execute)
        starting_.push_back(call.gameIndex);
    // These skip the check worker: an unknown game has a fixed answer, and patch and install runs
    // do their own checks.
    if (!call.inCatalog || call.kind == CheckedCall::Kind::Patch || call.kind == CheckedCall::Kind::Install)
        call.stage = CheckedCall::Stage::Ready;
    call.id = nextCheckId_++;
    checks_.push_back(std::move(call));
    RunChecks();
}

// Tells RunChecks in advance whether Decide will begin a game run, so its Execute condition must
// match Decide's branches. A playable, installed game with no patch due gives false when signed
// out, as Decide then opens the sign-in dialog; with a patch due it gives true either way.
bool JSExecuteHandler::StartsGameRun(const CheckedCall& call)
{
    const CheckedCall::Answers& a = call.answers;
    return call.kind == CheckedCall::Kind::Patch || call.kind == CheckedCall::Kind::Install ||
           (call.kind == CheckedCall::Kind::Execute && !a.requestFailed && a.play && a.installed &&
            (a.patchDue || LauncherContext::GetInstance().IsSignedIn()));
}

std::size_t JSExecuteHandler::PendingChecks() const { return checks_.size() + (GameRunBusy() ? 1 : 0); }

bool JSExecuteHandler::GameRunBusy() const { return gameRun_ && gameRun_->Busy(); }

// Called on the UI thread, because a QObject belongs to the thread that creates it and calls
// queued to checkOwner_ run there.
void JSExecuteHandler::CreateWorkers()
{
    if (checkOwner_)
        return;
    checkOwner_ = std::make_unique<QObject>();
    checkCall_ = std::make_unique<BackgroundCall>(checkOwner_.get());
    gameRun_ = std::make_unique<BackgroundCall>(checkOwner_.get());
}

// Decides from the front until an entry still lacks its answers or a game run begins. An unknown
// game's status is Ready from the start, yet it waits behind an unchecked call.
void JSExecuteHandler::RunChecks()
{
    // A running game run holds every later decision: its boxes and button changes come first.
    while (!GameRunBusy() && !checks_.empty() && checks_.front().stage == CheckedCall::Stage::Ready) {
        // Taken off before Decide, since a box there can let RunChecks be entered again, which
        // would decide the same entry twice.
        const CheckedCall call = std::move(checks_.front());
        checks_.pop_front();
        // The next check goes to the worker first: this decision may hold a modal box, during
        // which the page's later calls are answered as they were while a box blocked the thread.
        // A game run goes alone.
        if (!StartsGameRun(call))
            StartNextCheck();
        Decide(call);
        // A start handed to the game run stays "being decided" until the run ends.
        if (call.kind == CheckedCall::Kind::Execute && !GameRunBusy())
            std::erase(starting_, call.gameIndex);
    }
    StartNextCheck();
}

void JSExecuteHandler::StartNextCheck()
{
    // StopChecks may run while Decide holds a box; without this test the workers would be created
    // again afterwards.
    if (checksStopped_)
        return;
    CreateWorkers();
    // No check beside a game run: a patch run empties and refills the game's patch folder, where
    // a check would fetch the version document (a start fetches it too).
    if (checkCall_->Busy() || GameRunBusy())
        return;
    // The first call still to check, not past a Patch or Install call: the calls after it are
    // checked once its run has ended.
    const auto next = std::find_if(checks_.begin(), checks_.end(), [](const CheckedCall& c) {
        // A Patch or Install entry ends the search although it is Ready. With Install, Status
        // queued, the status stays Waiting until the install has run.
        return c.stage == CheckedCall::Stage::Waiting || c.kind == CheckedCall::Kind::Patch ||
               c.kind == CheckedCall::Kind::Install;
    });
    if (next == checks_.end() || next->stage != CheckedCall::Stage::Waiting)
        return;
    const GameInfo game = GameInfoList::GetInstance().FindGame(next->gameIndex);
    // Worker thread: the web calls in the handler's order, each only when the one before leaves
    // the decision open.
    auto work = [api = Api(), game, kind = next->kind, gameIndex = next->gameIndex, live = next->live,
                 installed = next->answers.installed] {
        CheckedCall::Answers a;
        a.maintenance = api->ApiCheckMaintenance(gameIndex, a.play, a.requestFailed);
        if (kind == CheckedCall::Kind::Execute) {
            a.installed = installed;
            a.patchDue =
                !a.requestFailed && a.play && a.installed && GameManager::GetInstance().IsPatchDue(gameIndex, false);
        } else {
            a.installed = IsInstalled(game, live);
            // Unlike a start, a status ignores `play`: a due patch is reported even for a game
            // that may not be played.
            a.patchDue = !a.requestFailed && a.installed && GameManager::GetInstance().IsPatchDue(gameIndex, false);
        }
        return a;
    };
    // UI thread, while the owner lives. The decision follows by a queued call: it may start the
    // next check, which BackgroundCall refuses until this function has returned.
    auto done = [this, id = next->id](const CheckedCall::Answers& a) {
        // The queue may have changed during the check, so the entry is found by id; no match means
        // the call was dropped meanwhile.
        for (CheckedCall& c : checks_)
            if (c.id == id) {
                c.answers = a;
                c.stage = CheckedCall::Stage::Ready;
            }
        QMetaObject::invokeMethod(
            checkOwner_.get(), [this] { RunChecks(); }, Qt::QueuedConnection);
    };
    // Set before Start and taken back if it refuses, so a later RunChecks can try the entry again.
    next->stage = CheckedCall::Stage::OnWorker;
    if (!checkCall_->Start<CheckedCall::Answers>(std::move(work), std::move(done)))
        next->stage = CheckedCall::Stage::Waiting;
}

// Gets a call that is already off the queue. Only a Status call is answered by script here; the
// others end in a box, a game run or the sign-in dialog.
void JSExecuteHandler::Decide(const CheckedCall& call)
{
    const CheckedCall::Answers& a = call.answers;
    if (call.kind == CheckedCall::Kind::Execute) {
        if (a.requestFailed) {
            ShowErrorBox("TXT_NETWORK_ERROR");
            return;
        }
        if (!a.play || !a.installed) {
            ShowErrorBox("TXT_GAME_ACCESS_ERROR");
            return;
        }
        // The patch test comes before the sign-in test, so a signed-out player can still patch;
        // only a start needs a sign-in.
        if (a.patchDue)
            StartGameRun(call, GameRun::Patch);
        else if (LauncherContext::GetInstance().IsSignedIn())
            StartGameRun(call, GameRun::Start);
        else if (window_)
            window_->ShowLoginDialogForGame(call.gameIndex);
        return;
    }
    if (call.kind == CheckedCall::Kind::Patch || call.kind == CheckedCall::Kind::Install) {
        StartGameRun(call, call.kind == CheckedCall::Kind::Patch ? GameRun::Patch : GameRun::Install);
        return;
    }
    GameStatusFacts facts;
    facts.inCatalog = call.inCatalog;
    if (facts.inCatalog) {
        facts.requestFailed = a.requestFailed;
        facts.maintenance = a.maintenance;
        facts.installed = a.installed;
        facts.patchDue = a.patchDue;
        // Tasks and tile are read now, not on the worker, so the answer shows their state at the
        // decision. Each is looked up only where DecideGameStatus uses it.
        if (facts.patchDue) {
            facts.hasPatchTask = GameManager::GetInstance().FindPatchTask(call.gameIndex) != nullptr;
            const std::shared_ptr<IGameView> view = EngineSeam::GameView();
            facts.tilePatching = view && view->IsGamePatching(call.gameIndex);
        } else if (!facts.requestFailed && !facts.installed) {
            facts.hasInstallTask = GameInstaller::GetInstance().HasInstallTask(call.gameIndex);
        }
    }
    const GameStatusAnswer answer = DecideGameStatus(facts);
    if (!answer.answerPage) {
        ShowErrorBox("TXT_NETWORK_ERROR");
        return;
    }
    if (!answer.tileTextKey.empty())
        if (const std::shared_ptr<IGameView> view = EngineSeam::GameView())
            view->SetGameStatusText(call.gameIndex, answer.tileTextKey);
    const std::string script = "responsekEsuGameStatus('" + EscapeJsString(answer.state) + "')";
    for (int i = 0; i < call.calls; ++i)
        EngineSeam::ExecuteJavaScript(script);
}

// Until the job ends, RunChecks decides nothing and no check starts. A job the worker refuses is
// logged and dropped, not queued again.
void JSExecuteHandler::StartGameRun(const CheckedCall& call, GameRun run)
{
    if (checksStopped_)
        return;
    CreateWorkers();
    // Worker thread: the whole patch path, start or install request with its web calls, downloads,
    // boxes and (the install's) folder browser, which carry themselves to the UI thread.
    auto work = [gameIndex = call.gameIndex, args = call.args, run] {
        switch (run) {
        case GameRun::Patch: GameManager::GetInstance().ExecuteGame(gameIndex); break;
        case GameRun::Start: GameExecutor::GetInstance().StartGame(gameIndex, args); break;
        case GameRun::Install: GameInstaller::GetInstance().RequestInstall(gameIndex, args); break;
        }
        return true;
    };
    // UI thread, while the owner lives: the start is decided; the calls after it follow by a
    // queued call, once the run no longer counts as busy.
    auto done = [this, kind = call.kind, gameIndex = call.gameIndex](const bool&) {
        // `kind` is the page's call, not the run: a patch run begun by an Execute call must free
        // its game here too.
        if (kind == CheckedCall::Kind::Execute)
            std::erase(starting_, gameIndex);
        QMetaObject::invokeMethod(
            checkOwner_.get(), [this] { RunChecks(); }, Qt::QueuedConnection);
    };
    if (!gameRun_->Start<bool>(std::move(work), std::move(done)))
        KLOG("The %s of game %d could not begin",
             run == GameRun::Patch   ? "patch path"
             : run == GameRun::Start ? "start"
                                     : "install request",
             call.gameIndex);
}

// The flag goes up first, so later calls neither queue nor rebuild the workers. checkOwner_ goes
// last, as both workers were made with a pointer to it.
void JSExecuteHandler::StopChecks()
{
    checksStopped_ = true;
    checks_.clear();
    starting_.clear();
    // Cancels both workers without waiting; their results reach nobody.
    gameRun_.reset();
    checkCall_.reset();
    checkOwner_.reset();
}

void JSExecuteHandler::OpenWebBrowser(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty() || args[0].empty() || !platform::IsWebUrl(args[0]))
        return;
    LauncherContext::GetInstance().OpenUrl(args[0]);
}

// Matches args[1] exactly against the language codes and falls back to the first language when
// none fits. Without a page language (id 0) or a language list nothing changes.
void JSExecuteHandler::LangChange(const std::string&, const std::vector<std::string>& args)
{
    LauncherContext& ctx = LauncherContext::GetInstance();
    if (args.size() < 2 || ctx.GetPageLanguageId() == 0)
        return;
    const std::vector<LanguageInfo> languages = ctx.GetLanguageList();
    if (languages.empty())
        return;
    for (const LanguageInfo& lang : languages) {
        if (lang.code != args[1])
            continue;
        ctx.SetLanguageId(lang.id);
        TextTable::GetInstance().Load(lang.code);
        if (window_)
            window_->RefreshTexts();
        KLOG("LoadLangTextTable...");
        return;
    }
    TextTable::GetInstance().Load(languages.front().code);
    if (window_)
        window_->RefreshTexts();
    ctx.SetLanguageId(languages.front().id);
    ctx.SaveUserOptions();
}

void JSExecuteHandler::GameRequestLogin(const std::string&, const std::vector<std::string>&)
{
    if (!window_)
        return;
    if (window_->IsLoggedIn()) {
        EngineSeam::ExecuteJavaScript("kesuLogin('" + EscapeJsString(LauncherContext::GetInstance().GetWebToken()) +
                                      "','kesu')");
        NetworkWeb::ApiWatchLogin();
    } else {
        window_->ShowLoginDialog();
    }
}

void JSExecuteHandler::GameRequestLogout(const std::string&, const std::vector<std::string>&)
{
    if (window_)
        window_->Logout();
    KLOG("GameRequestLogoUT...");
}

void JSExecuteHandler::SiteInitFinish(const std::string&, const std::vector<std::string>&)
{
    if (window_)
        window_->SiteInitFinish();
}

void JSExecuteHandler::GameUnInstall(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty())
        return;
    const std::int32_t gameIndex = GameIndexOf(args);
    // StopUninstallWorkers raises the flag before it takes this lock, so a thread is either listed
    // in time to be joined or never started.
    std::lock_guard lock(workersMutex_);
    if (stopWorkers_)
        return;
    workers_.emplace_back([this, gameIndex] { UnInstallThread(gameIndex); });
}

// Running uninstalls are given the flag, so it is raised before the joins. The list is swapped out
// so that the lock is not held while joining, which can last as long as an uninstall.
void JSExecuteHandler::StopUninstallWorkers()
{
    stopWorkers_ = true;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(workersMutex_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers)
        if (t.joinable())
            t.join();
}

// Runs on the uninstall thread, so a receiver that needs the UI thread has to get there itself.
void JSExecuteHandler::PostUninstalled(std::int32_t gameIndex)
{
    std::lock_guard lock(receiverMutex_);
    if (uninstallReceiver_)
        uninstallReceiver_(gameIndex);
}

void JSExecuteHandler::UnInstallThread(std::int32_t gameIndex)
{
    if (UninstallGame(gameIndex, stopWorkers_, uninstallWait) == UninstallOutcome::Removed)
        PostUninstalled(gameIndex);
}
