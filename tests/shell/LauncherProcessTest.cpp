// KeLauncher as a process: the starter check refuses without a display; a started launcher shows
// the site of a loopback deployment, then closes on SIGTERM with exit code 0; the site is asked
// for only after the loading, and the page's first calls are handled as its first load meets
// them; SIGTERM also ends it while it loads against a service that never answers and while a
// second instance shows its "already running" box; an interrupted patch is rolled back, and a
// pending crash report sent, only by the instance that holds the lock, never by a second one,
// which never asks for the site either.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "LoopbackService.h"
#include "core/GameInfoList.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/ScrambledString.h"
#include "engine/patch/PatchJournal.h"
#include "platform/InstanceLock.h"
#include "platform/RegistryStore.h"
#include "support/LoopbackFaults.h"
#include "support/TempDir.h"
#include "support/Wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// A quit request ends the launcher within seconds; this bound only turns a hang into a failure.
constexpr auto kQuitLimit = std::chrono::seconds(30);

// Waits (bounded) for the child's end; its exit status, or -1000 when it did not end in time.
int WaitExit(pid_t pid, std::chrono::milliseconds limit = kWaitLimit)
{
    int status = 0;
    const auto ended = WaitForExit(pid, status, limit);
    if (!ended) {
        ADD_FAILURE() << ended.message();
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
}

// A program folder of its own with the staged launcher and its data.
struct ProgramFolder {
    TempDir dir;
    fs::path exe;
    ProgramFolder()
    {
        const fs::path staged(KE_PROGRAM_DIR);
        exe = dir.path() / "KeLauncher";
        fs::copy_file(staged / "KeLauncher", exe);
        for (const char* sub : {"Info", "Internal", "skin", "fonts"})
            fs::copy(staged / sub, dir.path() / sub, fs::copy_options::recursive);
        fs::copy_file(staged / "texttable_en.txt", dir.path() / "texttable_en.txt");
        fs::create_directories(dir.path() / "run");
        fs::permissions(dir.path() / "run", fs::perms::owner_all);
    }
    std::vector<std::string> Env(const std::string& platform) const
    {
        return {"HOME=" + dir.path().string(),
                "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                "XDG_RUNTIME_DIR=" + (dir.path() / "run").string(),
                "QT_QPA_PLATFORM=" + platform,
                "QTWEBENGINE_DISABLE_SANDBOX=1",
                "PATH=/usr/bin:/bin"};
    }
    // Every address of the deployment on `service`; the site is `sitePath` there. `members`: more
    // members of the settings ("\"name\":value," each).
    void Deploy(const LoopbackService& service, const std::string& sitePath, const std::string& members = "") const
    {
        const std::string base = service.BaseUrl();
        std::string json = "{" + members;
        for (const char* key : {"api_url", "api_url_stage", "auth_url", "auth_url_stage", "cdn_url", "patch_url",
                                "watch_server_url", "watch_server_url_stage", "webhook_url"})
            json += std::string("\"") + key + "\":\"" + base + "\",";
        json += "\"site_url\":\"" + base + sitePath +
                "\",\"lounge_url\":\"\",\"billing_url\":\"\","
                "\"external_api_url\":\"\",\"identity_origin\":\"\"}";
        dir.Write("deployment.json", json);
    }
    // The launcher's log so far.
    std::string Log() const
    {
        std::string log;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir.path() / "log", ec))
            log += TempDir::Read(entry.path());
        return log;
    }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
};

// The start-up timeline of a log: step name -> milliseconds; a step logged twice maps to -1.
std::map<std::string, long> TimelineOf(const std::string& log)
{
    static const std::string marker = "Start-up timeline: ";
    std::map<std::string, long> steps;
    for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const std::size_t begin = at + marker.size();
        const std::size_t end = log.find('\n', begin);
        const std::string line = log.substr(begin, end - begin);
        const std::size_t sep = line.rfind(" at ");
        if (sep == std::string::npos)
            continue;
        const std::string name = line.substr(0, sep);
        const long ms = std::stol(line.substr(sep + 4));
        steps[name] = steps.count(name) ? -1 : ms;
    }
    return steps;
}

