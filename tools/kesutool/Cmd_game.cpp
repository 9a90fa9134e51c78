// kesutool game install|patch|start|restore|uninstall FOLDER INDEX [options]: runs the game engine
// headless in the program folder FOLDER (its Info files, text tables and deployment.json) against
// the deployment's hosts, as the launcher's page and dialogs would. INDEX is a game index or a
// service code.
//
//   --yes              answer OK to every question box (otherwise asked on the console; without a
//                      console the answer is Cancel)
//   --into DIR         install: the folder the player picks (default FOLDER/Games)
//   --user ID          start: sign in first; the password comes from $KESU_PASSWORD or the console
//
// Progress, tile states, page scripts and boxes are printed on stdout. Exit status: 0 when the
// step did what it was asked (also when there was nothing to patch), 1 when it failed or was
// refused (a box said why), 2 for a usage error. The registry store follows $XDG_CONFIG_HOME.
// Before the step, as the launcher at its start, patches that a crash or a kill interrupted are put
// right. A step in a game folder where another process works is refused at once (exit status 1).
// As at the launcher's start, a registered game whose folder or game program is gone counts as not
// installed and loses its key: install installs it anew, uninstall reports it removed, and patch,
// start and restore fail.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "core/Deployment.h"
#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/LauncherData.h"
#include "engine/install/GameInstaller.h"
#include "engine/install/GameRestoreWorker.h"
#include "engine/install/GameUninstaller.h"
#include "engine/launch/GameExecutor.h"
#include "engine/launch/GameFiles.h"
#include "engine/patch/GameManager.h"
#include "net/LauncherContextNetwork.h"
#include "net/NetworkWeb.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_print;

void Say(const char* format, auto... args)
{
    std::lock_guard lock(g_print);
    std::printf(format, args...);
    std::fflush(stdout);
}

// The game list as one console: states and progress lines. Failures mark the run as failed.
class ConsoleGameView final : public IGameView {
public:
    std::atomic<bool> failed{false};

    void AddGame(std::int32_t) override {}
    void RemoveGame(std::int32_t) override {}
    void LayoutTiles() override {}
    void BeginGameProgress(std::int32_t game, std::uint64_t totalBytes, TileState mode) override
    {
        std::lock_guard lock(mutex_);
        total_ = totalBytes;
        done_ = 0;
        shownPercent_ = -1;
        if (totalBytes > 0)
            Say("%s: %llu bytes to download\n", mode == kTilePatching ? "patch" : "install",
                static_cast<unsigned long long>(totalBytes));
        (void)game;
    }
    void AddGameDownloadedBytes(std::int32_t, const std::string& fileName, std::uint64_t bytes) override
    {
        std::lock_guard lock(mutex_);
        done_ += bytes;
        const int percent = total_ ? static_cast<int>(std::min<std::uint64_t>(done_ * 100 / total_, 100)) : 0;
        if (percent / 10 != shownPercent_ / 10) {
            shownPercent_ = percent;
            Say("download: %3d%% (%s)\n", percent, fileName.c_str());
        }
    }
    bool IsGameDownloadCancelled(std::int32_t) override { return false; }
    void SetGamePatchProgress(std::int32_t, std::int32_t done, std::int32_t total) override
    {
        if (done == total)
            Say("  %d of %d done\n", done, total);
    }
    void SetGameFileCopying(std::int32_t) override { Say("copying into the game folder\n"); }
    void SetGameMerging(std::int32_t) override { Say("unpacking and merging\n"); }
    void SetGamePatchFile(std::int32_t, const std::string&) override {}
    void SetGameReady(std::int32_t) override { Say("ready\n"); }
    void SetGameError(std::int32_t game, const std::string& code, const std::string& description) override
    {
        Say("error: %s: %s\n", code.c_str(), description.c_str());
        if (!code.empty() && !description.empty()) {
            failed = true;
            GameManager::GetInstance().RemovePatchTask(game);
        }
    }
    void SetGameInstalling(std::int32_t) override { Say("installing\n"); }
    void SetGameRunningInstaller(std::int32_t) override { Say("running the game's installer\n"); }
    void SetGameIdle(std::int32_t) override {}
    void SetGameStatusText(std::int32_t, const std::string& key) override { Say("tile: %s\n", key.c_str()); }
    void ShowDownloadFailMessage() override
    {
        failed = true;
        Say("box: %s\n", TextTable::GetInstance().GetText("TXT_Install_Download_Fail").c_str());
    }
    bool IsGamePatching(std::int32_t) override { return false; }
    std::int32_t GetGameProgress(std::int32_t) override { return 0; }

private:
    std::mutex mutex_;
    std::uint64_t total_ = 0, done_ = 0;
    int shownPercent_ = -1;
};

