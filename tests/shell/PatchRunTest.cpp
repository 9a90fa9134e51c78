// The page's Patch and Play against the loopback CDN and web API: the patch path (maintenance
// check, version document, file lists) and the start of an up-to-date game (maintenance check,
// version document, launch arguments) run off the UI thread, so the window keeps running while the
// service holds any of their requests and a quit ends them at once; the boxes and the page's
// button changes still come in call order, before the calls after them. The page's Install and the
// game list's install one game at a time.
#include "support/PatchSandbox.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "engine/install/GameInstaller.h"
#include "engine/launch/GameExecutor.h"
#include "net/NetworkWeb.h"
#include "net/WebApi.h"
#include "shell/JSExecuteHandler.h"
#include "support/FailingWebApi.h"
#include "support/MaintenanceCheck.h"
#include "support/UiTestSupport.h"
#include "ui/CImageButton.h"
#include "ui/dialogs/GameDlg.h"
#include "ui/dialogs/GameViewDlg.h"
#include "ui/model/DialogWorkers.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// Longer than a quit may take, shorter than a held reply's own bound (ReplyGate, 30 s): a worker
// that ends within it was aborted, not answered.
constexpr auto kWorkersEnd = 20s;

// The maintenance check answers: playable (or not), no maintenance.
class PlayWebApi final : public FailingWebApi {
public:
    explicit PlayWebApi(bool play) : play_(play) {}
    bool ApiCheckMaintenance(std::int32_t, bool& play, bool& requestFailed) override
    {
        play = play_;
        requestFailed = false;
        return false;
    }

private:
    bool play_;
};

class PatchRunTest : public PatchSandbox {
protected:
    void SetUp() override
    {
        PatchSandbox::SetUp();
        AddPatchGame();
        InstallGame(1);
        Cdn("patch/PatchVersion.txt", "2\n");
        WriteList(2, {});
        // Tile calls, scripts and boxes in one log: their order across the threads.
        page = std::make_shared<RecordingPage>(view->log);
        box = std::make_shared<RecordingBox>(view->log);
        EngineSeam::SetPageScript(page);
        EngineSeam::SetMessageBox(box);
        LauncherContext::GetInstance().SetUserId("player");
    }
    void TearDown() override
    {
        gate->Open();
        LauncherContext::GetInstance().Logout();
        GameManager::GetInstance().webApi = std::make_shared<NetworkWebApi>();
        GameExecutor::GetInstance().webApi = std::make_shared<NetworkWebApi>();
        GameExecutor::GetInstance().startProcess = platform::StartProcess;
        PatchSandbox::TearDown();
    }

    // An up-to-date game whose start the service allows; the game's start goes to the log
    // ("start <program> <arguments>") instead of a process.
    void StartableGame()
    {
        InstallGame(2);
        svc.Json("POST", kMaintenancePath, 200, kPlayable);
        svc.Json("POST", kLaunchArgsPath, 200, "{\"result_code\":1,\"user_key\":\"k\",\"user_otp\":\"o\"}");
        GameExecutor& executor = GameExecutor::GetInstance();
        executor.webApi = std::make_shared<NetworkWebApi>();
        executor.startProcess = [log = view->log](const platform::ProcessStart& s) {
            std::string event = "start " + s.program.filename().string();
            for (const std::string& a : s.arguments)
                event += " " + a;
            log->Add(event);
            return platform::Result::Ok();
        };
    }

    // The page calls `call` for KE03 while the service holds the request for `path` that follows
    // the `answered` it answers at once: the UI thread keeps running its timers and the call stays
    // pending; the application's quit (windows' workers let go, the handler stopped) then ends
    // the work within a bound, the held reply never sent.
    void CallThenQuitWhileHeld(const char* call, const std::string& path, int answered)
    {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        {
            JSExecuteHandler handler;
            handler.SetWebApi(std::make_shared<NetworkWebApi>());
            handler.Execute(call, {"KE03"});
            ASSERT_TRUE(WaitFor([&] { return svc.Requests(path).size() > std::size_t(answered); }, 30000));
            const int before = ticks;
            EXPECT_TRUE(WaitFor([&] { return ticks >= before + 3; }, 10000));
            EXPECT_EQ(*replied, 0) << "the UI thread waited for the held reply";
            EXPECT_EQ(handler.PendingChecks(), 1u);

            // The application's quit, in its order.
            DialogWorkers::AbandonAll(0ms);
            handler.StopChecks();
            EXPECT_EQ(handler.PendingChecks(), 0u);
        }
        EXPECT_TRUE(DialogWorkers::AbandonAll(kWorkersEnd)) << "the held transfer was not aborted";
        EXPECT_EQ(*replied, 0);
    }

