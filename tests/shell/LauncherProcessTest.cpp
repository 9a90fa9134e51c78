// KeLauncher as a process: the starter check refuses without a display, and a started launcher
// shows the site of a loopback deployment, then closes on SIGTERM with exit code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "LoopbackService.h"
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

// Waits (bounded) for the child's end; its exit status, or -1000 when it did not end in time.
int WaitExit(pid_t pid)
{
    int status = 0;
    const auto ended = WaitForExit(pid, status);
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
};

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
    service.Text("GET", "/site", 200,
                 "<html><head><script>"
                 "function kesuLangChange() { fetch('/pushed'); }"
                 "if (window.app) { var i = app.kesuSitInitFinish;"
                 "  app.kesuSitInitFinish = function () { fetch('/ready'); i.apply(app, arguments); }; }"
                 "</script></head><body>site</body></html>",
                 "text/html");
    service.Text("GET", "/pushed", 200, "");
    service.Text("GET", "/ready", 200, "");
    const std::string base = service.BaseUrl();
    std::string json = "{";
    for (const char* key : {"api_url", "api_url_stage", "auth_url", "auth_url_stage", "cdn_url", "patch_url",
                            "watch_server_url", "watch_server_url_stage", "webhook_url"})
        json += std::string("\"") + key + "\":\"" + base + "\",";
    json += "\"site_url\":\"" + base +
            "/site\",\"lounge_url\":\"\",\"billing_url\":\"\","
            "\"external_api_url\":\"\",\"identity_origin\":\"\"}";
    folder.dir.Write("deployment.json", json);

    // The flag need not be first.
    const pid_t pid = Spawn(folder.exe, {"--other", "KESU_Starter"}, folder.Env("offscreen"));
    ASSERT_GT(pid, 0);
    const bool shown = service.WaitForRequests("/ready", 1, std::chrono::seconds(90));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(service.WaitForRequests("/pushed", 1, std::chrono::seconds(30)));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);

    // The log tells the close came from the signal.
    std::string log;
    for (const auto& entry : fs::directory_iterator(folder.dir.path() / "log"))
        log += TempDir::Read(entry.path());
    EXPECT_NE(log.find("KeLauncher is Executeable : true"), std::string::npos);
    EXPECT_NE(log.find("Termination signal"), std::string::npos);
}

}  // namespace
