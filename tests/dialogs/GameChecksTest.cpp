// The game list's Execute and the per-game options' Restore against the loopback web API and CDN:
// the window keeps working while the service holds a check, a second click starts nothing, every
// answer leads where it leads without a worker, and a window that goes away during a check is safe.
#include "support/NetFixture.h"
#include "support/UiTestSupport.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/ScrambledString.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/install/GameInstaller.h"
#include "engine/launch/GameExecutor.h"
#include "engine/patch/GameManager.h"
#include "net/NetworkWeb.h"
#include "platform/RegistryStore.h"
#include "support/EventLog.h"
#include "support/FailingWebApi.h"
#include "support/MaintenanceCheck.h"
#include "support/SeamFakes.h"
#include "ui/CImageButton.h"
#include "ui/GameListButton.h"
#include "ui/MessageBoxService.h"
#include "ui/MessageBoxWindow.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/GameDlg.h"
#include "ui/dialogs/GameOptionDlg.h"
#include "ui/dialogs/GameViewDlg.h"
#include "ui/model/DialogWorkers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <fstream>

namespace {

constexpr std::int32_t kGame = 3;
constexpr const char* kGameKey = "Soft\\G3";
// The engine entry a decision handed the game to: each entry's own access check names itself here
// and then fails, so the entry ends at once with its network box.
using EntryLog = EventLog;

class EntryWebApi final : public FailingWebApi {
public:
    EntryWebApi(std::string name, std::shared_ptr<EntryLog> log) : name_(std::move(name)), log_(std::move(log)) {}
    bool ApiCheckMaintenance(std::int32_t gameIndex, bool& play, bool& requestFailed) override
    {
        log_->Add(name_);
        return FailingWebApi::ApiCheckMaintenance(gameIndex, play, requestFailed);
    }

private:
    std::string name_;
    std::shared_ptr<EntryLog> log_;
};

std::vector<std::string> Messages(const std::vector<MessageBoxDlg>& boxes)
{
    std::vector<std::string> out;
    for (const auto& b : boxes)
        out.push_back(b.message);
    return out;
}

std::string Text(const char* key) { return TextTable::GetInstance().GetText(key); }

class GameChecksTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        svc.AddApiRoutes();
        WriteCatalog();
        EngineSeam::SetMessageBox(boxes_);
        Host() = DialogHost{};
        Host().webApi = std::make_shared<NetworkWebApi>();
        Host().showLoginDialogForGame = [this](std::int32_t g) {
            signInRequests_.push_back(g);
            return kIdCancel;
        };
        GameInstaller::GetInstance().SetWebApi(std::make_shared<EntryWebApi>("install", entries_));
        GameManager::GetInstance().webApi = std::make_shared<EntryWebApi>("patch", entries_);
        GameExecutor::GetInstance().webApi = std::make_shared<EntryWebApi>("start", entries_);
        // A box nobody answered would wait for a click forever: it is closed and reported instead.
        watchdog_.setInterval(100);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<MessageBoxWindow*>(QApplication::activeModalWidget())) {
                unexpectedBoxes_.push_back(box->windowTitle().toStdString());
                box->done(kIdCancel);
            }
        });
        watchdog_.start();
    }
    void TearDown() override
    {
        watchdog_.stop();
        gate_->Open();
        EXPECT_TRUE(unexpectedBoxes_.empty()) << unexpectedBoxes_.front();
        GameInstaller::GetInstance().SetWebApi(nullptr);
        GameManager::GetInstance().webApi = std::make_shared<NetworkWebApi>();
        GameExecutor::GetInstance().webApi = std::make_shared<NetworkWebApi>();
        EngineSeam::SetMessageBox(nullptr);
        EngineSeam::SetPageScript(nullptr);
        Host() = DialogHost{};
        LauncherContext::GetInstance().Logout();
        NetFixture::TearDown();
    }

    // Game 3 with a CDN version document, a restore address and (InstallGame) files on disk.
    void WriteCatalog()
    {
        GameInfo g;
        g.gameIndex = kGame;
        g.displayName = "Game 3";
        g.serviceCode = "KSG03";
        g.patchVersionPath = "patch/PatchVersion.txt";
        for (GameModeInfo* mode : {&g.live, &g.stage}) {
            mode->registryKey = kGameKey;
            mode->patchUrl = svc.Url("/cdn/");
            mode->restoreUrl = svc.Url("/restore/");
            mode->restoreListUrl = svc.Url("/restore/RestoreInfo.inf");
            mode->installUrl = svc.Url("/cdn/install/file.json");
        }
        const auto file = dir / "gl_gameinfo.inf";
        std::ofstream(file, std::ios::binary) << GameInfoList::Serialize({g}, ScrambleKey());
        GameInfoList::GetInstance().Load(file.string());
        LauncherContext::GetInstance().BuildServiceCodeTable();
    }
    void InstallGame(std::int32_t version)
    {
        const auto folder = dir / "games" / "g3";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "game.bin") << "game";
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, kGameKey, folder.string(), "game.bin", version));
    }
    // The CDN's newest version of game 3.
    void NewestVersion(const std::string& version) { svc.File("/cdn/patch/PatchVersion.txt", version + "\n"); }
    void HoldMaintenanceCheck(const std::string& reply) { ::HoldMaintenanceCheck(svc, reply, gate_); }
    bool WaitForMaintenanceCheck() { return svc.WaitForRequests(kMaintenancePath, 1, std::chrono::seconds(30)); }

    // A game list with game 3 open, so its Execute button can be clicked.
    std::unique_ptr<GameViewDlg> OpenList()
    {
        auto model = std::make_shared<GameViewModel>(GameViewModel::Clock{}, [](std::int32_t) { return 0; });
        auto list = std::make_unique<GameViewDlg>(nullptr, model);
        list->resize(360, 600);
        model->AddGame(kGame);
        model->SetExpanded(kGame, true);
        list->Refresh();
        list->show();
        return list;
    }
    // Game 3 installed and up to date, Execute clicked, the service holding the maintenance check;
    // null when the check never reached the service.
    std::unique_ptr<GameViewDlg> ClickExecuteWithCheckHeld()
    {
        InstallGame(2);
        NewestVersion("2");
        HoldMaintenanceCheck(kPlayable);
        auto list = OpenList();
        Click(list->Tile(kGame)->ExecuteButton());
        return WaitForMaintenanceCheck() ? std::move(list) : nullptr;
    }
    static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, {5, 5}); }

    // A request of the service that the test holds: requests for `path` are answered `body` at
    // once for the first `answered` of them (those the click's own check makes), the later ones
    // only once the gate opens.
    struct HeldRequest {
        const char* name;
        const char* method;
        const char* path;
        const char* body;
        int answered;
    };
    // A held request and how the click ends: `quit`, or (false) the service answers and the
    // decision's work goes on.
    struct HeldCall {
        HeldRequest held;
        bool quit;
    };
    // Game 3's Execute clicked while the service holds `held` (the maintenance check answers
    // playable otherwise): the UI thread keeps running its timers, the click stays pending and a
    // second click starts no check of its own. Then either the application's quit (`quit`: the
    // boxes end, the windows' workers are let go, and the held reply is never sent) or the
    // service answers and the decision ends. Either way every worker ends within a bound.
    void ClickWhileHeld(const HeldRequest& held, bool quit)
    {
        gate_->Open();
        gate_ = std::make_shared<ReplyGate>();
        auto replied = std::make_shared<std::atomic<int>>(0);
        // A quit ends the boxes first; each click has a box service of its own.
        boxes_ = std::make_shared<MessageBoxService>();
        EngineSeam::SetMessageBox(boxes_);
        svc.Json("POST", kMaintenancePath, 200, kPlayable);
        AnswerThenHold(svc, held.method, held.path, held.body, held.answered, gate_, replied);
        svc.ClearRequests();
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        {
            auto list = OpenList();
            Click(list->Tile(kGame)->ExecuteButton());
            ASSERT_TRUE(WaitFor([&] { return svc.Requests(held.path).size() > std::size_t(held.answered); }, 30000));
            const int before = ticks;
            EXPECT_TRUE(WaitFor([&] { return ticks >= before + 3; }, 10000));
            EXPECT_EQ(*replied, 0) << "the UI thread waited for the held reply";
            EXPECT_TRUE(list->ExecuteCheckPending());
            const std::size_t checks = svc.Requests(kMaintenancePath).size();
            Click(list->Tile(kGame)->ExecuteButton());
            QCoreApplication::processEvents();
            EXPECT_EQ(svc.Requests(kMaintenancePath).size(), checks) << "a second click was not ignored";

            if (quit) {
                // The application's quit, in its order.
                boxes_->BeginShutdown();
                DialogWorkers::AbandonAll(std::chrono::milliseconds(0));
                EXPECT_FALSE(list->ExecuteCheckPending());
            } else {
                gate_->Open();
                ASSERT_TRUE(WaitFor([&] { return !list->ExecuteCheckPending(); }, 30000));
            }
        }
        EXPECT_TRUE(DialogWorkers::AbandonAll(std::chrono::seconds(20))) << "the held transfer was not aborted";
        EXPECT_EQ(*replied, quit ? 0 : 1);
    }

    std::shared_ptr<MessageBoxService> boxes_ = std::make_shared<MessageBoxService>();
    std::shared_ptr<EntryLog> entries_ = std::make_shared<EntryLog>();
    std::vector<std::int32_t> signInRequests_;
    std::vector<std::string> unexpectedBoxes_;
    QTimer watchdog_;
    std::shared_ptr<ReplyGate> gate_ = std::make_shared<ReplyGate>();
};