    // A request the service accepts and does not answer, after answering `answered` of its kind.
    struct HeldRequest {
        const char* name;
        const char* method;
        const char* path;
        const char* body;
        int answered = 0;  // requests the page call's own check makes first
    };
    // Holds `held` from now on with a fresh gate (the hold before it let go), the request log cleared.
    void Hold(const HeldRequest& held)
    {
        gate->Open();
        gate = std::make_shared<ReplyGate>();
        replied = std::make_shared<std::atomic<int>>(0);
        svc.ClearRequests();
        AnswerThenHold(svc, held.method, held.path, held.body, held.answered, gate, replied);
    }

    static constexpr const char* kLaunchArgsPath = "/member/makeOTP_v2";
    std::shared_ptr<ReplyGate> gate = std::make_shared<ReplyGate>();
    std::shared_ptr<std::atomic<int>> replied = std::make_shared<std::atomic<int>>(0);
};

std::ptrdiff_t IndexOf(const std::vector<std::string>& events, const std::string& event)
{
    const auto it = std::find(events.begin(), events.end(), event);
    return it == events.end() ? -1 : it - events.begin();
}

// A normal patch from the page: the tile, then the page's "Patch", then the worker's states; a
// refused one: its box. Either way the page's next call is answered only after them.
TEST_F(PatchRunTest, PatchAndPlayKeepTheOrderOfBoxesAndButtonChanges)
{
    const std::string patchButton = "script:kEsuGameButtonChange('KE03','Patch')";
    const std::string statusAnswer = "script:responsekEsuGameStatus('";
    struct Case {
        const char* name;
        const char* call;  // kEsuGamePatch or kEsuGameExecute
        bool play;
        std::vector<std::string> first;  // the first events, in this order
    };
    const Case cases[] = {
        {"Patch", "kEsuGamePatch", true, {"AddGame 3", "BeginGameProgress 0 1", patchButton}},
        {"Play with a patch due", "kEsuGameExecute", true, {"AddGame 3", "BeginGameProgress 0 1", patchButton}},
        {"Patch refused", "kEsuGamePatch", false, {"box:TXT_GAME_ACCESS_ERROR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallGame(1);
        auto api = std::make_shared<PlayWebApi>(c.play);
        GameManager::GetInstance().webApi = api;
        JSExecuteHandler handler;
        handler.SetWebApi(api);
        view->log->Take();

        handler.Execute(c.call, {"KE03"});
        handler.Execute("kEsuGameStatus", {"KE03"});
        ASSERT_TRUE(WaitFor([&] { return handler.PendingChecks() == 0; }));
        GameManager::GetInstance().WaitForPatchWorkers();
        const std::vector<std::string> events = view->log->Take();

        ASSERT_GE(events.size(), c.first.size());
        EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + c.first.size()), c.first);
        const auto answer = std::find_if(events.begin(), events.end(),
                                         [&](const std::string& e) { return e.rfind(statusAnswer, 0) == 0; });
        ASSERT_NE(answer, events.end());
        EXPECT_GT(answer - events.begin(), IndexOf(events, c.first.back())) << "the status answer came first";
        EXPECT_EQ(InstalledVersion(), c.play ? 2u : 1u);
    }
}

// The service accepts the patch path's request and does not answer, at each of its steps: the UI
// thread keeps running, the call stays pending, and the application's quit (windows' workers let
// go, the handler stopped) ends the work at once with its transfer aborted, starting no patch.
TEST_F(PatchRunTest, HeldPatchPathKeepsTheWindowRunningAndEndsOnAQuit)
{
    const HeldRequest cases[] = {
        {"maintenance check", "POST", kMaintenancePath, kPlayable},
        {"version document", "GET", "/cdn/patch/PatchVersion.txt", "2\n"},
        {"file list", "GET", "/cdn/patch/2/2.lst", ""},
    };
    GameManager::GetInstance().webApi = std::make_shared<NetworkWebApi>();
    for (const HeldRequest& c : cases) {
        SCOPED_TRACE(c.name);
        svc.Json("POST", kMaintenancePath, 200, kPlayable);
        Hold(c);
        InstallGame(1);
        view->log->Take();
        CallThenQuitWhileHeld("kEsuGamePatch", c.path, 0);
        GameManager::GetInstance().WaitForPatchWorkers();
        EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
        EXPECT_EQ(InstalledVersion(), 1u);
        EXPECT_EQ(page->Scripts(), std::vector<std::string>{});
    }
}

