#include "platform/InstanceLock.h"
#include "HelperProcess.h"
#include "core/LauncherConst.h"
#include "platform/FolderLock.h"
#include "platform/Process.h"
#include "platform/RuntimeFolder.h"
#include "support/OddFiles.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Names in `folder` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            out.push_back(entry.path().filename().string());
    return out;
}

// A link, folder, FIFO or socket planted at a lock file's name would refuse the lock for good (the
// program "already running", every patch of a game refused): it is moved aside, kept as it was,
// and a fresh lock file that really excludes a second holder takes its name.
TEST(InstanceLock, AnythingButAFileAtTheLockNameIsMovedAsideForAFreshLock)
{
    namespace fs = std::filesystem;
    for (const OddCase& c : kOddCases) {
        SCOPED_TRACE(c.name);
        TempDir dir("/tmp");  // a socket's path must stay short whatever $TMPDIR holds
        const fs::path file = platform::InstanceLock::LockFilePath(kName, dir.path());
        OddFile odd(file, c.kind, "theirs");
        RefusalLines lines;
        {
            platform::InstanceLock lock(kName, dir.path());
            ASSERT_TRUE(ReturnsPromptly([&] { EXPECT_TRUE(lock.TryAcquire()) << lock.Error(); }, file));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_EQ(TempDir::OctalMode(file), "600");
            platform::InstanceLock second(kName, dir.path());
            EXPECT_FALSE(second.TryAcquire());
            EXPECT_TRUE(second.Error().empty()) << second.Error();
        }
        const auto kept = NamesStartingWith(dir.path(), file.filename().string() + ".corrupt-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(fs::is_symlink(dir / kept[0]), c.isLink);
        if (c.kind == OddKind::FileLink)
            EXPECT_EQ(TempDir::Read(dir / (file.filename().string() + ".linked")), "theirs");
        const auto said = lines.Take();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("aside to '" + (dir / kept[0]).string() + "'"), std::string::npos) << said[0];
        // The next holder finds the fresh file and moves nothing.
        platform::InstanceLock again(kName, dir.path());
        EXPECT_TRUE(again.TryAcquire()) << again.Error();
        EXPECT_EQ(NamesStartingWith(dir.path(), file.filename().string() + ".corrupt-").size(), 1u);
    }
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
    const ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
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
    const auto useRuntime = [&](const char* run) { runtime.Set(run ? (dir / run).c_str() : nullptr); };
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
    const ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    platform::InstanceLock lock(kName);
    ASSERT_TRUE(lock.TryAcquire()) << lock.Error();
    const auto locks = dir / "config/kesu/registry/locks";
    EXPECT_EQ(platform::InstanceLock::LockFilePath(kName).parent_path(), locks);
    EXPECT_TRUE(std::filesystem::exists(platform::InstanceLock::LockFilePath(kName)));
    EXPECT_EQ(TempDir::OctalMode(locks), "700");
    EXPECT_EQ(TempDir::OctalMode(locks.parent_path()), "700");
    runtime.Set(nullptr);
    EXPECT_EQ(platform::InstanceLock::LockFilePath(kName).parent_path(), locks);

    // A link or a file planted at the lock folder's name is moved aside (the link's target gets
    // nothing) and a private folder of ours made: every lock works again.
    lock.Release();
    namespace fs = std::filesystem;
    fs::create_directories(dir / "elsewhere");
    for (const bool asLink : {true, false}) {
        SCOPED_TRACE(asLink ? "link" : "file");
        fs::remove_all(locks);
        if (asLink)
            fs::create_directory_symlink(dir / "elsewhere", locks);
        else
            dir.Write("config/kesu/registry/locks", "theirs");
        platform::FolderLock folder(dir / "game");
        EXPECT_TRUE(folder.TryAcquire()) << folder.Error();
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(locks)));
        EXPECT_EQ(TempDir::OctalMode(locks), "700");
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        const auto kept = NamesStartingWith(locks.parent_path(), "locks.corrupt-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(fs::is_symlink(locks.parent_path() / kept[0]), asLink);
        fs::remove(locks.parent_path() / kept[0]);
    }
}

TEST(InstanceLock, RuntimeFolderIsPrivate)
{
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    auto folder = platform::RuntimeFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir.path() / "kesu");
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // No usable runtime folder: a private folder in the user's own cache folder, which no other
    // user can make first; /tmp only when the home cannot hold it.
    // The home is made in /tmp, not $TMPDIR: a long $TMPDIR would make its socket paths too long.
    TempDir home("/tmp");
    const std::filesystem::path deepHome = home / std::string(100, 'h');
    std::filesystem::create_directories(deepHome);
    const ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    ScopedEnv homeVariable("HOME", nullptr);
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
        runtime.Set(c.runtime);
        homeVariable.Set(c.home.c_str());
        folder = platform::RuntimeFolder();
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, c.expected);
        ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    ASSERT_EQ(::lstat((home / ".cache/kesu").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