// Boxes on the console: OK-only boxes are printed and answered OK; questions are asked unless
// --yes. A box titled with the error title marks the run as failed.
class ConsoleMessageBox final : public IMessageBox {
public:
    ConsoleMessageBox(bool yes, ConsoleGameView& view) : yes_(yes), view_(view) {}
    int ShowMessageBox(const MessageBoxDlg& box) override
    {
        Say("box: %s: %s\n", box.title.c_str(), box.message.c_str());
        if (box.title == TextTable::GetInstance().GetText("TXT_Error") || box.errorColor)
            view_.failed = true;
        if (!box.twoButtons || yes_)
            return kIdOk;
        if (!isatty(STDIN_FILENO))
            return kIdCancel;
        Say("OK? [y/N] ");
        std::string answer;
        std::getline(std::cin, answer);
        return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? kIdOk : kIdCancel;
    }

private:
    bool yes_;
    ConsoleGameView& view_;
};

class ConsolePage final : public IPageScript {
public:
    void ExecuteJavaScript(const std::string& script) override { Say("page: %s\n", script.c_str()); }
    void CloseMainWindow() override { Say("page: the launcher window closes\n"); }
};

class ConsoleRestoreView final : public IGameRestoreView {
public:
    bool succeeded = false;
    void AddProgress(std::uint64_t bytes) override { done_ += bytes; }
    void SetTotalBytes(std::uint64_t total) override
    {
        total_ = total;
        done_ = 0;
        Say("restore: %llu bytes to download\n", static_cast<unsigned long long>(total));
    }
    void SetStatusText(const std::string& fileName, const std::string& stepText) override
    {
        Say("restore: %s %s\n", stepText.c_str(), fileName.c_str());
    }
    void ShowSuccess() override
    {
        succeeded = true;
        Say("box: %s\n", TextTable::GetInstance().GetText("TXT_GameRestore_Success").c_str());
    }
    void ShowFailure() override { Say("box: %s\n", TextTable::GetInstance().GetText("TXT_GameRestore_Fail").c_str()); }
    void ShowDiskFailure(const std::string& message) override { Say("box: %s\n", message.c_str()); }

private:
    std::atomic<std::uint64_t> total_{0}, done_{0};
};

bool SignIn(const std::string& user)
{
    std::string password;
    if (const char* fromEnv = std::getenv("KESU_PASSWORD"))
        password = fromEnv;
    else if (isatty(STDIN_FILENO)) {
        Say("password for %s: ", user.c_str());
        std::getline(std::cin, password);
    }
    LauncherContext& ctx = LauncherContext::GetInstance();
    bool failed = false;
    const NetworkWeb::LoginCheckResult r = NetworkWeb::ApiLoginCheck(user, password, ctx.GetClientIp(), failed);
    if (failed || r.code != 1) {
        Say("sign-in of %s refused (code %d)\n", user.c_str(), r.code);
        return false;
    }
    ctx.SetUserId(user);
    ctx.SetWebToken(r.webToken);
    ctx.SetNickname(r.nickname);
    Say("signed in as %s\n", user.c_str());
    return true;
}