// Every answer of the service leads to the decision it led to when the checks ran on the UI thread.
TEST_F(GameChecksTest, ExecuteDecidesOnTheServiceAnswers)
{
    struct Case {
        const char* name;
        int maintenanceStatus;
        const char* maintenanceReply;
        int installedVersion;  // 0: not installed
        const char* newestVersion;
        bool signedIn;
        std::vector<std::string> boxes;
        std::vector<std::string> entries;
        std::vector<std::int32_t> signIn;
    };
    const std::string network = Text("TXT_NETWORK_ERROR");
    const Case cases[] = {
        {"service fails", 500, "down", 1, "1", true, {network}, {}, {}},
        {"play refused", 200, kNotPlayable, 1, "1", true, {Text("TXT_GAME_ACCESS_ERROR")}, {}, {}},
        {"not installed", 200, kPlayable, 0, "1", true, {network}, {"install"}, {}},
        {"patch due", 200, kPlayable, 1, "2", true, {network}, {"patch"}, {}},
        {"up to date, signed out", 200, kPlayable, 2, "2", false, {}, {}, {kGame}},
        {"up to date, signed in", 200, kPlayable, 2, "2", true, {network}, {"start"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Registry().DeleteKey(RegistryRoot::HKCU, kGameKey);
        if (c.installedVersion > 0)
            InstallGame(c.installedVersion);
        NewestVersion(c.newestVersion);
        svc.Json("POST", kMaintenancePath, c.maintenanceStatus, c.maintenanceReply);
        LauncherContext::GetInstance().SetUserId(c.signedIn ? "player" : "");
        for (std::size_t i = 0; i < c.boxes.size(); ++i)
            MessageBoxWindow::SetNextAnswer(kIdOk);
        signInRequests_.clear();

        auto list = OpenList();
        Click(list->Tile(kGame)->ExecuteButton());
        ASSERT_TRUE(WaitFor([&] { return !list->ExecuteCheckPending(); }, 30000));
        EXPECT_EQ(Messages(MessageBoxWindow::TakeAnsweredBoxes()), c.boxes);
        EXPECT_EQ(entries_->Take(), c.entries);
        EXPECT_EQ(signInRequests_, c.signIn);
    }
}

TEST_F(GameChecksTest, ExecuteKeepsTheWindowWorkingWhileTheServiceHoldsTheCheck)
{
    auto list = ClickExecuteWithCheckHeld();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->ExecuteCheckPending());

    // The UI thread runs its timers while the reply is held.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
    GameDlg* tile = list->Tile(kGame);

    // More clicks while the check runs start nothing of their own (an options window opened by
    // mistake is closed by the timer, so the test fails instead of waiting for it).
    bool optionsOpened = false;
    QTimer::singleShot(0, [&] {
        if (auto* options = qobject_cast<GameOptionDlg*>(QApplication::activeModalWidget())) {
            optionsOpened = true;
            options->done(kIdCancel);
        }
    });
    Click(tile->ExecuteButton());
    Click(tile->OptionButton());
    QCoreApplication::processEvents();
    EXPECT_FALSE(optionsOpened);

    gate_->Open();
    ASSERT_TRUE(WaitFor([&] { return !list->ExecuteCheckPending(); }, 30000));
    EXPECT_EQ(signInRequests_, std::vector<std::int32_t>{kGame});
    EXPECT_EQ(svc.Requests(kMaintenancePath).size(), 1u);
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());

    // Once decided, the next click checks again.
    Click(tile->ExecuteButton());
    ASSERT_TRUE(WaitFor([&] { return !list->ExecuteCheckPending(); }, 30000));
    EXPECT_EQ(svc.Requests(kMaintenancePath).size(), 2u);
    EXPECT_EQ(signInRequests_, (std::vector<std::int32_t>{kGame, kGame}));
}

