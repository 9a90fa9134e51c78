// GameExecutor: the checks before a start, the launch-argument builders with the argv the game
// really receives (a stub program records it), and what a start leaves behind.
#include "support/NetFixture.h"
#include "support/SeamFakes.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/ScrambledString.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameExecutor.h"
#include "engine/options/GameOptionDefList.h"
#include "engine/options/GameOptionFile.h"
#include "support/FailingWebApi.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

class FakeExecutorApi : public FailingWebApi {
public:
    bool maintenance = false, play = true, maintenanceFails = false;
    bool useOtp = true, useOtpFails = false;
    std::int32_t resultCode = 1;
    bool launchFails = false;
    std::string launchArgs;
    bool gameStartResult = true;
    std::vector<std::string> launchCalls;

    bool ApiCheckMaintenance(std::int32_t, bool& playOut, bool& requestFailed) override
    {
        playOut = play;
        requestFailed = maintenanceFails;
        return maintenance;
    }
    std::string ApiMakeGameLaunchArgs(std::int32_t& code, bool& requestFailed, const std::string& userId,
                                      const std::string& clientIp, const std::string& serviceCode,
                                      std::int32_t gameIndex, const std::string& webToken) override
    {
        launchCalls.push_back(userId + "|" + clientIp + "|" + serviceCode + "|" + std::to_string(gameIndex) + "|" +
                              webToken);
        code = resultCode;
        requestFailed = launchFails;
        return launchArgs;
    }
    bool ApiCheckUseOtp(const std::string&, const std::string&, bool& requestFailed) override
    {
        requestFailed = useOtpFails;
        return useOtp;
    }
    bool ApiGameStart(bool, std::int32_t, std::string& args) override
    {
        ReplaceAll(args, "<PWEBTOKEN>", "web7");
        return gameStartResult;
    }
    bool ApiGameStartOtp(bool, std::int32_t, std::string& args) override
    {
        ReplaceAll(args, "<PLANGCODE>", "ko");
        return gameStartResult;
    }
};

class UrlRecorder : public UrlOpener {
public:
    bool Open(const std::string& url) override
    {
        urls.push_back(url);
        return true;
    }
    std::vector<std::string> urls;
};

// One game's option definitions for GameOptionDefList.
struct OptionDef {
    std::int32_t gameIndex = 0;
    std::vector<std::string> servers, stageServers, languages, resolutions;
};

class GameExecutorTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        // Box texts are their keys, so tests see which box was shown.
        std::string table;
        for (const char* key :
             {"TXT_Error", "TXT_NETWORK_ERROR", "TXT_GAME_ACCESS_ERROR", "TXT_Maintenance_State", "TXT_Restart",
              "TXT_RE_INSTALL_ERROR", "TXT_GAME_OTP_ERROR", "TXT_CBT_NOT_JOIN_ERROR", "TXT_GameExecute_Fail"})
            table += std::string(key) + "\t" + key + "\n";
        dir.Write("texttable_exec.txt", table);
        TextTable::GetInstance().Load("exec", dir.path().string());
        EngineSeam::SetMessageBox(box);
        EngineSeam::SetPageScript(page);
        svc.Json("GET", "/kelauncher/whiteip.json", 200, "{\"whiteip\":[]}");
        LauncherContext& context = LauncherContext::GetInstance();
        context.LoadWhiteIpList();
        context.SetClientIp("203.0.113.7");
        context.SetUserId("player1");
        context.SetWebToken("webtoken1");
        context.SetGameStartAction(2);
        context.SetUrlOpener(urls);
        GameExecutor& executor = GameExecutor::GetInstance();
        executor.webApi = api;
        executor.isPatchDue = [this](std::int32_t) { return patchDue; };
        executor.hideMainWindow = [this] { ++hides; };
        executor.startProcess = platform::StartProcess;
        executor.preStartChecks.fill(+[] { return true; });
        GameOptionDefList::GetInstance().Load("none");
        WriteStub();
    }
    void TearDown() override
    {
        GameExecutor& executor = GameExecutor::GetInstance();
        executor.webApi = std::make_shared<NetworkWebApi>();
        executor.hideMainWindow = nullptr;
        executor.isPatchDue = nullptr;
        EngineSeam::SetMessageBox(nullptr);
        EngineSeam::SetPageScript(nullptr);
        LauncherContext::GetInstance().SetUrlOpener(nullptr);
        GameOptionDefList::GetInstance().Load("none");
        GameInfoList::GetInstance().Load("none");
        NetFixture::TearDown();
    }

    // The stub game: writes each argument as "[arg]" per line and then its working folder.
    void WriteStub()
    {
        const fs::path script =
            dir.Write("bin/stubgame", "#!/bin/sh\nout='" + ArgvFile().string() +
                                          "'\n: > \"$out.tmp\"\n"
                                          "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                          "pwd >> \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    fs::path ArgvFile() const { return dir / "argv.txt"; }
    fs::path GameFolder() const { return dir / "game"; }

    // Waits for the stub's record (written whole by a rename); "" when it never came.
    std::string WaitForArgv() const
    {
        EXPECT_TRUE(WaitForFile(ArgvFile()));
        return TempDir::Read(ArgvFile());
    }

    // A catalog with `g` whose keys are "Soft\G<n>" (live) and "Soft\S<n>" (stage).
    static GameInfo Game(std::int32_t index)
    {
        GameInfo g;
        g.gameIndex = index;
        g.displayName = "game " + std::to_string(index);
        g.serviceCode = "KE" + std::to_string(index);
        g.optionFileName = "UserOption/game" + std::to_string(index) + ".dat";
        g.live.registryKey = "Soft\\G" + std::to_string(index);
        g.stage.registryKey = "Soft\\S" + std::to_string(index);
        return g;
    }
    void LoadOptionDefs(const std::vector<OptionDef>& defs)
    {
        const auto key = ScrambleKey();
        std::string bytes;
        AppendInt32(bytes, static_cast<std::int32_t>(defs.size()));
        for (const auto& d : defs) {
            AppendInt32(bytes, d.gameIndex);
            AppendScrambledString(bytes, "defs", key);
            for (const auto* list : {&d.servers, &d.stageServers, &d.languages, &d.resolutions}) {
                AppendInt32(bytes, static_cast<std::int32_t>(list->size()));
                for (const auto& s : *list)
                    AppendScrambledString(bytes, s, key);
            }
        }
        dir.Write("Info/gl_gameoption.inf", bytes);
        GameOptionDefList::GetInstance().Load((dir / "Info/gl_gameoption.inf").string());
    }
    // The game's key of the mode with PATH = `folder` and FILENAME = `file`.
    static void Install(std::int32_t index, const std::string& folder, const std::string& file, bool live = true)
    {
        const std::string key = (live ? "Soft\\G" : "Soft\\S") + std::to_string(index);
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, key, folder, file, 1));
    }
    // The game installed in the game folder, the stub copied in as its executable.
    void InstallStub(std::int32_t index, bool live = true, const std::string& subFolder = "")
    {
        const fs::path folder = GameFolder() / subFolder;
        fs::create_directories(folder);
        fs::copy_file(dir / "bin/stubgame", folder / "stubgame", fs::copy_options::overwrite_existing);
        Install(index, folder.string() + "/", "stubgame", live);
    }
    bool EsuTimeWritten(std::int32_t index) const
    {
        std::uint64_t t = 0;
        return ReadRegistryQword(RegistryRoot::HKCU, "Soft\\G" + std::to_string(index), "ESUTIME", t) && t > 0;
    }
    std::vector<std::string> Messages() const { return box->Messages(); }
    std::size_t StartRecords()
    {
        std::size_t n = 0;
        for (const auto& r : DrainQueue())
            n += r.url.find("start") != std::string::npos ? 1 : 0;
        return n;
    }

    std::shared_ptr<FakeExecutorApi> api = std::make_shared<FakeExecutorApi>();
    std::shared_ptr<RecordingBox> box = std::make_shared<RecordingBox>();
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::shared_ptr<UrlRecorder> urls = std::make_shared<UrlRecorder>();
    bool patchDue = false;
    int hides = 0;
};

// ---- launch arguments -------------------------------------------------------------------------------

struct LaunchCase {
    const char* name;
    std::int32_t game;
    bool stage;
    std::vector<std::int32_t> optionFile;  // empty: no file
    const char* templateText;
    std::vector<std::string> expectedArgs;
};

