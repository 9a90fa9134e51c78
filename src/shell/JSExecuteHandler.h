#pragma once
// JSExecuteHandler: the native end of the page bridge. The page calls one of the names below
// (app.kEsuGameInstall(code), ...); the bridge hands the call here on the UI thread with the string
// arguments in call order, and one table maps the name to its handler. Handlers answer the page
// only through later script calls (EngineSeam::ExecuteJavaScript); every value pasted into a
// script is escaped as a JavaScript string literal.
//
// kEsuGameExecute and kEsuGameStatus first ask the service (maintenance check, then the game's
// version document), which may take as long as the service does. Those web calls run on one
// worker, one call after the other in call order; each decision is made on the UI thread once its
// answers are in, in call order, with the boxes, scripts and texts of a decision made at once. The
// page's calls therefore never wait for one another's answers on the UI thread, and the page gets
// its answers in the order it asked (responsekEsuGameStatus names no game). A kEsuGameExecute for
// a game whose start is still being checked or decided is dropped; a kEsuGameStatus for the game
// of the last queued status call joins that call: one check, one answer for each call.
//
// kEsuGamePatch, and kEsuGameExecute when a patch is due, go to GameManager::ExecuteGame, which
// asks the service again and fetches the version document and the file lists; kEsuGameExecute of
// a signed-in player with no patch due goes to GameExecutor::StartGame, which asks the service for
// maintenance, the version document, the one-time-password setting and the launch arguments.
// kEsuGameInstall goes to GameInstaller::RequestInstall (maintenance check, install manifest, the
// folder browser). Each runs on a second worker (the game run), its boxes asked from there; it is a decision like
// the others: it takes its turn in call order, and the calls after it are neither checked nor
// decided before it has ended, so its boxes and the page's button changes come before theirs. A
// quit or StopChecks lets it go as the check worker is let go (its transfers end at once).
//
// Thread contract: Execute, the handlers, SetWindow, SetWebApi and StopChecks run on the UI thread
// (the first check creates the check worker's owner there). The uninstall workers run on their own
// threads and report through the uninstall receiver, which the main window sets (it re-posts to
// the UI thread). StopUninstallWorkers (application exit) wakes every waiting worker and joins
// them all: an uninstall worker waits for neither a box nor the network, only for the uninstaller
// and the registry, and the stop ends those waits. The check worker and the game run are never
// waited for (see BackgroundCall.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class BackgroundCall;
class QObject;
class WebApi;

// What the bridge needs from the main window (CefMainDlg implements it).
class IBridgeWindow {
public:
    virtual ~IBridgeWindow() = default;
    // The menu bar shows a signed-in user.
    virtual bool IsLoggedIn() = 0;
    // Signs out (the page is told: "kesuLogout()").
    virtual void Logout() = 0;
    // The sign-in dialog without a pending game.
    virtual void ShowLoginDialog() = 0;
    // The sign-in dialog for `gameIndex`; after a successful sign-in that game starts.
    virtual int ShowLoginDialogForGame(std::int32_t gameIndex) = 0;
    virtual void RefreshTexts() = 0;
    virtual void SiteInitFinish() = 0;
};

// Facts that decide the answer of kEsuGameStatus, gathered in the handler's order.
struct GameStatusFacts {
    bool inCatalog = false;
    bool requestFailed = false;  // the maintenance check itself failed
    bool maintenance = false;    // the maintenance check's result
    bool installed = false;
    bool patchDue = false;
    bool hasPatchTask = false;
    bool tilePatching = false;
    bool hasInstallTask = false;
};
struct GameStatusAnswer {
    bool answerPage = true;   // false: a network error box and no answer
    std::string state;        // "Install", "installing", "Patch", "Patching", "Execute", "not supported"
    std::string tileTextKey;  // the tile's status caption key; empty: not set
};
GameStatusAnswer DecideGameStatus(const GameStatusFacts& facts);

class JSExecuteHandler {
public:
    using Handler = void (JSExecuteHandler::*)(const std::string& name, const std::vector<std::string>& args);
    static constexpr int kNotFound = 255;
    static constexpr int kHandlerCount = 10;

    // The process-wide handler, created on first use.
    static JSExecuteHandler& GetInstance();

    JSExecuteHandler();
    ~JSExecuteHandler();  // stops the uninstall workers
    JSExecuteHandler(const JSExecuteHandler&) = delete;
    JSExecuteHandler& operator=(const JSExecuteHandler&) = delete;

    // Slot of `name` (exact, case-sensitive), kNotFound when it is none of the ten.
    static int FindFunctionIndex(std::string_view name);

    // A message as the page sent it: an empty argument stops it (false, nothing dispatched);
    // otherwise Execute and true.
    bool OnPageMessage(const std::string& name, const std::vector<std::string>& args);
    // Dispatch through the table; unknown names are logged and dropped.
    void Execute(const std::string& name, const std::vector<std::string>& args);