// A start that finds a patch due goes on to the patch path, which asks the service again and
// fetches the version document and the file lists. Whichever of them the service accepts and does
// not answer, the window keeps running and the click stays pending; the application's quit lets
// the work go at once (its transfer aborted), with no patch and no box.
TEST_F(GameChecksTest, HeldPatchPathKeepsTheWindowRunningAndEndsOnAQuit)
{
    const HeldRequest cases[] = {
        {"maintenance check", "POST", kMaintenancePath, kPlayable, 1},
        {"version document", "GET", "/cdn/patch/PatchVersion.txt", "2\n", 1},
        {"file list", "GET", "/cdn/2/2.lst", "", 0},
    };
    GameManager::GetInstance().webApi = std::make_shared<NetworkWebApi>();
    LauncherContext::GetInstance().SetUserId("player");
    for (const HeldRequest& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Registry().DeleteKey(RegistryRoot::HKCU, kGameKey);
        InstallGame(1);
        NewestVersion("2");
        ClickWhileHeld(c, true);
        GameManager::GetInstance().WaitForPatchWorkers();
        EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
        EXPECT_EQ(entries_->Take(), std::vector<std::string>{});
    }
}

// The start of an up-to-date game asks the service again for maintenance, fetches the version
// document and asks for the launch arguments. Whichever of them the service accepts and does not
// answer, the window keeps running, the click stays pending and a second click starts nothing; the
// application's quit lets the start go at once (its transfer aborted) with no game started. Once
// the service answers, the game starts once.
TEST_F(GameChecksTest, HeldStartKeepsTheWindowRunningAndEndsOnAQuit)
{
    constexpr const char* kLaunchArgsPath = "/member/makeOTP_v2";
    const char* launchReply = "{\"result_code\":1,\"user_key\":\"k\",\"user_otp\":\"o\"}";
    const HeldCall cases[] = {
        {{"maintenance check", "POST", kMaintenancePath, kPlayable, 1}, true},
        {{"version document", "GET", "/cdn/patch/PatchVersion.txt", "2\n", 1}, true},
        {{"launch arguments", "POST", kLaunchArgsPath, launchReply, 0}, true},
        {{"launch arguments answered late", "POST", kLaunchArgsPath, launchReply, 0}, false},
    };
    auto started = std::make_shared<EventLog>();
    GameExecutor& executor = GameExecutor::GetInstance();
    executor.webApi = std::make_shared<NetworkWebApi>();
    executor.startProcess = [started](const platform::ProcessStart& s) {
        started->Add(s.program.filename().string());
        return platform::Result::Ok();
    };
    LauncherContext::GetInstance().SetUserId("player");
    for (const HeldCall& c : cases) {
        SCOPED_TRACE(c.held.name);
        InstallGame(2);
        NewestVersion("2");
        svc.Json("POST", kLaunchArgsPath, 200, launchReply);
        ClickWhileHeld(c.held, c.quit);
        EXPECT_EQ(started->Take(), c.quit ? std::vector<std::string>{} : std::vector<std::string>{"game.bin"});
        EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
    }
    executor.startProcess = platform::StartProcess;
}