const OptionDef kDefs[] = {
    {2, {}, {}, {}, {}},
    {9, {"Asia:as", "Europe:eu"}, {}, {}, {}},
    {12, {"One:10.0.0.1:7000", "Two:10.0.0.2:7001"}, {"St0:10.9.0.1:8000", "St1:10.9.0.2:1:7777"}, {}, {}},
    {16, {}, {}, {}, {"Small:800:600", "Big:1920:1080"}},
    {17, {}, {}, {"English:en"}, {"Small:800:600"}},
    {24, {}, {"St0:10.8.0.1:9000"}, {}, {}},
    {29, {"Asia:as", "Europe:eu"}, {}, {"English:en", "Korean:x:ko"}, {}},
    {34, {}, {}, {"English:en", "Japanese:x:JP"}, {"Small:800:600", "Big:1920:1080"}},
};

const LaunchCase kLaunchCases[] = {
    {"default game keeps its text, split by quotes",
     3,
     false,
     {},
     R"(-a "two words" x\"y "" <PLAN>)",
     {"-a", "two words", "x\"y", "", "<PLAN>"}},
    {"9 region from the server list", 9, false, {1}, "-r <PREGION> <PREGION>", {"-r", "eu", "eu"}},
    {"9 without option file takes the first region", 9, false, {}, "-r <PREGION>", {"-r", "as"}},
    {"12 live server and EN", 12, false, {1, 0}, "<PSIP>:<PSP> <PLAN>", {"10.0.0.2:7001", "EN"}},
    {"12 stage server by the second value, last part is the port",
     12,
     true,
     {0, 1},
     "<PSIP> <PSP> <PLAN>",
     {"10.9.0.2", "7777", "EN"}},
    {"16 resolution and flag digit", 16, false, {1, 1}, "<PRESOLUTION> <PLAN>", {"1920:1080", "1"}},
    {"16 flag 0 gives digit 0", 16, false, {0, 0}, "<PRESOLUTION> <PLAN>", {"800:600", "0"}},
    {"17 resolution past the list stays", 17, false, {0, 5, 0}, "<PRESOLUTION> <PLAN>", {"<PRESOLUTION>", "en"}},
    {"24 live keeps server placeholders", 24, false, {0}, "<PSIP> <PSP>", {"<PSIP>", "<PSP>"}},
    {"24 stage fills from the stage list", 24, true, {0}, "<PSIP> <PSP>", {"10.8.0.1", "9000"}},
    {"29 language then region", 29, false, {1, 1}, "<PREGION> <PLAN>", {"eu", "ko"}},
    {"34 full screen and language", 34, false, {1, 1, 1}, "<PRESOLUTION> <PLAN>", {"-1:-1", "JP"}},
    {"34 windowed resolution", 34, false, {0, 1, 0}, "<PRESOLUTION> <PLAN>", {"1920:1080", "en"}},
    {"7 filled by the game-start call", 7, false, {}, "-t <PWEBTOKEN>", {"-t", "web7"}},
    {"8 filled by the game-start OTP call", 8, false, {}, "-l <PLANGCODE>", {"-l", "ko"}},
};

TEST_F(GameExecutorTest, LaunchArgumentsReachTheGameAsArgv)
{
    for (const auto& c : kLaunchCases) {
        SCOPED_TRACE(c.name);
        SetStage(c.stage);
        GameInfo g = Game(c.game);
        LoadCatalog({g});
        LoadOptionDefs({std::begin(kDefs), std::end(kDefs)});
        InstallStub(c.game, !c.stage);
        fs::remove(dir / g.optionFileName);
        if (!c.optionFile.empty()) {
            ASSERT_TRUE(GameOptionFile::Write(c.game, c.optionFile));
        }
        fs::remove(ArgvFile());
        api->launchArgs = c.templateText;
        GameExecutor::GetInstance().StartGame(c.game, {"KE" + std::to_string(c.game)});
        std::string expected;
        for (const auto& a : c.expectedArgs)
            expected += "[" + a + "]\n";
        expected += GameFolder().string() + "\n";
        EXPECT_EQ(WaitForArgv(), expected);
        EXPECT_TRUE(box->Shown().empty());
        EXPECT_EQ(GameExecutor::GetInstance().currentGame, c.game);
    }
    SetStage(false);
}