template <typename Pred> void WaitWhile(Pred busy)
{
    while (busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool Registered(std::int32_t game)
{
    const std::string key = GameInfoList::GetInstance().FindGame(game).GetRegistryKey(IsLive());
    return !key.empty() && RegistryKeyExists(RegistryRoot::HKCU, key);
}

// The launcher's check at its start: a registered game whose folder or game program is gone (an
// uninstall that was killed, a folder deleted by hand) is no installed game and loses its key.
bool Installed(std::int32_t game)
{
    return Registered(game) && UnregisterMissingGame(GameInfoList::GetInstance().FindGame(game), IsLive());
}

int Usage()
{
    std::fprintf(stderr, "usage: kesutool game install|patch|start|restore|uninstall FOLDER INDEX [--yes] "
                         "[--into DIR] [--user ID]\n");
    return 2;
}

}  // namespace

int Cmd_game(const Args& args)
{
    if (args.size() < 3)
        return Usage();
    const std::string& verb = args[0];
    bool yes = false;
    std::string into, user;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--yes")
            yes = true;
        else if (args[i] == "--into" && i + 1 < args.size())
            into = args[++i];
        else if (args[i] == "--user" && i + 1 < args.size())
            user = args[++i];
        else
            return Usage();
    }
    std::error_code ec;
    const fs::path folder = fs::absolute(args[1], ec);
    if (!fs::is_directory(folder / "Info", ec)) {
        std::fprintf(stderr, "kesutool game: '%s' is not a program folder (no Info folder)\n", args[1].c_str());
        return 1;
    }
    // The programs make their folder the current one; every relative name of the engine needs it.
    fs::current_path(folder, ec);
    OverrideDeployment(DeploymentSettings::WithOverrides(folder / "deployment.json"));
    LauncherContext::GetInstance().SetNetwork(std::make_shared<LauncherContextNetwork>());
    LoadLauncherData();
    // As at the launcher's start: a patch that a crash or a kill interrupted is put right before
    // anything needs the service (or finds it down).
    GameManager::GetInstance().RecoverInterruptedPatches();

    LauncherContext& ctx = LauncherContext::GetInstance();
    std::int32_t game = 0;
    try {
        std::size_t used = 0;
        game = std::stoi(args[2], &used);
        if (used != args[2].size())
            game = 0;
    } catch (...) {
        game = ctx.GetGameIdByServiceCode(args[2]);
    }
    const GameInfo info = GameInfoList::GetInstance().FindGame(game);
    if (game <= 0 || info.displayName.empty()) {
        std::fprintf(stderr, "kesutool game: no game '%s' in the catalog\n", args[2].c_str());
        return 1;
    }
    const std::string code = ctx.GetServiceCodeA(game);
    Say("%s %s (game %d, %s)\n", verb.c_str(), info.displayName.c_str(), game, code.c_str());

    const bool registered = Registered(game);
    const bool installed = Installed(game);

    auto view = std::make_shared<ConsoleGameView>();
    EngineSeam::SetGameView(view);
    EngineSeam::SetMessageBox(std::make_shared<ConsoleMessageBox>(yes, *view));
    EngineSeam::SetPageScript(std::make_shared<ConsolePage>());
    GameManager& manager = GameManager::GetInstance();
    GameInstaller& installer = GameInstaller::GetInstance();
    int status = 1;

    if (verb == "install") {
        const fs::path root = into.empty() ? folder / "Games" : fs::absolute(into, ec);
        installer.SetFolderChooser([root](std::int32_t, const std::string&) { return root.string(); });
        installer.RequestInstall(game, {code});
        WaitWhile([&] { return installer.IsInstallRunning(game); });
        manager.WaitForPatchWorkers();
        status = Installed(game) && !view->failed ? 0 : 1;
    } else if (verb == "patch" && !installed) {
        Say("patch: not installed\n");
    } else if (verb == "patch") {
        manager.ExecuteGame(game);
        manager.WaitForPatchWorkers();
        // A version document that did not arrive or told no version is no "nothing to patch".
        status = view->failed || manager.VersionCheckFailed(game) ? 1 : 0;
    } else if (verb == "start" && !user.empty() && !SignIn(user)) {
        return 1;
    } else if (verb == "start" && !installed) {
        Say("start: not installed\n");
    } else if (verb == "start") {
        GameExecutor& executor = GameExecutor::GetInstance();
        executor.isPatchDue = [&manager](std::int32_t g) { return manager.IsPatchDue(g, false); };
        bool started = false;
        executor.startProcess = [&started](const platform::ProcessStart& start) {
            platform::Result r = platform::StartProcess(start);
            started = r.ok;
            std::string line;
            for (const auto& a : start.arguments)
                line += " " + a;
            Say("started %s%s%s\n", start.program.c_str(), line.c_str(), r.ok ? "" : (" failed: " + r.error).c_str());
            return r;
        };
        executor.StartGame(game, {code});
        status = started ? 0 : 1;
    } else if (verb == "restore") {
        ConsoleRestoreView restore;
        DownloadReceivers::SetRestoreDialog(&restore);
        const std::atomic<bool> stop{false};
        RestoreWorker(game, restore, stop);
        DownloadReceivers::SetRestoreDialog(nullptr);
        status = restore.succeeded ? 0 : 1;
    } else if (verb == "uninstall" && registered && !installed) {
        // The key of a game whose files are gone was the last of it.
        Say("uninstall: removed\n");
        status = 0;
    } else if (verb == "uninstall") {
        const std::atomic<bool> stop{false};
        const UninstallOutcome outcome = UninstallGame(game, stop);
        // clang-format off
        static const std::map<UninstallOutcome, const char*> words = {
            {UninstallOutcome::NotInstalled, "not installed"}, {UninstallOutcome::NotStarted, "uninstaller not started"},
            {UninstallOutcome::Removed, "removed"}, {UninstallOutcome::StillInstalled, "still installed"},
            {UninstallOutcome::Stopped, "stopped"}, {UninstallOutcome::Busy, "another operation works in the folder"}};
        // clang-format on
        Say("uninstall: %s\n", words.at(outcome));
        status = outcome == UninstallOutcome::Removed ? 0 : 1;
    } else {
        return Usage();
    }
    installer.StopInstallDownloads();
    // What the launcher's watch thread would send by and by (telemetry, webhook reports).
    while (ctx.WatchQueueSize() > 0)
        ctx.SendNextWatchRecord();
    EngineSeam::SetGameView(nullptr);
    EngineSeam::SetMessageBox(nullptr);
    EngineSeam::SetPageScript(nullptr);
    Say("%s\n", status == 0 ? "done" : "failed");
    return status;
}