// Execute on a game that is not installed goes to the install request, which asks the service for
// maintenance again and fetches the install manifest before it asks the player for the folder.
// Whichever of them the service accepts and does not answer, the window keeps running, the click
// stays pending and a second click starts nothing; the application's quit lets the request go at
// once (its transfer aborted) with no folder asked, no task and no box. Once the service answers,
// the player is asked for the folder (and cancels here).
TEST_F(GameChecksTest, HeldInstallRequestKeepsTheWindowRunningAndEndsOnAQuit)
{
    constexpr const char* kManifestPath = "/cdn/install/file.json";
    const char* manifest = "{\"Version\":1,\"TotalCount\":0,\"TotalSize\":0,\"FileList\":[]}";
    const HeldCall cases[] = {
        {{"maintenance check", "POST", kMaintenancePath, kPlayable, 1}, true},
        {{"install manifest", "GET", kManifestPath, manifest, 0}, true},
        {{"install manifest answered late", "GET", kManifestPath, manifest, 0}, false},
    };
    GameInstaller& installer = GameInstaller::GetInstance();
    installer.SetWebApi(nullptr);
    auto asked = std::make_shared<EventLog>();
    installer.SetFolderChooser([asked](std::int32_t gameIndex, const std::string&) {
        asked->Add(std::to_string(gameIndex));
        return std::string();
    });
    LauncherContext::GetInstance().SetUserId("player");
    for (const HeldCall& c : cases) {
        SCOPED_TRACE(c.held.name);
        platform::Registry().DeleteKey(RegistryRoot::HKCU, kGameKey);
        ClickWhileHeld(c.held, c.quit);
        EXPECT_EQ(asked->Take(), c.quit ? std::vector<std::string>{} : std::vector<std::string>{"3"});
        EXPECT_FALSE(installer.HasInstallTask(kGame));
        EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
    }
    installer.SetFolderChooser(nullptr);
}

