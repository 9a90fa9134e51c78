// GameManager::ExecuteGame: the checks of a start, the restart through the bootstrapper, the patch.
#include "support/PatchSandbox.h"

#include "core/LauncherContext.h"
#include "core/Utilities.h"
#include "engine/launch/GameFiles.h"
#include "support/FailingWebApi.h"

#include <gtest/gtest.h>

namespace {

// Starts a game through the real GameManager singleton while its web calls, running check, install
// path check and process starter are replaced by fakes that a test steers through flags. The game
// is installed at version 1 and the patch server offers version 2, so the installed version
// afterwards tells whether a patch ran. Refusals are read from the message box, restarts from the
// recorded process starts. Patching happens on workers, so a test waits for them before it looks
// at the version. The fakes must be taken out again after each test, because the manager lives on.
class FakeWebApi : public FailingWebApi {
public:
    bool maintenance = false, play = true, requestFails = false, otpFails = false;
    std::vector<std::string> otpCalls;

    bool ApiCheckMaintenance(std::int32_t, bool& playOut, bool& requestFailed) override
    {
        playOut = play;
        requestFailed = requestFails;
        return maintenance;
    }
    std::string ApiMakeOtp(const std::string& userId, const std::string& serviceCode, const std::string& clientIp,
                           bool& requestFailed) override
    {
        otpCalls.push_back(userId + "|" + serviceCode + "|" + clientIp);
        requestFailed = otpFails;
        return otpFails ? "" : "ukey:123456";
    }
};

class ExecuteGameTest : public PatchSandbox {
protected:
    void SetUp() override
    {
        PatchSandbox::SetUp();
        AddPatchGame();
        // The manager and the fixture share this one object, so a flag changed later in a test
        // affects the next call.
        manager.webApi = api;
        manager.isGameRunning = [this](std::int32_t) { return running; };
        manager.checkInstallPath = [this](std::int32_t) { return needsRights; };
        // Records the request and reports success, so no real process is started.
        manager.startProcess = [this](const platform::ProcessStart& s) {
            starts.push_back(s);
            return platform::Result::Ok();
        };
        InstallGame(1);
        Cdn("patch/PatchVersion.txt", "2\n");
        WriteList(2, {});
    }
    void TearDown() override
    {
        PatchSandbox::TearDown();
        // The manager outlives the fixture: the fakes capturing it go.
        manager.webApi = std::make_shared<NetworkWebApi>();
        manager.isGameRunning = IsGameRunning;
        manager.checkInstallPath = CheckInstallPath;
        manager.startProcess = platform::StartProcess;
    }

public:
    // These are public because the case lambdas reach them through an ExecuteGameTest reference,
    // which protected access from a derived test class doesn't allow.
    GameManager& manager = GameManager::GetInstance();
    std::shared_ptr<FakeWebApi> api = std::make_shared<FakeWebApi>();
    bool running = false, needsRights = false;
    std::vector<platform::ProcessStart> starts;
};

TEST_F(ExecuteGameTest, EachRefusalShowsItsBoxAndStartsNothing)
{
    struct Case {
        const char* name;
        std::function<void(ExecuteGameTest&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"network", [](ExecuteGameTest& t) { t.api->requestFails = true; }, "TXT_NETWORK_ERROR"},
        {"access", [](ExecuteGameTest& t) { t.api->play = false; }, "TXT_GAME_ACCESS_ERROR"},
        {"maintenance", [](ExecuteGameTest& t) { t.api->maintenance = true; }, "TXT_Maintenance_State"},
        {"running", [](ExecuteGameTest& t) { t.running = true; }, "Game 3 : Game is running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *api = FakeWebApi{};
        // The flags go back to a state that refuses nothing before the case sets its own, so each
        // box has a single cause. The web fake is reset in place because the manager holds that
        // same object.
        running = false;
        c.arrange(*this);
        // The box keeps its messages across cases, so one more than before means this start showed
        // exactly one.
        const auto before = box->Messages().size();
        manager.ExecuteGame(kGame);
        // Without the wait, a patch started by mistake could still be running when the version is
        // checked.
        manager.WaitForPatchWorkers();
        const auto messages = box->Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back(), c.message);
        EXPECT_EQ(InstalledVersion(), 1u);
        EXPECT_TRUE(page->Scripts().empty());
    }
}

TEST_F(ExecuteGameTest, StartWithoutRefusalPatchesAndAWhiteIpPassesAMaintenance)
{
    // The same flag refuses the start in the test above; here the white IP, set before the start,
    // lets it through.
    api->maintenance = true;
    MakeWhiteIp();
    manager.ExecuteGame(kGame);
    manager.WaitForPatchWorkers();
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_EQ(InstalledVersion(), 2u);
    EXPECT_EQ(manager.patchingGame, kGame);
}

TEST_F(ExecuteGameTest, MinimumVersionRefusesAnOlderInstall)
{
    // The install at version 1 is below the minimum of 5, so the start is refused instead of
    // patched to 2. An install at exactly 5 passes, and so does a game without a record.
    AddPatchGame(kGame, true, 5);
    manager.ExecuteGame(kGame);
    manager.WaitForPatchWorkers();
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_RE_INSTALL_ERROR"});
    EXPECT_EQ(InstalledVersion(), 1u);

    InstallGame(5);
    EXPECT_TRUE(manager.CheckInstalledVersion(kGame));
    EXPECT_TRUE(manager.CheckInstalledVersion(30));  // not in the catalog
}

TEST_F(ExecuteGameTest, RestartThroughTheBootstrapper)
{
    needsRights = true;
    LauncherContext::GetInstance().SetUserId("player-1");
    LauncherContext::GetInstance().SetClientIp("127.0.0.1");

    // Three starts in a row follow the order of the steps: cancelling ends it before a one-time
    // code is requested, a failed request ends it before a process starts, and only the third gets
    // through. That is why exactly one start is expected at the end.
    box->answer = kIdCancel;
    manager.ExecuteGame(kGame);
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(api->otpCalls.empty());

    box->answer = kIdOk;
    api->otpFails = true;
    manager.ExecuteGame(kGame);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(box->Messages().back(), "TXT_NETWORK_ERROR");

    api->otpFails = false;
    manager.ExecuteGame(kGame);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].verb, "runas");
    EXPECT_EQ(starts[0].program.filename(), "KESULauncher");
    // The code "ukey:123456" contains a colon itself, so the second argument has five
    // colon-separated parts, not four.
    EXPECT_EQ(starts[0].arguments,
              (std::vector<std::string>{"KESU_Restart", "tesmar.kesu.launcher:TESMAR:KE03:ukey:123456"}));
    EXPECT_EQ(api->otpCalls.back(), "player-1|KE03|127.0.0.1");
    EXPECT_GT(page->closes, 0);
    EXPECT_EQ(InstalledVersion(), 1u);  // no patch ran
}

TEST_F(ExecuteGameTest, StageModeHandOverPrefix)
{
    needsRights = true;
    // The file's presence switches the mode, its content being empty, so it must exist before the
    // start.
    dir.Write("_stagemode.txt", "");
    manager.ExecuteGame(kGame);
    ASSERT_EQ(starts.size(), 1u);
    // Finding the text at position 0 makes this a prefix check; the code that follows isn't
    // compared.
    EXPECT_EQ(starts[0].arguments[1].rfind("tesmar.kesu.launcher.stage:TESMAR:KE03:", 0), 0u);
}

TEST_F(ExecuteGameTest, FailedListDownloadShowsThePatchFailure)
{
    // Version 2 still has its list from SetUp, yet the install stays at 1: one missing list stops
    // the whole patch before the first step is applied, and no task is left behind.
    Cdn("patch/PatchVersion.txt", "2\n3\n");  // 3.lst is missing
    manager.ExecuteGame(kGame);
    manager.WaitForPatchWorkers();
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_FALSE(manager.HasPatchTask(kGame));
}

}  // namespace
