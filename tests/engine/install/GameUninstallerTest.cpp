// The uninstall that waits for its uninstaller (wait mode 1): a script uninstaller that hands the
// work over to a background process and exits at once, as an uninstaller that copies itself away
// does. The handed-over process removes the game's program only once the test creates a file, so
// the test sees the wait still running after the uninstaller it started has gone.
#include "engine/install/GameUninstaller.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Utilities.h"
#include "platform/FolderLock.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::int32_t kGame = 3;
constexpr const char* kKey = "SOFTWARE\\Tesmar\\Game3";

class GameUninstallerTest : public StateSandbox {
protected:
    void SetUp() override
    {
        StateSandbox::SetUp();
        GameInfo g;
        g.gameIndex = kGame;
        g.displayName = "Game 3";
        g.serviceCode = LauncherContext::GetInstance().GetServiceCodeA(kGame);
        for (GameModeInfo* mode : {&g.live, &g.stage}) {
            mode->registryKey = kKey;
            mode->executableFileName = "game.bin";
            mode->uninstallerFileName = "unins000";
            mode->uninstallWaitMode = 1;
        }
        PutCatalogGame(g);
        Write("game/game.bin", "game");
        Write("game/Output/left.txt", "work files");
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, kKey, Game().string(), "game.bin", 1));
        // Started in the game folder: hands over to a process of its group that waits for "go"
        // beside the folder, then removes the program, and exits; the handed-over process outlives
        // it (and gives up once the sandbox is gone, should a failed test never create "go").
        const fs::path script = Write("game/unins000", R"sh(#!/bin/sh
here=$(pwd)
(
  while [ ! -e ../go ] && [ -d "$here" ]; do sleep 0.02; done
  rm -f game.bin
  echo done >../child.done
) &
echo $$ >../uninstaller.pid
)sh");
        ::chmod(script.c_str(), 0755);
    }

    fs::path Game() const { return Dir() / "game"; }

    // A test that failed half-way still ends its uninstall and the handed-over process.
    void TearDown() override
    {
        stop_ = true;
        Write("go", "");
    }

    // The uninstall on a worker, as the page's request runs it.
    void StartUninstall()
    {
        outcome_ = std::async(std::launch::async, [this] { return UninstallGame(kGame, stop_); });
    }

    // The uninstaller we started has exited (gone from the process list, or a zombie not yet reaped).
    bool UninstallerGone() const
    {
        const std::string pid = Read(Dir() / "uninstaller.pid");
        if (pid.empty() || pid.back() != '\n')
            return false;
        std::FILE* f = std::fopen(("/proc/" + pid.substr(0, pid.size() - 1) + "/stat").c_str(), "r");
        if (f == nullptr)
            return true;
        char line[512] = {};
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        return close != nullptr && close[1] == ' ' && close[2] == 'Z';
    }

    // The folder's lock as a second process would try it.
    bool FolderFree()
    {
        platform::FolderLock probe(Game());
        return probe.TryAcquire();
    }

    std::atomic<bool> stop_{false};
    std::future<UninstallOutcome> outcome_;  // joined after TearDown
};

TEST_F(GameUninstallerTest, WaitFollowsTheUninstallersHandOverToItsEnd)
{
    StartUninstall();
    ASSERT_TRUE(WaitUntil([&] { return UninstallerGone(); }, "the uninstaller exits after its hand-over"));
    EXPECT_FALSE(fs::exists(Game() / "Output")) << "Output is deleted before the uninstaller starts";

    // The handed-over process still works: the uninstall goes on waiting, holding the folder.
    EXPECT_EQ(outcome_.wait_for(0s), std::future_status::timeout) << "the wait ended with the uninstaller";
    EXPECT_FALSE(FolderFree()) << "the folder's lock was let go while files are being removed";
    EXPECT_TRUE(RegistryKeyExists(RegistryRoot::HKCU, kKey));

    Write("go", "");
    ASSERT_EQ(outcome_.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(outcome_.get(), UninstallOutcome::Removed);
    EXPECT_TRUE(fs::exists(Dir() / "child.done")) << "the wait ended before the handed-over process";
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCU, kKey));
    EXPECT_TRUE(FolderFree());
}

TEST_F(GameUninstallerTest, QuitDuringTheWaitEndsItAndKeepsTheKey)
{
    StartUninstall();
    ASSERT_TRUE(WaitUntil([&] { return UninstallerGone(); }, "the uninstaller exits after its hand-over"));
    EXPECT_EQ(outcome_.wait_for(0s), std::future_status::timeout);

    stop_ = true;
    ASSERT_EQ(outcome_.wait_for(kWaitLimit), std::future_status::ready) << "the stop did not end the wait";
    EXPECT_EQ(outcome_.get(), UninstallOutcome::Stopped);
    EXPECT_TRUE(RegistryKeyExists(RegistryRoot::HKCU, kKey));
    EXPECT_TRUE(FolderFree());

    // The handed-over process is no child of ours: let it finish so it outlives no test.
    Write("go", "");
    EXPECT_TRUE(WaitForFile(Dir() / "child.done"));
}

}  // namespace