TEST_F(GameExecutorTest, LaunchTokenCallGetsTheSignedInPlayerAndServiceCode)
{
    LoadCatalog({Game(3)});
    InstallStub(3);
    api->launchArgs = "x";
    GameExecutor::GetInstance().StartGame(3, {"KE03", "unused"});
    ASSERT_FALSE(WaitForArgv().empty());
    EXPECT_EQ(api->launchCalls, (std::vector<std::string>{"player1|203.0.113.7|KE03|3|webtoken1"}));
}

TEST_F(GameExecutorTest, Game2TakesLanguageFromPatchIniAndRefusesWithoutKey)
{
    LoadCatalog({Game(2)});
    api->launchArgs = "-lang <PLAN>";
    GameExecutor::GetInstance().launchArgBuilders[2](api->launchArgs);
    EXPECT_EQ(api->launchArgs, "-lang <PLAN>");

    InstallStub(2);
    dir.Write("game/PatchInfo/Patch.ini", "[other]\nlangcode=xx\n[Patch]\r\n LangCode = de\r\n");
    GameExecutor::GetInstance().StartGame(2, {"KE02"});
    EXPECT_EQ(WaitForArgv(), "[-lang]\n[de]\n" + GameFolder().string() + "\n");
}

TEST_F(GameExecutorTest, Game9RunsFromTheFolderAboveGameLauncher)
{
    GameInfo g = Game(9);
    g.executablePrefix = "bin/";
    LoadCatalog({g});
    fs::create_directories(GameFolder() / "bin");
    fs::copy_file(dir / "bin/stubgame", GameFolder() / "bin/stubgame");
    Install(9, (GameFolder() / "GameLauncher").string() + "/", "stubgame");
    api->launchArgs = "go";
    GameExecutor::GetInstance().StartGame(9, {"KE09"});
    EXPECT_EQ(WaitForArgv(), "[go]\n" + GameFolder().string() + "\n");
}

TEST_F(GameExecutorTest, Games11And20RunFromTheirExecutableFolder)
{
    for (std::int32_t game : {11, 20}) {
        SCOPED_TRACE(game);
        GameInfo g = Game(game);
        g.executableFolder = "Sub\\Dir";
        LoadCatalog({g});
        fs::create_directories(GameFolder() / "Sub/Dir");
        fs::copy_file(dir / "bin/stubgame", GameFolder() / "Sub/Dir/stubgame", fs::copy_options::overwrite_existing);
        Install(game, GameFolder().string() + "/", "stubgame");
        fs::remove(ArgvFile());
        api->launchArgs = "a";
        GameExecutor::GetInstance().StartGame(game, {"KE"});
        EXPECT_EQ(WaitForArgv(), "[a]\n" + GameFolder().string() + "\n");
    }
}

TEST(GameExecutorSplit, CommandLineRules)
{
    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {"  a\t b  ", {"a", "b"}},
        {R"("a b"c d)", {"a bc", "d"}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("say ""hi""")", {R"(say "hi")"}},
        {R"("" x)", {"", "x"}},
        {R"("unterminated  text)", {"unterminated  text"}},
        {"; rm -rf / $(x) `y`", {";", "rm", "-rf", "/", "$(x)", "`y`"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GameExecutor::SplitCommandLine(c.text), c.args);
    }
}

// ---- refusals -----------------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    void (*arrange)(FakeExecutorApi& api, GameInfo& game, bool& patchDue, bool& installed);
    std::vector<std::string> messages;  // box texts shown, in order
    bool errorColor;
};

