// The client against the demo service under a virtual display (Xvfb): KeLauncher starts in a
// program folder pointed at the service, loads its configuration, opens a page of the demo site
// through its loading page, and the page and the launcher talk through the bridge both ways; the
// service records what the launcher sent. Screenshots go to <build>/screenshots/.
#include "DemoSandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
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
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

template <typename Pred> bool WaitFor(Pred done, std::chrono::seconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (DemoSandbox::Run("command -v Xvfb") != 0)
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(demo.Ok()) << demo.Error();
        displayFile = demo.ProgramFolder().parent_path() / "display";
        xvfb = std::make_unique<Child>(std::vector<std::string>{
            "/bin/sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>'" + displayFile.string() + "'"});
        ASSERT_TRUE(WaitFor(
            [&] {
                std::ifstream(displayFile) >> display;
                return !display.empty();
            },
            20s))
            << "Xvfb did not start";
    }

    // Runs the program with the virtual display; the browser without its sandbox as root.
    std::unique_ptr<Child> Start(const fs::path& program, const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb"};
        if (geteuid() == 0)
            env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        return std::make_unique<Child>(argv, env);
    }

    void Screenshot(const std::string& name)
    {
        const fs::path folder = fs::path(KE_BINARY_DIR) / "screenshots";
        fs::create_directories(folder, ec);
        DemoSandbox::Run("DISPLAY=:" + display + " '" + std::string(KE_TOOLS_DIR) + "/kesushot' '" +
                         (folder / (name + ".png")).string() + "'");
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
        WaitFor([&] { return demo.Logged("name=kesuSitInitFinish") > 0 || !launcher->Running(); }, 120s) &&
        demo.Logged("name=kesuSitInitFinish") > 0;
    Screenshot("e2e-site");
    ASSERT_TRUE(ready) << "the site never got app.kesuSitInitFinish()";

    // Start-up loading reached the service: configuration, white-IP list, public address.
    EXPECT_EQ(demo.Requests("/kelauncher/serverinfo2.json"), 1);
    EXPECT_EQ(demo.Requests("/kelauncher/whiteip.json"), 1);
    EXPECT_GE(demo.Requests("/ipinfo"), 1);
    // Native -> page: the language of the options (the first one) pushed once the site loaded.
    EXPECT_TRUE(WaitFor([&] { return demo.Logged("name=kesuLangChange%20en_US%20English%20en") > 0; }, 30s));
    // Page -> native -> page: the game's state asked through app.kEsuGameStatus, answered after
    // the service's maintenance check.
    EXPECT_TRUE(WaitFor([&] { return demo.Logged("name=responsekEsuGameStatus%20Install") > 0; }, 30s));
    EXPECT_GE(demo.Requests("/api/v1/kelauncher/check_maintenance"), 1);
    // The first heartbeat goes out with the first pumped message, anonymous while nobody signed in.
    EXPECT_TRUE(WaitFor([&] { return demo.Logged("\"path\":\"/watch/api/v1/launcher/anonymous\"") > 0; }, 30s));
    Screenshot("e2e-game-page");
}

}  // namespace
