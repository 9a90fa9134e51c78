// The client against the demo service under a virtual display (Xvfb), in a program folder pointed
// at the service: KeLauncher opens the demo site and the page and the launcher talk through the
// bridge both ways; and the whole chain as a player meets it, from KESUStart's update of the
// program folder to the uninstall of a game, driven by the site's own buttons (its tour mode) and
// by input events on the client's windows (tools/demo/clientui.py). Every wait is bounded and
// watches something visible: a request the service recorded, a page's event, a file, a window;
// the bounds are generous for a machine that builds beside the test. Screenshots go to
// <build>/screenshots/.
#include "DemoSandbox.h"

#include <gtest/gtest.h>

#include "core/MD5.h"
#include "core/Utilities.h"
#include "support/Wait.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A started program, ended (SIGTERM, then SIGKILL) and reaped when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {})
    {
        // The extra variables replace those of the same name (the first of a name is the one read).
        const auto named = [](const std::string& entry, const std::string& other) {
            return entry.compare(0, entry.find('=') + 1, other, 0, other.find('=') + 1) == 0;
        };
        std::vector<std::string> env(extraEnv);
        for (char** e = environ; *e != nullptr; ++e)
            if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return named(x, *e); }))
                env.emplace_back(*e);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~Child() { Stop(); }
    bool Started() const { return pid_ > 0; }
    // False once the program has ended (it is reaped then).
    bool Running()
    {
        if (pid_ <= 0)
            return false;
        if (waitpid(pid_, nullptr, WNOHANG) == 0)
            return true;
        pid_ = -1;
        return false;
    }
    pid_t Pid() const { return pid_; }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        (void)WaitForExit(pid_, status, 10s);  // killed when it does not end by itself
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The tests' bounded wait (support/Wait.h) as a plain answer; each caller says what failed.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds budget)
{
    return static_cast<bool>(WaitUntil(done, "a step of the client", budget));
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DemoSandbox::Run("command -v Xvfb && command -v xdotool"), 0)
            << "needs Xvfb and xdotool (scripts/install-deps.sh installs them)";
        ASSERT_TRUE(demo.Ok()) << demo.Error();
        fs::create_directories(Home(), ec);
        displayFile = demo.ProgramFolder().parent_path() / "display";
        xvfb = std::make_unique<Child>(std::vector<std::string>{
            "/bin/sh", "-c",
            "exec Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>'" + displayFile.string() + "'"});
        ASSERT_TRUE(WaitFor(
            [&] {
                std::ifstream(displayFile) >> display;
                return !display.empty();
            },
            20s))
            << "Xvfb did not start";
    }

    // Runs the program with the virtual display; the browser without its sandbox as root. Under
    // the reaper (tools/demo/reaper.py), the program and every program it starts end with it, and
    // it ends when they all have (so Running() says whether any program of the client runs).
    std::unique_ptr<Child> Start(const fs::path& program, const std::vector<std::string>& args = {},
                                 bool reaped = false)
    {
        std::vector<std::string> argv{program.string()};
        if (reaped)
            argv = {"/usr/bin/python3", std::string(KE_SOURCE_DIR) + "/tools/demo/reaper.py", "--until-empty",
                    program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + Home().string()};
        if (geteuid() == 0)
            env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        return std::make_unique<Child>(argv, env);
    }

    // A failed step leaves the screen as it was for the one who reads the failure.
    void TearDown() override
    {
        if (HasFailure() && !display.empty())
            Screenshot("e2e-failure-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }

    fs::path Home() const { return demo.ProgramFolder().parent_path() / "home"; }

    // tools/demo/clientui.py on the virtual display: true when it did what it was asked.
    bool Ui(const std::string& args)
    {
        return DemoSandbox::Run("DISPLAY=:" + display + " python3 '" + std::string(KE_SOURCE_DIR) +
                                "/tools/demo/clientui.py' " + args) == 0;
    }

    // The screen once it shows more than one colour (a window mapped but not painted yet does not).
    void Screenshot(const std::string& name)
    {
        const fs::path folder = fs::path(KE_BINARY_DIR) / "screenshots";
        fs::create_directories(folder, ec);
        DemoSandbox::Run("DISPLAY=:" + display + " QT_QPA_PLATFORM=xcb '" + std::string(KE_TOOLS_DIR) + "/kesushot' '" +
                         (folder / (name + ".png")).string() + "' --painted 60");
    }

    DemoSandbox demo{DemoSandbox::Copy::WholeProgramFolder};
    fs::path displayFile;
    std::string display;
    std::unique_ptr<Child> xvfb;
    std::error_code ec;
};

TEST_F(EndToEnd, LauncherOpensTheDemoSiteAndTalksToItThroughTheBridge)
{
    // The launcher's first page is the game page of Harbor Lights, which asks for the game's state.
    demo.SetSitePage("/game/ksg03");
    auto launcher = Start(demo.ProgramFolder() / "KeLauncher", {"KESU_Starter"});
    ASSERT_TRUE(launcher->Started());
    const bool ready =
        WaitFor([&] { return demo.Logged("name=kesuSitInitFinish") > 0 || !launcher->Running(); }, 300s) &&
        demo.Logged("name=kesuSitInitFinish") > 0;
    Screenshot("e2e-site");
    ASSERT_TRUE(ready) << "the site never got app.kesuSitInitFinish(): "
                       << (launcher->Running() ? "KeLauncher still runs after 300 s" : "KeLauncher ended first");

    // Start-up loading reached the service: configuration, white-IP list, public address.
    EXPECT_EQ(demo.Requests("/kelauncher/serverinfo2.json"), 1);
    EXPECT_EQ(demo.Requests("/kelauncher/whiteip.json"), 1);
    EXPECT_GE(demo.Requests("/ipinfo"), 1);
    // Native -> page: the language of the options (the first one) pushed once the site loaded.
    EXPECT_TRUE(WaitFor([&] { return demo.Logged("name=kesuLangChange%20en_US%20English%20en") > 0; }, 120s));
    // Page -> native -> page: the game's state asked through app.kEsuGameStatus, answered after
    // the service's maintenance check.
    EXPECT_TRUE(WaitFor([&] { return demo.Logged("name=responsekEsuGameStatus%20Install") > 0; }, 120s));
    EXPECT_GE(demo.Requests("/api/v1/kelauncher/check_maintenance"), 1);
    // The first heartbeat goes out with the first pumped message, anonymous while nobody signed in.
    EXPECT_TRUE(WaitFor([&] { return demo.Logged("\"path\":\"/watch/api/v1/launcher/anonymous\"") > 0; }, 120s));
    Screenshot("e2e-game-page");
}

// Reads a whole file (empty when it cannot be read).
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EndToEnd, TheWholeChainInTheClientsWindows)
{
    // The program folder is at launcher version 100; KESUStart brings it to 101 through
    // KESULauncher, which then starts KeLauncher on the site. The site presses its own buttons.
    // The update's last file is held until KESULauncher's window, up only while it updates, is
    // seen and shot.
    demo.Service().SetTour(true);
    const std::string held = "/patch/101/demo_release_101.txt";
    demo.Service().Hold(held);
    const std::string launcherKey = "SOFTWARE\\Tesmar\\Kelauncher";
    const std::string reg = std::string(KE_TOOLS_DIR) + "/kesutool reg set HKCU 'SOFTWARE\\Tesmar\\Kelauncher' ";
    ASSERT_EQ(DemoSandbox::Run(reg + "PATH string '" + demo.ProgramFolder().string() + "/'"), 0);
    ASSERT_EQ(DemoSandbox::Run(reg + "FILENAME string KESUStart"), 0);
    ASSERT_EQ(DemoSandbox::Run(reg + "VERSION dword 100"), 0);
    auto client = Start(demo.ProgramFolder() / "KESUStart", {}, true);
    ASSERT_TRUE(client->Started());
    const auto alive = [&] { return client->Running(); };
    // Waits for `done` while the client runs; the budgets are generous for a loaded machine.
    const auto await = [&](auto done, std::chrono::seconds budget) {
        return WaitFor([&] { return done() || !alive(); }, budget) && done();
    };
    const auto logged = [&](const std::string& text) { return [this, text] { return demo.Logged(text) > 0; }; };

    // The update: version 101's files in the program folder, each as the CDN has it, and the key.
    const fs::path release = DemoSandbox::DataFolder() / "www/patch/101";
    const auto updated = [&] {
        std::uint32_t version = 0;
        return ReadRegistryDword(RegistryRoot::HKCU, launcherKey, "VERSION", version) && version == 101;
    };
    ASSERT_TRUE(await([&] { return demo.Requests(held) > 0; }, 300s)) << "KESULauncher did not fetch version 101";
    EXPECT_TRUE(Ui("wait bootstrapper 120")) << "KESULauncher's window did not show while it updated";
    Screenshot("e2e-00-bootstrapper");
    demo.Service().Release(held);
    ASSERT_TRUE(await(updated, 300s)) << "KESULauncher did not bring version 101";
    for (const char* file : {"demo_release_101.txt", "Internal/demo_notes.txt", "Icon/KSG03.png"})
        EXPECT_EQ(Md5HexOfFile(demo.ProgramFolder() / file), Md5HexOfFile(release / file)) << file;
    EXPECT_GE(demo.Requests("/patch/VersionHash.inf"), 1);

    // The site, then the sign-in dialog the site's Sign in button opens, answered by typing.
    ASSERT_TRUE(await(logged("name=kesuSitInitFinish"), 300s)) << "the site never got app.kesuSitInitFinish()";
    EXPECT_TRUE(await(logged("name=kesuLangChange%20en_US%20English%20en"), 120s));
    EXPECT_TRUE(await(logged("name=painted"), 120s)) << "the page was never drawn";
    Screenshot("e2e-01-site");
    ASSERT_TRUE(Ui("wait signin 120")) << "no sign-in dialog";
    Screenshot("e2e-02-signin");
    ASSERT_TRUE(Ui("click signin-id") && Ui("type --in signin demo") && Ui("key --in signin Return") &&
                Ui("type --in signin kesu-demo") && Ui("key --in signin Return"));
    ASSERT_TRUE(await(logged("name=kesuLogin%20kesu"), 180s)) << "the sign-in did not reach the site";
    EXPECT_GE(demo.Requests("/api/v1/kelauncher/login_check"), 1);
    EXPECT_TRUE(await(logged("\"path\":\"/watch/api/v1/launcher/login\""), 120s));

    // Install by the site's button: the folder browser opens in the default folder, Return takes
    // it; the installer installs version 1 and the launcher patches it to 3 at once.
    ASSERT_TRUE(await(logged("name=tour-install"), 180s)) << "the site did not press Install";
    ASSERT_TRUE(Ui("wait folders 120")) << "no install folder browser";
    Screenshot("e2e-03-install-folder");
    ASSERT_TRUE(Ui("key --in folders Return"));
    EXPECT_TRUE(await(logged("name=kEsuGameButtonChange%20KSG03%20Installing"), 180s));
    ASSERT_TRUE(await(logged("name=kEsuGameButtonChange%20KSG03%20Execute"), 300s)) << "no install and patch";
    const fs::path game = Home() / "KESU/download/KSG03";
    EXPECT_EQ(DemoSandbox::FilesNotAsNewest(game, "KSG03"), std::vector<std::string>{});
    std::uint32_t version = 0;
    EXPECT_TRUE(ReadRegistryDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG03", "VERSION", version));
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(demo.Requests("/games/KSG03/install/files/KSG03_setup.exe.sig"), 1);
    EXPECT_EQ(demo.Requests("/games/KSG03/patch/2/2.lst"), 1);
    EXPECT_EQ(demo.Requests("/games/KSG03/patch/3/3.lst"), 1);
    EXPECT_EQ(demo.Requests("/games/KSG03/files/data/ui.pak"), 1) << "the whole-file fallback";
    EXPECT_TRUE(logged("name=kEsuGameButtonChange%20KSG03%20Patching")());
    Screenshot("e2e-04-patched");

    // Play by the site's button: one start, with the signed-in player.
    ASSERT_TRUE(await([&] { return fs::exists(game / "launch.log"); }, 180s)) << "the game did not start";
    EXPECT_NE(ReadAll(game / "launch.log").find("version=3 args=fromKeLauncher::TESMAR -user demo -key "),
              std::string::npos)
        << ReadAll(game / "launch.log");
    EXPECT_TRUE(await([&] { return demo.Requests("/watch/api/v1/launcher/start") > 0; }, 120s));
    EXPECT_EQ(demo.Requests("/api/member/makeOTP_v2"), 1);
    Screenshot("e2e-05-played");

    // Repair in the tile's Options: a damaged and a missing file come back from the restore list.
    std::ofstream(game / "data/music.pak", std::ios::trunc) << "damaged";
    fs::remove(game / "readme.txt", ec);
    // The tile is shut since the install: a click on its name opens it and shows the game's page
    // (the page's event); then its Options button is there.
    const int opened = demo.Logged("name=kesuGameDetailPage%20KSG03");
    ASSERT_TRUE(Ui("click tile"));
    ASSERT_TRUE(await([&] { return demo.Logged("name=kesuGameDetailPage%20KSG03") > opened; }, 120s))
        << "the game's tile did not open";
    ASSERT_TRUE(Ui("click tile-options") && Ui("wait options 120")) << "no options dialog";
    Screenshot("e2e-06-options");
    ASSERT_TRUE(Ui("click repair"));
    ASSERT_TRUE(Ui("wait notice 300")) << "the repair did not end with its message";
    Screenshot("e2e-07-repaired");
    EXPECT_EQ(DemoSandbox::FilesNotAsNewest(game, "KSG03"), std::vector<std::string>{});
    EXPECT_EQ(demo.Requests("/games/KSG03/restore/RestoreInfo.inf"), 1);
    EXPECT_EQ(demo.Requests("/games/KSG03/restore/data/world.pak"), 0) << "an intact file is not fetched";
    ASSERT_TRUE(Ui("click ok") && Ui("gone notice 120"));

    // Uninstall in the same dialog: the uninstaller removes the folder, the launcher its key.
    ASSERT_TRUE(Ui("click uninstall"));
    EXPECT_TRUE(await([&] { return !fs::exists(game); }, 180s)) << "the game folder is still there";
    EXPECT_TRUE(await([&] { return !RegistryKeyExists(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG03"); }, 120s));
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCR, "ksg03"));
    Screenshot("e2e-08-uninstalled");
    EXPECT_TRUE(client->Running()) << "the client ended on its own";
}

}  // namespace