// clang-format off
const RefusalCase kRefusals[] = {
    {"maintenance request failed", [](FakeExecutorApi& a, GameInfo&, bool&, bool&) { a.maintenanceFails = true; },
     {"TXT_NETWORK_ERROR"}, false},
    {"not open for play", [](FakeExecutorApi& a, GameInfo&, bool&, bool&) { a.play = false; },
     {"TXT_GAME_ACCESS_ERROR"}, true},
    {"under maintenance", [](FakeExecutorApi& a, GameInfo&, bool&, bool&) { a.maintenance = true; },
     {"TXT_Maintenance_State"}, true},
    {"not installed", [](FakeExecutorApi&, GameInfo&, bool&, bool& installed) { installed = false; }, {}, false},
    {"patch pending",
     [](FakeExecutorApi&, GameInfo& g, bool& due, bool&) {
         g.live.patchUrl = "http://127.0.0.1:9/patch/";
         due = true;
     },
     {"TXT_RE_INSTALL_ERROR"}, false},
    {"OTP setting request failed",
     [](FakeExecutorApi& a, GameInfo& g, bool&, bool&) {
         g.live.otpCheck = 1;
         a.useOtpFails = true;
     },
     {"TXT_NETWORK_ERROR"}, false},
    {"launch token request failed", [](FakeExecutorApi& a, GameInfo&, bool&, bool&) { a.launchFails = true; },
     {"TXT_NETWORK_ERROR"}, false},
    {"closed test not joined", [](FakeExecutorApi& a, GameInfo&, bool&, bool&) { a.resultCode = -80; },
     {"TXT_CBT_NOT_JOIN_ERROR"}, false},
    {"launch token refused", [](FakeExecutorApi& a, GameInfo&, bool&, bool&) { a.resultCode = 0; },
     {"TXT_GameExecute_Fail"}, false},
};
// clang-format on

TEST_F(GameExecutorTest, EachRefusalStopsBeforeTheStart)
{
    for (const auto& c : kRefusals) {
        SCOPED_TRACE(c.name);
        *api = FakeExecutorApi();
        api->launchArgs = "x";
        box->Clear();
        GameInfo g = Game(3);
        bool installed = true;
        patchDue = false;
        c.arrange(*api, g, patchDue, installed);
        LoadCatalog({g});
        platform::Registry().DeleteKey(RegistryRoot::HKCU, "Soft\\G3");
        if (installed)
            InstallStub(3);
        GameExecutor::GetInstance().StartGame(3, {"KE03"});
        EXPECT_EQ(Messages(), c.messages);
        if (!c.messages.empty()) {
            EXPECT_EQ(box->Shown()[0].title, c.messages[0] == "TXT_RE_INSTALL_ERROR" ? "TXT_Restart" : "TXT_Error");
            EXPECT_EQ(box->Shown()[0].errorColor, c.errorColor);
            EXPECT_FALSE(box->Shown()[0].twoButtons);
        }
        EXPECT_FALSE(EsuTimeWritten(3));
        EXPECT_EQ(StartRecords(), 0u);
    }
    // No refused case started the stub (a start would also have left a start record above).
    EXPECT_FALSE(fs::exists(ArgvFile()));
}