// Serves the site at "/site" with `script` in its head; the page's site-ready function asks the
// service for "/ready" first (the sign that the launcher's site-ready call reached the page).
void ServeSite(LoopbackService& service, const std::string& script)
{
    service.Text("GET", "/site", 200,
                 "<html><head><script>" + script +
                     "if (window.app) { var init = app.kesuSitInitFinish;"
                     "  app.kesuSitInitFinish = function () { fetch('/ready'); init.apply(app, arguments); }; }"
                     "</script></head><body>site</body></html>",
                 "text/html");
    service.Text("GET", "/ready", 200, "");
}

TEST(LauncherProcessTest, WithoutTheStarterFlagEndsWithZeroBeforeAnyDisplay)
{
    ProgramFolder folder;
    // The xcb platform without a display would abort the process if the application object were made.
    const std::vector<std::vector<std::string>> refused = {
        {}, {"kesu_starter"}, {"KESU_Starter2"}, {"xKESU_Starter"}, {"KESU_Starter "}};
    for (const auto& args : refused) {
        const pid_t pid = Spawn(folder.exe, args, folder.Env("xcb"));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid), 0) << (args.empty() ? "(none)" : args[0]);
    }
}

TEST(LauncherProcessTest, StartedLauncherShowsTheSiteAndClosesOnSigterm)
{
    ProgramFolder folder;
    LoopbackService service;
    ASSERT_TRUE(service.Ok());
    ServeSite(service, "function kesuLangChange() { fetch('/pushed'); }");
    service.Text("GET", "/pushed", 200, "");
    folder.Deploy(service, "/site");

    // The flag need not be first.
    const pid_t pid = Spawn(folder.exe, {"--other", "KESU_Starter"}, folder.Env("offscreen"));
    ASSERT_GT(pid, 0);
    const bool shown = service.WaitForRequests("/ready", 1, std::chrono::seconds(90));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(service.WaitForRequests("/pushed", 1, std::chrono::seconds(30)));
    EXPECT_TRUE(
        WaitUntil([&] { return folder.Logged("Start-up timeline: site ready"); }, "the site-ready step logged"));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);

    // The log tells the close came from the signal.
    EXPECT_TRUE(folder.Logged("KeLauncher is Executeable : true"));
    EXPECT_TRUE(folder.Logged("Termination signal"));

    // The start-up timeline: every step once (the loading look is not painted when the site has
    // loaded before the window paints), in an order the steps' dependencies allow: the browser
    // engine starts beside the configuration, the site is asked for once it has loaded, and only
    // the shown window takes its ready call.
    const std::map<std::string, long> steps = TimelineOf(folder.Log());
    for (const char* step : {"started", "browser engine started", "loading done", "window shown", "site requested",
                             "site loaded", "site ready"})
        EXPECT_TRUE(steps.count(step) && steps.at(step) >= 0) << step;
    const std::vector<std::pair<const char*, const char*>> before = {
        {"started", "browser engine started"},  {"started", "loading done"},
        {"window shown", "loading page shown"}, {"loading done", "window shown"},
        {"loading done", "site requested"},     {"browser engine started", "site requested"},
        {"site requested", "site loaded"},      {"site loaded", "site ready"},
        {"window shown", "site ready"}};
    for (const auto& [first, then] : before) {
        if (steps.count(first) && steps.count(then)) {
            EXPECT_LE(steps.at(first), steps.at(then)) << first << " before " << then;
        }
    }
}

// Long enough for the browser to start and load a page on a loaded machine.
constexpr auto kWhiteIpHold = std::chrono::seconds(5);
const std::string kWhiteIpList = "/kelauncher/whiteip.json";

// Index of the first request for `path` in `requests`; the size when there is none.
std::size_t FirstRequest(const std::vector<LoopbackService::Recorded>& requests, const std::string& path)
{
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i].path == path)
            return i;
    return requests.size();
}

