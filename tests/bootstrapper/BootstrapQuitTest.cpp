// The real KESULauncher (its window offscreen) ends within seconds on SIGTERM or SIGINT while its
// update waits for a service that accepts and never answers, while it shows an error box, and
// while a second one shows its "already running" box: exit code 0, no program started, the
// program folder and VERSION as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "BootstrapSandbox.h"
#include "core/LauncherConst.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBus.h"
#include "support/LoopbackFaults.h"

namespace fs = std::filesystem;

namespace {

// A quit request ends the bootstrapper within seconds; this bound only turns a hang into a failure.
constexpr auto kQuitLimit = std::chrono::seconds(30);

// The sandbox's program folder with the staged KESULauncher and what its window needs.
class RealBootstrapper : public BootstrapSandbox {
public:
    RealBootstrapper()
    {
        const fs::path staged(KE_PROGRAM_DIR);
        fs::copy_file(staged / "KESULauncher", Program() / "KESULauncher", fs::copy_options::overwrite_existing);
        for (const char* sub : {"skin", "fonts"})
            fs::copy(staged / sub, Program() / sub, fs::copy_options::recursive);
        fs::copy_file(Root() / "deployment.json", Program() / "deployment.json");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
};

TEST(BootstrapQuitTest, SignalDuringTheUpdateEndsTheBootstrapperAndChangesNothing)
{
    struct Case {
        const char* what;
        const char* path;  // the request the bootstrapper is at when the signal comes
        LoopbackService::FaultKind fault;
        const char* seen;  // the request that shows it got there
        int signal;
    };
    using Kind = LoopbackService::FaultKind;
    const Case cases[] = {
        {"version check held", "/patch/VersionInfo.txt", Kind::StallBeforeHeaders, "/patch/VersionInfo.txt", SIGTERM},
        {"download held", "/patch/101/libkesu.so", Kind::StallBeforeHeaders, "/patch/101/libkesu.so", SIGTERM},
        {"download held, SIGINT", "/patch/102/KeLauncher", Kind::StallAfterHeaders, "/patch/102/KeLauncher", SIGINT},
        {"error box", "/patch/VersionInfo.txt", Kind::NotFound, "/cgi-bin/webhook/send", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RealBootstrapper box;
        box.Server().Fault(c.path, c.fault, StallFor(std::chrono::minutes(10)));
        const Snapshot before = box.Read();

        const pid_t pid = box.Start();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(box.Server().WaitForRequests(c.seen, 1, kWaitLimit));
        ::kill(pid, c.signal);
        int status = 0;
        ASSERT_TRUE(WaitForExit(pid, status, kQuitLimit));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(box.LauncherRecordCount(), 0u);
        EXPECT_EQ(box.Version(), 100u);
        EXPECT_TRUE(box.Read() == before);
    }
}

TEST(BootstrapQuitTest, SigtermAtTheAlreadyRunningBoxEndsTheSecondBootstrapper)
{
    RealBootstrapper box;
    // A launcher and a bootstrapper run: the test holds both locks (beside the settings store) and
    // plays the launcher's window (its message socket in the runtime folder).
    const fs::path locks = box.Registry().Folder() / "locks";
    const fs::path runtime = box.RuntimeRoot() / "kesu";
    for (const fs::path& folder : {locks, runtime}) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    platform::InstanceLock launcher(std::string(LauncherConst::InstanceMutexName), locks);
    platform::InstanceLock bootstrapper(std::string(LauncherConst::BootstrapperMutexName), locks);
    ASSERT_TRUE(launcher.TryAcquire()) << launcher.Error();
    ASSERT_TRUE(bootstrapper.TryAcquire()) << bootstrapper.Error();
    std::atomic<bool> asked{false};
    platform::MessageListener showup(
        std::string(LauncherConst::ShowupMessage), [&](std::uint64_t) { asked = true; }, runtime);
    ASSERT_TRUE(showup.Start());
    const Snapshot before = box.Read();

    const pid_t pid = box.Start();
    ASSERT_GT(pid, 0);
    // The launcher is asked to show itself right before the bootstrapper's own lock test and box.
    ASSERT_TRUE(WaitUntil([&] { return asked.load(); }, "the running launcher asked to show itself"));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(WaitForExit(pid, status, kQuitLimit));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(box.Server().Requests("/patch/VersionInfo.txt").empty());
    EXPECT_TRUE(box.Read() == before);
}

}  // namespace