TEST_F(GameExecutorTest, WhiteListedClientPassesMaintenanceButNotAClosedGame)
{
    svc.Json("GET", "/kelauncher/whiteip.json", 200, "{\"whiteip\":[{\"ip\":\"203.0.113.7\"}]}");
    LauncherContext::GetInstance().LoadWhiteIpList();
    LauncherContext::GetInstance().SetClientIp("203.0.113.7");
    ASSERT_TRUE(LauncherContext::GetInstance().IsWhiteIp());
    LoadCatalog({Game(3)});
    InstallStub(3);
    api->play = false;
    api->maintenance = true;
    GameExecutor::GetInstance().StartGame(3, {"KE03"});
    EXPECT_EQ(Messages(), std::vector<std::string>{"TXT_GAME_ACCESS_ERROR"});

    api->play = true;
    api->launchArgs = "ok";
    GameExecutor::GetInstance().StartGame(3, {"KE03"});
    EXPECT_EQ(WaitForArgv(), "[ok]\n" + GameFolder().string() + "\n");
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(GameExecutorTest, PatchUrlOrPreStartCheckDecideWithoutMessage)
{
    LoadCatalog({Game(3)});  // no patch address: a due patch is not asked about
    InstallStub(3);
    patchDue = true;
    GameExecutor::GetInstance().preStartChecks[3] = +[] { return false; };
    api->launchArgs = "x";
    GameExecutor::GetInstance().StartGame(3, {"KE03"});
    EXPECT_TRUE(box->Shown().empty());
    EXPECT_TRUE(api->launchCalls.empty());

    GameExecutor::GetInstance().preStartChecks[3] = +[] { return true; };
    GameExecutor::GetInstance().StartGame(3, {"KE03"});
    EXPECT_FALSE(WaitForArgv().empty());
}

TEST_F(GameExecutorTest, OtpNotInUseAsksAndOpensTheAccountPageOnOk)
{
    GameInfo g = Game(3);
    g.live.otpCheck = 1;
    LoadCatalog({g});
    InstallStub(3);
    api->useOtp = false;
    for (int answer : {kIdCancel, kIdOk}) {
        SCOPED_TRACE(answer);
        box->Clear();
        box->answer = answer;
        urls->urls.clear();
        GameExecutor::GetInstance().StartGame(3, {"KE03"});
        ASSERT_EQ(Messages(), std::vector<std::string>{"TXT_GAME_OTP_ERROR"});
        EXPECT_TRUE(box->Shown()[0].twoButtons);
        ASSERT_EQ(urls->urls.size(), answer == kIdOk ? 1u : 0u);
        if (answer == kIdOk) {
            EXPECT_NE(urls->urls[0].find("?lang="), std::string::npos) << urls->urls[0];
        }
    }
    EXPECT_TRUE(api->launchCalls.empty());

    api->useOtp = true;
    box->Clear();
    api->launchArgs = "x";
    GameExecutor::GetInstance().StartGame(3, {"KE03"});
    EXPECT_FALSE(WaitForArgv().empty());
    EXPECT_TRUE(box->Shown().empty());
}

TEST_F(GameExecutorTest, BuilderRefusalShowsFailureInErrorColor)
{
    LoadCatalog({Game(7)});
    InstallStub(7);
    api->gameStartResult = false;
    api->launchArgs = "x";
    GameExecutor::GetInstance().StartGame(7, {"KE07"});
    ASSERT_EQ(Messages(), std::vector<std::string>{"TXT_GameExecute_Fail"});
    EXPECT_TRUE(box->Shown()[0].errorColor);
    EXPECT_FALSE(EsuTimeWritten(7));
}

// ---- after the start ------------------------------------------------------------------------------------

TEST_F(GameExecutorTest, StartedGameStampsTimeClearsOutputQueuesStartAndAppliesAction)
{
    struct ActionCase {
        std::int32_t action;
        int hides, closes;
    };
    for (const ActionCase c : {ActionCase{0, 1, 0}, ActionCase{1, 0, 1}, ActionCase{2, 0, 0}}) {
        SCOPED_TRACE(c.action);
        hides = 0;
        page->closes = 0;
        LauncherContext::GetInstance().SetGameStartAction(c.action);
        LoadCatalog({Game(3)});
        InstallStub(3);
        dir.Write("game/Output/Patch/KE03/left.bin", "x");
        fs::remove(ArgvFile());
        DrainQueue();
        api->launchArgs = "x";
        GameExecutor::GetInstance().StartGame(3, {"KE03"});
        EXPECT_FALSE(WaitForArgv().empty());
        EXPECT_TRUE(EsuTimeWritten(3));
        EXPECT_FALSE(fs::exists(GameFolder() / "Output"));
        EXPECT_TRUE(fs::exists(GameFolder() / "stubgame"));
        EXPECT_EQ(StartRecords(), 1u);
        EXPECT_EQ(hides, c.hides);
        EXPECT_EQ(page->closes, c.closes);
    }
}

TEST_F(GameExecutorTest, FailedStartStampsTimeOnlyAndShowsNothing)
{
    LauncherContext::GetInstance().SetGameStartAction(1);
    LoadCatalog({Game(3)});
    fs::create_directories(GameFolder());
    Install(3, GameFolder().string() + "/", "missing-program");
    dir.Write("game/Output/keep.bin", "x");
    api->launchArgs = "x";
    GameExecutor::GetInstance().StartGame(3, {"KE03"});
    EXPECT_TRUE(EsuTimeWritten(3));
    EXPECT_TRUE(fs::exists(GameFolder() / "Output/keep.bin"));
    EXPECT_EQ(StartRecords(), 0u);
    EXPECT_TRUE(box->Shown().empty());
    EXPECT_EQ(page->closes, 0);
}

TEST_F(GameExecutorTest, EmptyInstallFolderNeverClearsTheLaunchersOutput)
{
    LoadCatalog({Game(3)});
    dir.Write("Output/other-game-patch.bin", "x");
    Install(3, "", (dir / "bin/stubgame").string());
    api->launchArgs = "x";
    GameExecutor::GetInstance().StartGame(3, {"KE03"});
    EXPECT_FALSE(WaitForArgv().empty());
    EXPECT_TRUE(fs::exists(dir / "Output/other-game-patch.bin"));
}

}  // namespace