// The page's Play of an up-to-date game while signed in: the start runs once, with the service's
// arguments, and the page's next call is answered after it.
TEST_F(PatchRunTest, PlayStartsTheGameOnceBeforeTheNextCallIsAnswered)
{
    StartableGame();
    JSExecuteHandler handler;
    handler.SetWebApi(std::make_shared<NetworkWebApi>());
    view->log->Take();

    handler.Execute("kEsuGameExecute", {"KE03"});
    handler.Execute("kEsuGameStatus", {"KE03"});
    ASSERT_TRUE(WaitFor([&] { return handler.PendingChecks() == 0; }));
    const std::vector<std::string> events = view->log->Take();

    ASSERT_EQ(std::count(events.begin(), events.end(), "start game.bin"), 1) << testing::PrintToString(events);
    const auto answer = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("script:responsekEsuGameStatus('", 0) == 0;
    });
    ASSERT_NE(answer, events.end());
    EXPECT_GT(answer - events.begin(), IndexOf(events, "start game.bin")) << "the status answer came first";
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_EQ(svc.Requests(kLaunchArgsPath).size(), 1u);
}

// The page's Play of an up-to-date game while signed in, the service holding the start's own
// maintenance check, its version document or its launch arguments: the UI thread keeps running,
// the call stays pending, and the application's quit ends the start at once with no game started.
TEST_F(PatchRunTest, HeldStartKeepsTheWindowRunningAndEndsOnAQuit)
{
    const HeldRequest cases[] = {
        {"maintenance check", "POST", kMaintenancePath, kPlayable, 1},
        {"version document", "GET", "/cdn/patch/PatchVersion.txt", "2\n", 1},
        {"launch arguments", "POST", kLaunchArgsPath, "{\"result_code\":1,\"user_key\":\"k\",\"user_otp\":\"o\"}", 0},
    };
    for (const HeldRequest& c : cases) {
        SCOPED_TRACE(c.name);
        StartableGame();
        Hold(c);
        view->log->Take();
        CallThenQuitWhileHeld("kEsuGameExecute", c.path, c.answered);
        const std::vector<std::string> events = view->log->Take();
        EXPECT_EQ(std::count(events.begin(), events.end(), "start game.bin"), 0);
        EXPECT_EQ(page->Scripts(), std::vector<std::string>{});
    }
}