// The application's quit while the player has the install's folder browser open: once the browser
// closes with a folder, the request that was let go records no task and starts no install.
TEST_F(GameChecksTest, QuitWhileTheFolderIsChosenRecordsNoInstall)
{
    svc.Json("POST", kMaintenancePath, 200, kPlayable);
    svc.File("/cdn/install/file.json", "{\"Version\":1,\"TotalCount\":0,\"TotalSize\":0,\"FileList\":[]}");
    GameInstaller& installer = GameInstaller::GetInstance();
    installer.SetWebApi(nullptr);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto chosen = std::make_shared<ReplyGate>();
    installer.SetFolderChooser([asked, chosen, folder = (dir / "games").string()](std::int32_t, const std::string&) {
        *asked = true;
        chosen->Wait();
        return folder;
    });
    auto page = std::make_shared<RecordingPage>();
    EngineSeam::SetPageScript(page);
    LauncherContext::GetInstance().SetUserId("player");
    {
        auto list = OpenList();
        Click(list->Tile(kGame)->ExecuteButton());
        ASSERT_TRUE(WaitFor([&] { return asked->load(); }, 30000));
        EXPECT_TRUE(list->ExecuteCheckPending());
        boxes_->BeginShutdown();
        DialogWorkers::AbandonAll(std::chrono::milliseconds(0));
        chosen->Open();
    }
    EXPECT_TRUE(DialogWorkers::AbandonAll(std::chrono::seconds(20)));
    EXPECT_FALSE(installer.HasInstallTask(kGame));
    EXPECT_FALSE(installer.IsInstallRunning(kGame));
    EXPECT_EQ(page->Scripts(), std::vector<std::string>{}) << "the page was told of an install";
    installer.SetFolderChooser(nullptr);
}

