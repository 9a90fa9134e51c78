// A patch ended by SIGKILL at each of its steps, then the launcher's start and a normal patch run:
// the game folder is always the old version byte for byte with VERSION unchanged, or the newest
// version with the newest VERSION, never a mix. The patch runs in a forked child whose step probe
// kills it when the chosen step is reached the chosen number of times.
#include "support/PatchSandbox.h"

#include "core/MD5.h"
#include "engine/patch/PatchJournal.h"
#include "engine/patch/PatchWorker.h"
#include "support/CodecFixtures.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using codec_test::MixedBytes;

// The child's kill point; set before fork, read by the probe on the worker thread.
PatchStep gKillStep = PatchStep::Downloaded;
int gKillAt = 0;
std::atomic<int> gReached{0};

void KillAtChosenStep(PatchStep step)
{
    if (step == gKillStep && ++gReached == gKillAt)
        ::raise(SIGKILL);
}

const char* StepName(PatchStep step)
{
    switch (step) {
    case PatchStep::Downloaded: return "Downloaded";
    case PatchStep::Merged: return "Merged";
    case PatchStep::JournalWritten: return "JournalWritten";
    case PatchStep::BackedUp: return "BackedUp";
    case PatchStep::Copied: return "Copied";
    case PatchStep::VersionWritten: return "VersionWritten";
    case PatchStep::Committed: return "Committed";
    case PatchStep::Restored: return "Restored";
    }
    return "?";
}

class PatchKillTest : public PatchSandbox {
protected:
    void SetUp() override
    {
        PatchSandbox::SetUp();
        AddPatchGame();
        // Version 1 -> 3: whole files, BSDIFF40 and VCDIFF deltas (one target with both), an added
        // file and an untouched one.
        const std::string a1 = MixedBytes(1, 40000), a2 = a1.substr(0, 20000) + MixedBytes(2, 25000);
        const std::string a3 = a2 + MixedBytes(3, 5000);
        const std::string c1 = MixedBytes(4, 30000), c2 = MixedBytes(5, 31000);
        const std::string b1 = MixedBytes(6, 20000), b3 = b1.substr(5000) + "tail";
        old_ = {{"data/a.pak", a1}, {"b.dat", b1}, {"c.dat", c1}, {"bin/game", "program 1"}, {"keep.txt", "keep"}};
        new_ = {{"data/a.pak", a3},        {"b.dat", b3},        {"c.dat", c2},
                {"bin/game", "program 3"}, {"keep.txt", "keep"}, {"sub/new.txt", "added in 3"}};
        Cdn("patch/PatchVersion.txt", "[useropen]\r\n2\r\n3\r\n");
        WriteList(2, {PackedLine(2, "game.lz", "bin/game", "program 2"),
                      PackedLine(2, "a2.lz", "data/a.pak.diff", BsDiff(a1, a2)),
                      PackedLine(2, "c2.lz", "c.dat.diff", BsDiff(c1, c2))});
        WriteList(3, {PackedLine(3, "game.lz", "bin/game", "program 3"),
                      PackedLine(3, "a3.lz", "data/a.pak.diff2", Xdelta(a2, a3)),
                      PackedLine(3, "b3.lz", "b.dat.diff2", Xdelta(b1, b3)),
                      PackedLine(3, "new.lz", "sub/new.txt", "added in 3")});
    }
    void TearDown() override
    {
        SetPatchStepProbe(nullptr);
        PatchSandbox::TearDown();
    }

    void InstallOldVersion()
    {
        std::filesystem::remove_all(GameFolder());
        for (const auto& [name, bytes] : old_)
            dir.Write("game/" + name, bytes);
        InstallGame(1);
    }