    // A different window (or none) drops the decisions still to come: the page that asked is gone.
    // A check on the worker then ends by itself and decides nothing.
    void SetWindow(IBridgeWindow* window);
    // The web API of the maintenance checks (default: the real one).
    void SetWebApi(std::shared_ptr<WebApi> api);
    // Called on an uninstall worker with the game index when its registry key is gone.
    void SetUninstallReceiver(std::function<void(std::int32_t)> receiver);
    void StopUninstallWorkers();
    // Application exit: drops the calls still to decide and lets the check worker go without
    // waiting for it (its request in flight is aborted; its answer reaches nobody). Later calls
    // that need a check are dropped.
    void StopChecks();
    // Calls whose checks or decisions are still to come or still running (kEsuGameInstall,
    // kEsuGamePatch, kEsuGameExecute and kEsuGameStatus).
    std::size_t PendingChecks() const;

    // Handlers, in table order.
    void GameInstall(const std::string& name, const std::vector<std::string>& args);
    void GamePatch(const std::string& name, const std::vector<std::string>& args);
    void GameExecute(const std::string& name, const std::vector<std::string>& args);
    void GameStatus(const std::string& name, const std::vector<std::string>& args);
    void OpenWebBrowser(const std::string& name, const std::vector<std::string>& args);
    void LangChange(const std::string& name, const std::vector<std::string>& args);
    void GameRequestLogin(const std::string& name, const std::vector<std::string>& args);
    void GameRequestLogout(const std::string& name, const std::vector<std::string>& args);
    void SiteInitFinish(const std::string& name, const std::vector<std::string>& args);
    void GameUnInstall(const std::string& name, const std::vector<std::string>& args);

    // The uninstall worker of one game (its own thread): UninstallGame, then the receiver when the
    // game is gone.
    void UnInstallThread(std::int32_t gameIndex);

    // How long an uninstall waits for the game's key to change (tests shorten it).
    std::chrono::milliseconds uninstallWait{std::chrono::hours(2)};

private:
    // A page call that waits for web checks, kept in call order until it is decided.
    struct CheckedCall {
        enum class Kind { Execute, Status, Patch, Install };
        enum class Stage { Waiting, OnWorker, Ready };
        // What the worker learnt, in the handler's order; what it did not ask stays false.
        struct Answers {
            bool requestFailed = false;
            bool play = false;
            bool maintenance = false;
            bool installed = false;
            bool patchDue = false;
        };
        std::uint64_t id = 0;
        Kind kind = Kind::Status;
        Stage stage = Stage::Waiting;
        std::int32_t gameIndex = 0;
        std::vector<std::string> args;
        bool inCatalog = true;  // kEsuGameStatus: false needs no check ("not supported"); Patch, Install need none
        bool live = false;
        int calls = 1;    // kEsuGameStatus: page calls this entry answers
        Answers answers;  // for kEsuGameExecute, `installed` is read before the check
    };
    void QueueCheck(CheckedCall call);
    // Decides the calls at the front whose answers are in, then starts the next check.
    void RunChecks();
    void StartNextCheck();
    void Decide(const CheckedCall& call);
    // True when the decision of `call` is the game run: kEsuGamePatch, kEsuGameInstall, or a start
    // whose checks passed (with a patch due, or signed in).
    static bool StartsGameRun(const CheckedCall& call);
    enum class GameRun { Patch, Start, Install };
    // Starts the game run of `call` on its worker: GameManager::ExecuteGame for a patch,
    // GameExecutor::StartGame for a start without one, GameInstaller::RequestInstall for an install.
    void StartGameRun(const CheckedCall& call, GameRun run);
    bool GameRunBusy() const;
    // Creates the workers' owner and the two workers on first use.
    void CreateWorkers();
    std::shared_ptr<WebApi> Api() const;
    void PostUninstalled(std::int32_t gameIndex);
    void ShowErrorBox(const char* messageKey);

    IBridgeWindow* window_ = nullptr;
    mutable std::mutex apiMutex_;
    std::shared_ptr<WebApi> webApi_;

    std::mutex workersMutex_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopWorkers_{false};
    std::mutex receiverMutex_;
    std::function<void(std::int32_t)> uninstallReceiver_;

    std::deque<CheckedCall> checks_;
    std::vector<std::int32_t> starting_;  // games whose kEsuGameExecute is queued or being decided
    std::uint64_t nextCheckId_ = 1;
    bool checksStopped_ = false;
    // The owner receives the workers' results; declared first, so the workers are let go
    // (checkCall_ and gameRun_ destroyed, their results dropped) before their owner goes.
    std::unique_ptr<QObject> checkOwner_;
    std::unique_ptr<BackgroundCall> checkCall_;
    std::unique_ptr<BackgroundCall> gameRun_;
};
