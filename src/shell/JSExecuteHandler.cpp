#include "shell/JSExecuteHandler.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameExecutor.h"
#include "engine/install/GameInstaller.h"
#include "engine/install/GameUninstaller.h"
#include "engine/patch/GameManager.h"
#include "net/NetworkWeb.h"
#include "net/WebApi.h"
#include "platform/Process.h"

namespace {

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

std::int32_t GameIndexOf(const std::vector<std::string>& args)
{
    return LauncherContext::GetInstance().GetGameIdByServiceCode(args[0]);
}

bool InCatalog(const GameInfo& game) { return !game.displayName.empty(); }

bool IsInstalled(const GameInfo& game, bool live)
{
    const std::string key = game.GetRegistryKey(live);
    return !key.empty() && RegistryKeyExists(RegistryRoot::HKCU, key);
}

}  // namespace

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

JSExecuteHandler::~JSExecuteHandler() { StopUninstallWorkers(); }

int JSExecuteHandler::FindFunctionIndex(std::string_view name)
{
    for (int i = 0; i < kHandlerCount; ++i)
        if (kTable[i].name == name)
            return i;
    return kNotFound;
}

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

void JSExecuteHandler::SetWindow(IBridgeWindow* window) { window_ = window; }

void JSExecuteHandler::SetWebApi(std::shared_ptr<WebApi> api)
{
    std::lock_guard lock(apiMutex_);
    webApi_ = std::move(api);
}

std::shared_ptr<WebApi> JSExecuteHandler::Api() const
{
    std::lock_guard lock(apiMutex_);
    if (!webApi_)
        return std::make_shared<NetworkWebApi>();
    return webApi_;
}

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
    GameInstaller::GetInstance().RequestInstall(GameIndexOf(args), args);
}

void JSExecuteHandler::GamePatch(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty())
        return;
    GameManager::GetInstance().ExecuteGame(GameIndexOf(args));
}

void JSExecuteHandler::GameExecute(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty())
        return;
    const std::int32_t gameIndex = GameIndexOf(args);
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (!InCatalog(game))
        return;
    LauncherContext& ctx = LauncherContext::GetInstance();
    const bool installed = IsInstalled(game, ctx.IsLiveMode() != 0);
    bool play = false;
    bool requestFailed = false;
    Api()->ApiCheckMaintenance(gameIndex, play, requestFailed);
    if (requestFailed) {
        ShowErrorBox("TXT_NETWORK_ERROR");
        return;
    }
    if (!play || !installed) {
        ShowErrorBox("TXT_GAME_ACCESS_ERROR");
        return;
    }
    if (GameManager::GetInstance().IsPatchDue(gameIndex, false)) {
        GameManager::GetInstance().ExecuteGame(gameIndex);
    } else if (ctx.IsSignedIn()) {
        GameExecutor::GetInstance().StartGame(gameIndex, args);
    } else if (window_) {
        window_->ShowLoginDialogForGame(gameIndex);
    }
}

void JSExecuteHandler::GameStatus(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty())
        return;
    LauncherContext& ctx = LauncherContext::GetInstance();
    const std::int32_t gameIndex = GameIndexOf(args);
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    GameStatusFacts facts;
    facts.inCatalog = InCatalog(game);
    if (facts.inCatalog) {
        ctx.SetPageGameId(gameIndex);
        bool play = false;
        facts.maintenance = Api()->ApiCheckMaintenance(gameIndex, play, facts.requestFailed);
        facts.installed = IsInstalled(game, ctx.IsLiveMode() != 0);
        if (!facts.requestFailed && facts.installed) {
            facts.patchDue = GameManager::GetInstance().IsPatchDue(gameIndex, false);
            if (facts.patchDue) {
                facts.hasPatchTask = GameManager::GetInstance().FindPatchTask(gameIndex) != nullptr;
                const std::shared_ptr<IGameView> view = EngineSeam::GameView();
                facts.tilePatching = view && view->IsGamePatching(gameIndex);
            }
        } else if (!facts.requestFailed) {
            facts.hasInstallTask = GameInstaller::GetInstance().HasInstallTask(gameIndex);
        }
    } else {
        ctx.ClearPageGameId();
    }
    const GameStatusAnswer answer = DecideGameStatus(facts);
    if (!answer.answerPage) {
        ShowErrorBox("TXT_NETWORK_ERROR");
        return;
    }
    if (!answer.tileTextKey.empty())
        if (const std::shared_ptr<IGameView> view = EngineSeam::GameView())
            view->SetGameStatusText(gameIndex, answer.tileTextKey);
    EngineSeam::ExecuteJavaScript("responsekEsuGameStatus('" + EscapeJsString(answer.state) + "')");
}

void JSExecuteHandler::OpenWebBrowser(const std::string&, const std::vector<std::string>& args)
{
    if (args.empty() || args[0].empty() || !platform::IsWebUrl(args[0]))
        return;
    LauncherContext::GetInstance().OpenUrl(args[0]);
}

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
    std::lock_guard lock(workersMutex_);
    if (stopWorkers_)
        return;
    workers_.emplace_back([this, gameIndex] { UnInstallThread(gameIndex); });
}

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