// The launcher asks the service for its configuration documents and the public address first and
// for the site only after them: here the white-IP list is held, and the site is not asked for
// meanwhile. The site's page calls the launcher at once, before its load has ended: a language
// change with a code of no language, the status of a catalog game and of a code that is none. The
// launcher, in German, handles each call once as the page's first load meets it: the language
// change comes before any language was pushed and does nothing (no options file is written), the
// page is told German once its load has ended, and the status answers come in the order asked.
// The page's browser speaks German from the start (navigator.language).
TEST(LauncherProcessTest, SiteIsAskedForAfterTheLoadingAndItsFirstCallsAreHandledOnceInOrder)
{
    ProgramFolder folder;
    LoopbackService service;
    ASSERT_TRUE(service.Ok());
    const std::string base = service.BaseUrl();
    service.AddApiRoutes();
    service.AddIpInfo();
    service.AddWatchRoutes();
    service.Json("GET", "/kelauncher/serverinfo2.json", 200,
                 "{\"live\":{\"api\":\"" + base + "\"},\"stage\":{\"api\":\"" + base + "\"}}");
    service.Json("GET", kWhiteIpList, 200, "{\"whiteip\":[]}");
    LoopbackService::FaultOptions hold = StallFor(kWhiteIpHold);
    hold.count = 1;
    service.Fault(kWhiteIpList, LoopbackService::FaultKind::StallBeforeHeaders, hold);
    ServeSite(service, "var n = 0;"
                       "function report(x) { n += 1; fetch('/seen?n=' + n + '&what=' + encodeURIComponent(x)); }"
                       "function kesuLangChange(a, b, c) { report('lang:' + c); }"
                       "function responsekEsuGameStatus(s) { report('status:' + s); }"
                       "app.kesuSiteLangChange('x', 'zz');"
                       "app.kEsuGameStatus('KSG03');"
                       "app.kEsuGameStatus('NOPE');"
                       "fetch('/language?is=' + encodeURIComponent(navigator.language));");
    service.Text("GET", "/seen", 200, "");
    service.Text("GET", "/language", 200, "");
    folder.Deploy(service, "/site");
    fs::copy_file(fs::path(KE_PROGRAM_DIR) / "texttable_de.txt", folder.dir.path() / "texttable_de.txt");
    // The launcher in German (language 2), with no options file.
    const platform::RegistryStore registry(folder.dir.path() / "config" / "kesu" / "registry");
    const std::string key(LauncherConst::RegistryKey);
    ASSERT_TRUE(registry.CreateKey(platform::RegistryRoot::HKCU, key));
    ASSERT_TRUE(registry.WriteDword(platform::RegistryRoot::HKCU, key, "Language", 2));

    const pid_t pid = Spawn(folder.exe, {"KESU_Starter"}, folder.Env("offscreen"));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(service.WaitForRequests("/ready", 1, std::chrono::seconds(90)));
    EXPECT_TRUE(service.WaitForRequests("/seen", 3, std::chrono::seconds(30)));
    EXPECT_TRUE(service.WaitForRequests("/language", 1, std::chrono::seconds(30)));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, kQuitLimit), 0);
    // The browser engine started in the launcher's language.
    for (const LoopbackService::Recorded& r : service.Requests("/language"))
        EXPECT_EQ(r.Param("is"), "de");

    const std::vector<LoopbackService::Recorded> requests = service.Requests();
    const std::size_t site = FirstRequest(requests, "/site");
    ASSERT_LT(site, requests.size()) << "the site was never asked for";
    for (const std::string& first : {kWhiteIpList, std::string("/ipinfo")}) {
        EXPECT_LT(FirstRequest(requests, first), site) << first << " after the site";
    }

    std::map<int, std::string> seen;
    for (const LoopbackService::Recorded& r : service.Requests("/seen"))
        seen[std::stoi(r.Param("n"))] = r.Param("what");
    std::vector<std::string> statuses;
    int languagePushes = 0;
    for (const auto& [n, what] : seen) {
        if (what.rfind("status:", 0) == 0)
            statuses.push_back(what);
        languagePushes += what.rfind("lang:", 0) == 0 ? 1 : 0;
        EXPECT_TRUE(what == "lang:de" || what.rfind("status:", 0) == 0) << n << ": " << what;
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(languagePushes, 1);
    EXPECT_EQ(statuses, (std::vector<std::string>{"status:Install", "status:not supported"}));
    EXPECT_FALSE(fs::exists(folder.dir.path() / "UserOption" / "kesu_Option.dat"))
        << "the language change wrote the options file";
}

TEST(LauncherProcessTest, SigtermWhileLoadingAgainstAServiceThatNeverAnswersEndsTheLauncher)
{
    ProgramFolder folder;
    LoopbackService service;
    ASSERT_TRUE(service.Ok());
    // The first document of the loading: accepted, never answered.
    const std::string held = "/kelauncher/serverinfo2.json";
    service.Fault(held, LoopbackService::FaultKind::StallBeforeHeaders, StallFor(std::chrono::minutes(10)));
    folder.Deploy(service, "/site");

    const pid_t pid = Spawn(folder.exe, {"KESU_Starter"}, folder.Env("offscreen"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(service.WaitForRequests(held, 1, kWaitLimit));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, kQuitLimit), 0);
    EXPECT_TRUE(folder.Logged("Termination signal"));
    EXPECT_FALSE(folder.Logged("KeLauncher is Init"));  // the start-up went no further
}