    // Runs `body` in a forked child that dies by SIGKILL at the `at`-th `step`; true when it did.
    template <typename Body> bool RunUntilKilled(PatchStep step, int at, Body&& body)
    {
        gKillStep = step;
        gKillAt = at;
        gReached = 0;
        SetPatchStepProbe(&KillAtChosenStep);
        const pid_t child = ::fork();
        if (child == 0) {
            body();
            ::_exit(0);  // the step was never reached
        }
        SetPatchStepProbe(nullptr);
        if (child < 0)
            return false;
        int status = 0;
        const auto ended = WaitForExit(child, status);
        if (!ended) {
            ADD_FAILURE() << ended.message();
            return false;
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // Name -> MD5 of every game file (a failure prints names and digests, not megabytes).
    static std::map<std::string, std::string> Digests(const std::map<std::string, std::string>& tree)
    {
        std::map<std::string, std::string> out;
        for (const auto& [name, bytes] : tree)
            out[name] = Md5HexOfString(bytes);
        return out;
    }
    std::map<std::string, std::string> GameDigests() const { return Digests(GameTree()); }

    // The game is one of the two versions, with its VERSION.
    void ExpectWholeVersion(const std::string& when)
    {
        SCOPED_TRACE(when);
        if (InstalledVersion() == 3u) {
            EXPECT_EQ(GameDigests(), Digests(new_));
        } else {
            EXPECT_EQ(InstalledVersion(), 1u);
            EXPECT_EQ(GameDigests(), Digests(old_));
            EXPECT_FALSE(std::filesystem::exists(GameFolder() / "sub")) << "the folder of the added file";
        }
    }

    std::map<std::string, std::string> old_, new_;
};

TEST_F(PatchKillTest, KillAtAnyStepLeavesOneWholeVersionAndTheNextRunCompletes)
{
    struct Case {
        PatchStep step;
        int at;
    };
    // Six downloads; five chains (two whole files, three delta chains); five destinations in the
    // order bin/game, sub/new.txt, b.dat, c.dat, data/a.pak, of which all but sub/new.txt exist
    // (four backups).
    // clang-format off
    const Case cases[] = {
        {PatchStep::Downloaded, 1},     {PatchStep::Downloaded, 6}, {PatchStep::Merged, 1},
        {PatchStep::Merged, 5},         {PatchStep::JournalWritten, 1}, {PatchStep::BackedUp, 1},
        {PatchStep::Copied, 1},         {PatchStep::BackedUp, 3},   {PatchStep::Copied, 3},
        {PatchStep::Copied, 5},         {PatchStep::VersionWritten, 1}, {PatchStep::Committed, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string where = std::string(StepName(c.step)) + " #" + std::to_string(c.at);
        SCOPED_TRACE(where);
        InstallOldVersion();
        ASSERT_TRUE(RunUntilKilled(c.step, c.at,
                                   [&] {
                                       GameManager::GetInstance().StartPatchIfDue(kGame);
                                       GameManager::GetInstance().WaitForPatchWorkers();
                                   }))
            << "the patch did not reach " << where;

        GameManager::GetInstance().RecoverInterruptedPatches();  // the launcher's start
        ExpectWholeVersion("after the launcher's start");

        if (InstalledVersion() != 3u) {
            ASSERT_TRUE(PatchAndWait());
        }
        EXPECT_EQ(GameDigests(), Digests(new_));
        EXPECT_EQ(InstalledVersion(), 3u);
        EXPECT_TRUE(box->Messages().empty());
    }
}

TEST_F(PatchKillTest, KillDuringTheRecoveryIsRecoveredByTheNextStart)
{
    InstallOldVersion();
    ASSERT_TRUE(RunUntilKilled(PatchStep::Copied, 4, [&] {
        GameManager::GetInstance().StartPatchIfDue(kGame);
        GameManager::GetInstance().WaitForPatchWorkers();
    }));
    ASSERT_TRUE(
        RunUntilKilled(PatchStep::Restored, 2, [&] { GameManager::GetInstance().RecoverInterruptedPatches(); }));

    // The next patch start recovers first, then patches from the old version.
    EXPECT_EQ(GameManager::GetInstance().IsPatchDue(kGame, false), true);
    ExpectWholeVersion("after the version check");
    ASSERT_TRUE(PatchAndWait());
    EXPECT_EQ(GameDigests(), Digests(new_));
    EXPECT_EQ(InstalledVersion(), 3u);
}

TEST_F(PatchKillTest, BackupNoJournalNamesIsNeverRemoved)
{
    // A backup left by an earlier interrupted run without a journal may be the only good copy.
    InstallOldVersion();
    dir.Write(std::string("game/c.dat") + kPatchBackupSuffix, "the only good copy");
    const auto before = GameDigests();

    ASSERT_TRUE(PatchAndWait());

    EXPECT_EQ(GameDigests(), before);
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
    EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
}

}  // namespace