// Files removed by hand are found on the Execute path too: the tile takes the not-installed look and
// the game is handed to the installer.
TEST_F(GameChecksTest, ExecuteOnAGameWithoutFilesMarksTheTile)
{
    InstallGame(1);
    std::filesystem::remove(dir / "games" / "g3" / "game.bin");
    svc.Json("POST", kMaintenancePath, 200, kPlayable);
    LauncherContext::GetInstance().SetUserId("player");
    MessageBoxWindow::SetNextAnswer(kIdOk);  // the installer's own access check ends in its box
    auto list = OpenList();
    EXPECT_FALSE(list->Tile(kGame)->NameButton()->notInstalled);
    Click(list->Tile(kGame)->ExecuteButton());
    ASSERT_TRUE(WaitFor([&] { return !list->ExecuteCheckPending(); }, 30000));
    MessageBoxWindow::TakeAnsweredBoxes();
    EXPECT_EQ(entries_->Take(), std::vector<std::string>{"install"});
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCU, kGameKey));
    ASSERT_TRUE(WaitFor([&] { return list->Tile(kGame)->NameButton()->notInstalled; }));

    // With the files back and registered again, the next click clears the mark.
    InstallGame(1);
    NewestVersion("1");
    MessageBoxWindow::SetNextAnswer(kIdOk);
    Click(list->Tile(kGame)->ExecuteButton());
    ASSERT_TRUE(WaitFor([&] { return !list->ExecuteCheckPending(); }, 30000));
    MessageBoxWindow::TakeAnsweredBoxes();
    EXPECT_EQ(entries_->Take(), std::vector<std::string>{"start"});
    EXPECT_TRUE(WaitFor([&] { return !list->Tile(kGame)->NameButton()->notInstalled; }));
}

// The main window brings the list up for a game: its tile opens as a click on the name opens it.
TEST_F(GameChecksTest, SelectingAGameOpensItAsTheNameClickDoes)
{
    auto page = std::make_shared<RecordingPage>();
    EngineSeam::SetPageScript(page);
    InstallGame(1);
    auto model = std::make_shared<GameViewModel>(GameViewModel::Clock{}, [](std::int32_t) { return 0; });
    GameViewDlg list(nullptr, model);
    list.resize(360, 600);
    model->AddGame(kGame);
    list.Refresh();
    list.show();
    const auto caption = [&] { return list.Tile(kGame)->Data().executeCaptionKey; };
    const std::vector<std::string> detailPage{"kesuGameDetailPage('KSG03')"};

    list.SelectGame(kGame, true);
    ASSERT_TRUE(WaitFor([&] { return list.Tile(kGame)->Data().expanded; }));
    EXPECT_EQ(page->Scripts(), detailPage);
    EXPECT_EQ(caption(), "TXT_GameStart");
    list.SelectGame(kGame, true);  // already open: nothing again
    EXPECT_EQ(page->Scripts(), detailPage);

    // Closed, files removed by hand, brought up again: unregistered, marked, offered for install.
    list.SelectGame(kGame, false);
    ASSERT_TRUE(WaitFor([&] { return !list.Tile(kGame)->Data().expanded; }));
    std::filesystem::remove(dir / "games" / "g3" / "game.bin");
    list.SelectGame(kGame, true);
    ASSERT_TRUE(WaitFor([&] { return list.Tile(kGame)->Data().expanded; }));
    EXPECT_EQ(page->Scripts(), (std::vector<std::string>{detailPage[0], detailPage[0]}));
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCU, kGameKey));
    ASSERT_TRUE(WaitFor([&] { return caption() == "TXT_GameInstall"; }));
    EXPECT_TRUE(list.Tile(kGame)->NameButton()->notInstalled);
}

// The list closes with the application while a check is held: the shutdown's abort ends the
// request, the window joins its worker, and the late result reaches nobody.
TEST_F(GameChecksTest, ListClosedDuringTheCheckDecidesNothing)
{
    {
        auto list = ClickExecuteWithCheckHeld();
        ASSERT_TRUE(list);
        NetworkWeb::AbortRequests();
    }
    NetworkWeb::ResumeRequests();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(signInRequests_.empty());
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
}