// The page's Patch while the service accepts the maintenance check and never answers it: the
// window is not held by the check, so SIGTERM ends the launcher within seconds.
TEST(LauncherProcessTest, SigtermWhileThePagesPatchWaitsForTheServiceEndsTheLauncher)
{
    ProgramFolder folder;
    LoopbackService service;
    ASSERT_TRUE(service.Ok());
    constexpr std::int32_t kGame = 3;
    constexpr const char* kKey = "SOFTWARE\\Tesmar\\Game3";
    LauncherContext& ctx = LauncherContext::GetInstance();
    ctx.BuildServiceCodeTable();
    const std::string code = ctx.GetServiceCodeA(kGame);
    GameInfo g;
    g.gameIndex = kGame;
    g.displayName = "Game 3";
    g.serviceCode = code;
    for (GameModeInfo* mode : {&g.live, &g.stage})
        mode->registryKey = kKey;
    folder.dir.Write("Info/gl_gameinfo.inf", GameInfoList::Serialize({g}, ScrambleKey()));
    const platform::RegistryStore registry(folder.dir.path() / "config" / "kesu" / "registry");
    ASSERT_TRUE(registry.CreateKey(platform::RegistryRoot::HKCU, kKey));
    ASSERT_TRUE(
        registry.WriteString(platform::RegistryRoot::HKCU, kKey, "PATH", (folder.dir.path() / "game").string()));
    ASSERT_TRUE(registry.WriteString(platform::RegistryRoot::HKCU, kKey, "FILENAME", "game.bin"));
    ASSERT_TRUE(registry.WriteDword(platform::RegistryRoot::HKCU, kKey, "VERSION", 1));

    const std::string base = service.BaseUrl();
    service.Json("GET", "/kelauncher/serverinfo2.json", 200,
                 "{\"live\":{\"api\":\"" + base + "\"},\"stage\":{\"api\":\"" + base + "\"}}");
    service.Text("GET", "/site", 200,
                 "<html><head><script>"
                 "window.addEventListener('load', function () {"
                 "  if (window.app) { app.kEsuGamePatch('" +
                     code +
                     "'); fetch('/patched'); } });"
                     "</script></head><body>site</body></html>",
                 "text/html");
    service.Text("GET", "/patched", 200, "");
    const std::string held = "/v1/kelauncher/check_maintenance";
    service.Fault(held, LoopbackService::FaultKind::StallBeforeHeaders, StallFor(std::chrono::minutes(10)));
    folder.Deploy(service, "/site");

    const pid_t pid = Spawn(folder.exe, {"KESU_Starter"}, folder.Env("offscreen"));
    ASSERT_GT(pid, 0);
    const bool asked = service.WaitForRequests(held, 1, std::chrono::seconds(90));
    EXPECT_TRUE(asked) << "the page's Patch never reached the maintenance check";
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, kQuitLimit), 0);
    EXPECT_TRUE(folder.Logged("Termination signal"));
}

// A game whose patch was interrupted: the journal, the backup of the replaced file, the file the
// patch had added, VERSION still the installed one.
struct InterruptedPatch {
    static constexpr std::int32_t kGame = 3;
    static constexpr const char* kKey = "SOFTWARE\\Tesmar\\Game3";
    fs::path game;