// The page's Install while the service holds the installer's maintenance check or its manifest:
// the UI thread keeps running, the call stays pending, and the application's quit ends the request
// at once with no folder asked, no task and nothing told to the page.
TEST_F(PatchRunTest, HeldInstallRequestKeepsTheWindowRunningAndEndsOnAQuit)
{
    constexpr const char* kManifestPath = "/cdn/install/file.json";
    const HeldRequest cases[] = {
        {"maintenance check", "POST", kMaintenancePath, kPlayable},
        {"install manifest", "GET", kManifestPath, "{\"Version\":1,\"TotalCount\":0,\"TotalSize\":0,\"FileList\":[]}"},
    };
    GameInfo game = GameInfoList::GetInstance().FindGame(kGame);
    for (GameModeInfo* mode : {&game.live, &game.stage})
        mode->installUrl = svc.Url(kManifestPath);
    PutCatalogGame(game);
    platform::Registry().DeleteKey(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Game3");  // an installed game asks nothing
    GameInstaller& installer = GameInstaller::GetInstance();
    installer.SetWebApi(nullptr);
    auto asked = std::make_shared<std::atomic<int>>(0);
    installer.SetFolderChooser([asked](std::int32_t, const std::string&) {
        ++*asked;
        return std::string();
    });
    for (const HeldRequest& c : cases) {
        SCOPED_TRACE(c.name);
        svc.Json("POST", kMaintenancePath, 200, kPlayable);
        Hold(c);
        view->log->Take();
        CallThenQuitWhileHeld("kEsuGameInstall", c.path, 0);
        EXPECT_EQ(*asked, 0);
        EXPECT_FALSE(installer.HasInstallTask(kGame));
        EXPECT_EQ(page->Scripts(), std::vector<std::string>{});
    }
    installer.SetFolderChooser(nullptr);
}

// The page's Install and the game list's Install of one game, one while the other's manifest is
// held by the service, in either order: the second request is let go at once, and the first one
// alone asks for the folder, records the task and reports the download.
TEST_F(PatchRunTest, PageAndTileInstallOfOneGameMakeOneInstall)
{
    constexpr const char* kManifestPath = "/cdn/install/file.json";
    const std::string manifest =
        "{\"Version\":1,\"TotalCount\":0,\"TotalSize\":0,\"URL\":\"" + svc.Url("/cdn/inst/") + "\",\"FileList\":[]}";
    GameInfo game = GameInfoList::GetInstance().FindGame(kGame);
    for (GameModeInfo* mode : {&game.live, &game.stage})
        mode->installUrl = svc.Url(kManifestPath);
    PutCatalogGame(game);
    GameInstaller& installer = GameInstaller::GetInstance();
    installer.SetWebApi(nullptr);
    auto asked = std::make_shared<std::atomic<int>>(0);
    installer.SetFolderChooser([asked, folder = (dir / "games").string()](std::int32_t, const std::string&) {
        ++*asked;
        return folder;
    });
    auto model = std::make_shared<GameViewModel>(GameViewModel::Clock{}, [](std::int32_t) { return 0; });
    GameViewDlg list(nullptr, model);
    list.resize(360, 600);
    model->AddGame(kGame);
    model->SetExpanded(kGame, true);
    list.Refresh();
    list.show();
    JSExecuteHandler handler;
    handler.SetWebApi(std::make_shared<NetworkWebApi>());
    const auto pageInstall = [&] { handler.Execute("kEsuGameInstall", {"KE03"}); };
    const auto tileInstall = [&] { QTest::mouseClick(list.Tile(kGame)->ExecuteButton(), Qt::LeftButton, {}, {5, 5}); };
    const auto idle = [&] { return handler.PendingChecks() == 0 && !list.ExecuteCheckPending(); };
    const struct {
        const char* name;
        std::function<void()> first, second;
    } cases[] = {{"page, then tile", pageInstall, tileInstall}, {"tile, then page", tileInstall, pageInstall}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Registry().DeleteKey(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Game3");
        svc.Json("POST", kMaintenancePath, 200, kPlayable);
        Hold({"install manifest", "GET", kManifestPath, manifest.c_str()});
        *asked = 0;
        DrainQueue();
        const std::size_t scriptsBefore = page->Scripts().size();
        c.first();
        ASSERT_TRUE(WaitFor([&] { return svc.Requests(kManifestPath).size() == 1; }, 30000));
        c.second();
        // The second request ends while the first one's manifest is still held.
        EXPECT_TRUE(
            WaitFor([&] { return handler.PendingChecks() + (list.ExecuteCheckPending() ? 1 : 0) == 1; }, 30000));
        EXPECT_EQ(*replied, 0);
        gate->Open();
        ASSERT_TRUE(WaitFor(idle, 30000));
        ASSERT_TRUE(
            WaitFor([&] { return !installer.HasInstallTask(kGame) && !installer.IsInstallRunning(kGame); }, 30000));
        installer.StopInstallDownloads();

        EXPECT_EQ(svc.Requests(kManifestPath).size(), 1u);
        EXPECT_EQ(*asked, 1) << "a second folder was asked for";
        const std::vector<std::string> scripts = page->Scripts();
        EXPECT_EQ(std::count(scripts.begin() + static_cast<std::ptrdiff_t>(scriptsBefore), scripts.end(),
                             "kEsuGameButtonChange('KE03','Installing')"),
                  1);
        const std::vector<WatchData> events = DrainQueue();
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const WatchData& w) { return w.url.ends_with("/launcher/download"); }),
                  1);
    }
    EXPECT_TRUE(DialogWorkers::AbandonAll(kWorkersEnd));
    installer.SetFolderChooser(nullptr);
}

}  // namespace
