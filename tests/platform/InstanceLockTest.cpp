#include "platform/InstanceLock.h"
#include "HelperProcess.h"
#include "core/LauncherConst.h"
#include "platform/FolderLock.h"
#include "platform/Process.h"
#include "platform/RuntimeFolder.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kName(LauncherConst::InstanceMutexName);

TEST(InstanceLock, ASecondHolderIsRefusedUntilTheFirstReleases)
{
    TempDir dir;
    platform::InstanceLock first(kName, dir.path());
    platform::InstanceLock second(kName, dir.path());
    platform::InstanceLock other("showup_kelauncher", dir.path());
    ASSERT_TRUE(first.TryAcquire()) << first.Error();
    EXPECT_TRUE(first.TryAcquire());  // holding it already
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_TRUE(second.Error().empty());  // refused, not failed
    EXPECT_TRUE(other.TryAcquire());      // other names are other locks
    first.Release();
    EXPECT_TRUE(second.TryAcquire());
}

TEST(InstanceLock, IsFreeAfterTheHolderIsKilled)
{
    TempDir dir;
    auto ready = dir.path() / "ready";
    pid_t pid = helper::Spawn({"lock", dir.path().string(), kName, ready.string()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForFile(ready));
    ASSERT_EQ(TempDir::Read(ready), "1");
    platform::InstanceLock mine(kName, dir.path());
    EXPECT_FALSE(mine.TryAcquire());
    helper::Kill(pid);
    EXPECT_TRUE(mine.TryAcquire());
}

TEST(InstanceLock, IsNotInheritedByAStartedProgram)
{
    TempDir dir;
    platform::InstanceLock lock(kName, dir.path());
    ASSERT_TRUE(lock.TryAcquire());
    auto done = dir.path() / "started";
    ASSERT_TRUE(platform::StartProcess({"runas", KE_PLATFORM_HELPER, {"argv", done.string(), "x"}, {}}));
    ASSERT_TRUE(WaitForFile(done));
    // A program that inherited the descriptor would keep the lock after we let go.
    auto keeper = platform::StartProcess({"open", KE_PLATFORM_HELPER, {"sleep", "1000"}, {}});
    ASSERT_TRUE(keeper) << keeper.error;
    lock.Release();
    platform::InstanceLock again(kName, dir.path());
    EXPECT_TRUE(again.TryAcquire());

    // The descriptor itself is close-on-exec: a program started by plain fork and exec (a library's
    // own start, which closes nothing) does not keep the lock either.
    pid_t plain = helper::Spawn({"sleep", "2000"});
    ASSERT_GT(plain, 0);
    again.Release();
    platform::InstanceLock third(kName, dir.path());
    EXPECT_TRUE(third.TryAcquire());
    helper::Kill(plain);
}

TEST(FolderLock, EverySpellingOfOneFolderTakesOneLockOutsideTheFolder)
{
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_directories(dir / "game/data");
    fs::create_directory_symlink(dir / "game", dir / "link");
    platform::FolderLock held(dir / "game");
    ASSERT_TRUE(held.TryAcquire()) << held.Error();
    for (const fs::path& spelling :
         {dir / "game/", dir / "game/data/..", dir / "./game", dir / "link", dir / "link/"}) {
        platform::FolderLock other(spelling);
        EXPECT_FALSE(other.TryAcquire()) << spelling;
        EXPECT_TRUE(other.Error().empty()) << spelling << ": " << other.Error();  // refused, not failed
    }
    platform::FolderLock inner(dir / "game/data"), missing(dir / "not made yet");
    EXPECT_TRUE(inner.TryAcquire()) << "a folder inside is another folder";
    EXPECT_TRUE(missing.TryAcquire()) << missing.Error();
    // The lock file lives in the runtime folder: the game folder gets nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "game"), fs::directory_iterator()), 1);

    held.Release();
    platform::FolderLock again(dir / "link");
    EXPECT_TRUE(again.TryAcquire());
}

// Two processes of the user whose runtime folders differ (one may have none at all) take the same
// folder lock and the same instance lock: the lock files do not follow $XDG_RUNTIME_DIR.
TEST(FolderLock, ProcessesWithOtherRuntimeFoldersShareTheLocks)
{
    TempDir dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    for (const char* run : {"run-a", "run-b"})
        std::filesystem::create_directories(dir / run);
    const struct {
        const char* label;
        const char* holder;  // the other process's XDG_RUNTIME_DIR below the sandbox; nullptr unset
        const char* ours;
    } cases[] = {
        {"two runtime folders", "run-a", "run-b"},
        {"the holder has none", nullptr, "run-b"},
        {"we have none", "run-a", nullptr},
    };
    const auto useRuntime = [&](const char* run) {
        if (run)
            setenv("XDG_RUNTIME_DIR", (dir / run).c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useRuntime(c.holder);
        const auto folderReady = dir / ("folder-ready" + std::to_string(n));
        const auto instanceReady = dir / ("instance-ready" + std::to_string(n++));
        const pid_t folderHolder = helper::Spawn({"folderlock", (dir / "game").string(), folderReady.string()});
        const pid_t instanceHolder = helper::Spawn({"lock", "", kName, instanceReady.string()});
        ASSERT_GT(folderHolder, 0);
        ASSERT_GT(instanceHolder, 0);
        ASSERT_TRUE(WaitForFile(folderReady));
        ASSERT_TRUE(WaitForFile(instanceReady));
        EXPECT_EQ(TempDir::Read(folderReady), "1");
        EXPECT_EQ(TempDir::Read(instanceReady), "1");

        useRuntime(c.ours);
        platform::FolderLock folder(dir / "game");
        EXPECT_FALSE(folder.TryAcquire());
        EXPECT_TRUE(folder.Error().empty()) << folder.Error();
        platform::InstanceLock instance(kName);
        EXPECT_FALSE(instance.TryAcquire());
        EXPECT_TRUE(instance.Error().empty()) << instance.Error();
        helper::Kill(folderHolder);
        helper::Kill(instanceHolder);
        EXPECT_TRUE(folder.TryAcquire()) << folder.Error();
        EXPECT_TRUE(instance.TryAcquire()) << instance.Error();
    }
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(FolderLock, AnotherProcessHoldsItUntilItDies)
{
    TempDir dir;
    const auto ready = dir.path() / "ready";
    const pid_t pid = helper::Spawn({"folderlock", (dir / "game").string(), ready.string()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForFile(ready));
    ASSERT_EQ(TempDir::Read(ready), "1");
    platform::FolderLock mine(dir / "game/");
    EXPECT_FALSE(mine.TryAcquire());
    EXPECT_TRUE(mine.Error().empty()) << mine.Error();
    helper::Kill(pid);
    EXPECT_TRUE(mine.TryAcquire()) << mine.Error();
}

TEST(InstanceLock, LockFileNamesAreSafeAndDistinct)
{
    const std::string names[] = {kName, "../../etc/passwd",    "a/b",    "a_b", "", ".",
                                 "..",  std::string(300, 'x'), "\x01\n", "a b"};
    std::set<std::string> seen;
    for (const auto& name : names) {
        std::string file = platform::SafeObjectFileName(name, ".lock");
        EXPECT_EQ(file.find('/'), std::string::npos) << name;
        EXPECT_NE(file[0], '.') << name;
        EXPECT_LT(file.size(), 80u) << name;
        for (char c : file)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') << name;
        EXPECT_TRUE(seen.insert(file).second) << name;
    }
}

// The lock folder is beside the settings store, not in the runtime folder: a process whose
// $XDG_RUNTIME_DIR differs (or is unset) finds the same lock files.
TEST(InstanceLock, DefaultsToAPrivateLockFolderBesideTheSettings)
{
    TempDir dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    platform::InstanceLock lock(kName);
    ASSERT_TRUE(lock.TryAcquire()) << lock.Error();
    const auto locks = dir / "config/kesu/registry/locks";
    EXPECT_EQ(platform::InstanceLock::LockFilePath(kName).parent_path(), locks);
    EXPECT_TRUE(std::filesystem::exists(platform::InstanceLock::LockFilePath(kName)));
    EXPECT_EQ(TempDir::OctalMode(locks), "700");
    EXPECT_EQ(TempDir::OctalMode(locks.parent_path()), "700");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::InstanceLock::LockFilePath(kName).parent_path(), locks);

    // A link planted at the lock folder's name is no private folder of ours.
    std::filesystem::remove_all(locks);
    std::filesystem::create_directory_symlink(dir.path(), locks);
    platform::InstanceLock refused(kName);
    EXPECT_FALSE(refused.TryAcquire());
    EXPECT_FALSE(refused.Error().empty());
    unsetenv("XDG_CONFIG_HOME");
}

TEST(InstanceLock, RuntimeFolderIsPrivate)
{
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    auto folder = platform::RuntimeFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir.path() / "kesu");
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // No usable runtime folder: a private folder in the user's own cache folder, which no other
    // user can make first; /tmp only when the home cannot hold it.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    TempDir home;
    const std::filesystem::path deepHome = home / std::string(100, 'h');
    std::filesystem::create_directories(deepHome);
    unsetenv("XDG_CACHE_HOME");
    const struct {
        const char* runtime;  // nullptr: unset
        std::filesystem::path home;
        std::filesystem::path expected;
    } cases[] = {
        {nullptr, home.path(), home / ".cache/kesu/run"},
        {"relative/run", home.path(), home / ".cache/kesu/run"},
        {"/nonexistent/run", home.path(), home / ".cache/kesu/run"},
        {nullptr, deepHome, "/tmp/kesu-" + std::to_string(::getuid())},      // a socket path would be too long
        {nullptr, "/proc/none", "/tmp/kesu-" + std::to_string(::getuid())},  // nothing can be made there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runtime ? c.runtime : "(unset)") + " " + c.home.string());
        if (c.runtime)
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        setenv("HOME", c.home.c_str(), 1);
        folder = platform::RuntimeFolder();
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, c.expected);
        ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    ASSERT_EQ(::lstat((home / ".cache/kesu").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (oldHome.empty())
        unsetenv("HOME");
    else
        setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