    explicit InterruptedPatch(const ProgramFolder& folder) : game(folder.dir.path() / "game")
    {
        LauncherContext& ctx = LauncherContext::GetInstance();
        ctx.BuildServiceCodeTable();
        GameInfo g;
        g.gameIndex = kGame;
        g.displayName = "Game 3";
        g.serviceCode = ctx.GetServiceCodeA(kGame);
        for (GameModeInfo* mode : {&g.live, &g.stage})
            mode->registryKey = kKey;
        folder.dir.Write("Info/gl_gameinfo.inf", GameInfoList::Serialize({g}, ScrambleKey()));

        const platform::RegistryStore registry(folder.dir.path() / "config" / "kesu" / "registry");
        EXPECT_TRUE(registry.CreateKey(platform::RegistryRoot::HKCU, kKey));
        EXPECT_TRUE(registry.WriteString(platform::RegistryRoot::HKCU, kKey, "PATH", game.string()));
        EXPECT_TRUE(registry.WriteString(platform::RegistryRoot::HKCU, kKey, "FILENAME", "game.bin"));
        EXPECT_TRUE(registry.WriteDword(platform::RegistryRoot::HKCU, kKey, "VERSION", 1));

        folder.dir.Write("game/data.pak", "version 2");
        folder.dir.Write(std::string("game/data.pak") + kPatchBackupSuffix, "version 1");
        folder.dir.Write("game/added.txt", "added by version 2");
        const fs::path patchFolder = game / "Output" / "Patch" / ctx.GetServiceCodeW(kGame);
        fs::create_directories(patchFolder);
        EXPECT_TRUE(WritePatchJournal(patchFolder.string(), {1, 2, {{"data.pak", true}, {"added.txt", false}}, {}}));
        EXPECT_TRUE(ReadPatchJournal(patchFolder.string()).has_value());
    }

    // Every file below the game folder with its content.
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(game))
            if (entry.is_regular_file())
                out[entry.path().lexically_relative(game).string()] = TempDir::Read(entry.path());
        return out;
    }
};

TEST(LauncherProcessTest, SecondInstanceLeavesTheRunningPatchAloneAndItsBoxEndsOnSigterm)
{
    ProgramFolder folder;
    LoopbackService service;
    ASSERT_TRUE(service.Ok());
    service.AddWebhookRoutes();
    service.AddIpInfo();
    folder.Deploy(service, "/site", "\"webhook_key\":\"process-key\",");
    const InterruptedPatch patch(folder);
    const auto before = patch.Files();
    ASSERT_EQ(before.size(), 4u);
    // A crash report of an earlier run waits to be sent.
    const fs::path record =
        folder.dir.Write("dmp/KeLauncher 20261217041500.dmp", "KESU crash record\nsignal: 6 SIGABRT\n");
    // The loading is held in its white-IP list: time in which a page of the site would load.
    LoopbackService::FaultOptions hold = StallFor(kWhiteIpHold);
    hold.count = 1;
    service.Fault(kWhiteIpList, LoopbackService::FaultKind::StallBeforeHeaders, hold);

    // The first instance: the test holds its lock (beside the settings store).
    const fs::path locks = folder.dir.path() / "config" / "kesu" / "registry" / "locks";
    fs::create_directories(locks);
    fs::permissions(locks.parent_path(), fs::perms::owner_all);
    fs::permissions(locks, fs::perms::owner_all);
    platform::InstanceLock first(std::string(LauncherConst::InstanceMutexName), locks);
    ASSERT_TRUE(first.TryAcquire()) << first.Error();

    const pid_t pid = Spawn(folder.exe, {"KESU_Starter"}, folder.Env("offscreen"));
    ASSERT_GT(pid, 0);
    const bool refused = WaitUntil([&] { return folder.Logged("already started a KeLauncher."); },
                                   "the second instance's \"already running\"");
    EXPECT_TRUE(refused);
    EXPECT_EQ(patch.Files(), before);

    // The box stays until OK; SIGTERM answers it.
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, kQuitLimit), 0);
    EXPECT_EQ(patch.Files(), before);
    EXPECT_FALSE(fs::exists(folder.dir.path() / "Log"));
    EXPECT_TRUE(fs::exists(record));
    EXPECT_TRUE(service.Requests("/cgi-bin/webhook/upload_media").empty());
    EXPECT_FALSE(service.Requests(kWhiteIpList).empty());
    EXPECT_TRUE(service.Requests("/site").empty()) << "the second instance asked for the site";

    // Once the first instance is gone, the next start takes the lock and rolls the patch back.
    first.Release();
    const pid_t next = Spawn(folder.exe, {"KESU_Starter"}, folder.Env("offscreen"));
    ASSERT_GT(next, 0);
    const std::map<std::string, std::string> rolledBack = {{"data.pak", "version 1"}};
    EXPECT_TRUE(WaitUntil([&] { return patch.Files() == rolledBack; }, "the rollback of the interrupted patch"));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(record); }, "the crash report sent"));
    kill(next, SIGTERM);
    EXPECT_EQ(WaitExit(next, kQuitLimit), 0);
}

}  // namespace
