#pragma once
// JSExecuteHandler: the native end of the page bridge. The page calls one of the names below
// (app.kEsuGameInstall(code), ...); the bridge hands the call here on the UI thread with the string
// arguments in call order, and one table maps the name to its handler. Handlers answer the page
// only through later script calls (EngineSeam::ExecuteJavaScript); every value pasted into a
// script is escaped as a JavaScript string literal.
//
// Thread contract: Execute, the handlers, SetWindow and SetWebApi run on the UI thread. The
// uninstall workers run on their own threads and report through the uninstall receiver, which the
// main window sets (it re-posts to the UI thread). StopUninstallWorkers (application exit) wakes
// every waiting worker and joins them all.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    bool requestFailed = false;   // the maintenance check itself failed
    bool maintenance = false;     // the maintenance check's result
    bool installed = false;
    bool patchDue = false;
    bool hasPatchTask = false;
    bool tilePatching = false;
    bool hasInstallTask = false;
};
struct GameStatusAnswer {
    bool answerPage = true;    // false: a network error box and no answer
    std::string state;         // "Install", "installing", "Patch", "Patching", "Execute", "not supported"
    std::string tileTextKey;   // the tile's status caption key; empty: not set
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

    void SetWindow(IBridgeWindow* window);
    // The web API of the maintenance checks (default: the real one).
    void SetWebApi(std::shared_ptr<WebApi> api);
    // Called on an uninstall worker with the game index when its registry key is gone.
    void SetUninstallReceiver(std::function<void(std::int32_t)> receiver);
    void StopUninstallWorkers();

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
};