// Restore: refused with the network box, silently without play, with "TXT_PatchGame" while a
// patch is due; otherwise the restore window runs (its worker finds no restore list here).
TEST_F(GameChecksTest, RestoreDecidesOnTheServiceAnswers)
{
    struct Case {
        const char* name;
        int maintenanceStatus;
        const char* maintenanceReply;
        const char* newestVersion;
        std::vector<std::string> boxes;
        bool restoreRan;  // the restore window's worker asked for the restore list
    };
    const Case cases[] = {
        {"service fails", 500, "down", "1", {Text("TXT_NETWORK_ERROR")}, false},
        {"play refused", 200, kNotPlayable, "1", {}, false},
        {"patch due", 200, kPlayable, "2", {Text("TXT_PatchGame")}, false},
        {"up to date", 200, kPlayable, "1", {Text("TXT_GameRestore_Fail")}, true},
    };
    InstallGame(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewestVersion(c.newestVersion);
        svc.Json("POST", kMaintenancePath, c.maintenanceStatus, c.maintenanceReply);
        svc.ClearRequests();
        for (std::size_t i = 0; i < c.boxes.size(); ++i)
            MessageBoxWindow::SetNextAnswer(kIdOk);

        GameOptionDlg options(kGame, false);
        options.show();
        ASSERT_TRUE(options.RestoreButton()->isVisible());
        Click(options.RestoreButton());
        ASSERT_TRUE(WaitFor([&] { return !options.RestoreCheckPending(); }, 30000));
        EXPECT_EQ(Messages(MessageBoxWindow::TakeAnsweredBoxes()), c.boxes);
        EXPECT_EQ(!svc.Requests("/restore/RestoreInfo.inf").empty(), c.restoreRan);
        EXPECT_TRUE(options.isVisible());  // the options window stays open
    }
}

TEST_F(GameChecksTest, RestoreCheckKeepsTheOptionsOpenUntilDecided)
{
    InstallGame(1);
    NewestVersion("2");
    HoldMaintenanceCheck(kPlayable);
    GameOptionDlg options(kGame, false);
    options.show();
    Click(options.RestoreButton());
    ASSERT_TRUE(WaitForMaintenanceCheck());

    // The window answers but does not go: the decision still needs it.
    Click(options.RestoreButton());
    Click(options.CancelButton());
    QTest::keyClick(&options, Qt::Key_Escape);
    options.reject();
    EXPECT_TRUE(options.isVisible());
    EXPECT_TRUE(options.RestoreCheckPending());

    MessageBoxWindow::SetNextAnswer(kIdOk);
    gate_->Open();
    ASSERT_TRUE(WaitFor([&] { return !options.RestoreCheckPending(); }, 30000));
    EXPECT_EQ(Messages(MessageBoxWindow::TakeAnsweredBoxes()), std::vector<std::string>{Text("TXT_PatchGame")});
    EXPECT_EQ(svc.Requests(kMaintenancePath).size(), 1u);
    Click(options.CancelButton());
    EXPECT_FALSE(options.isVisible());
    EXPECT_EQ(options.result(), kIdCancel);
}

// A quit while the service holds the restore's check cancels it: the options window may close at
// once, the check's request is aborted, and its later answer decides nothing.
TEST_F(GameChecksTest, QuitDuringTheRestoreCheckLetsTheOptionsClose)
{
    InstallGame(1);
    NewestVersion("2");
    HoldMaintenanceCheck(kPlayable);
    GameOptionDlg options(kGame, false);
    options.show();
    Click(options.RestoreButton());
    ASSERT_TRUE(WaitForMaintenanceCheck());
    EXPECT_TRUE(options.RestoreCheckPending());

    DialogWorkers::AbandonAll(std::chrono::milliseconds(0));
    EXPECT_FALSE(options.RestoreCheckPending());
    QTest::keyClick(&options, Qt::Key_Escape);
    EXPECT_FALSE(options.isVisible());
    EXPECT_TRUE(DialogWorkers::AbandonAll(std::chrono::seconds(20))) << "the check's request was not aborted";
    gate_->Open();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
}

}  // namespace
