// One operation at a time in a game folder: a patch, a repair, an uninstall and the recovery of an
// interrupted patch each take the folder's lock; while another process holds it (played here by a
// lock object of the test, which excludes the engine's own as a second process would) each is
// refused at once and changes nothing. A repair puts an interrupted patch right before it fetches,
// and ends one that no recovery can decide.
#include "support/PatchSandbox.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "engine/install/GameRestoreWorker.h"
#include "engine/install/GameUninstaller.h"
#include "engine/patch/PatchJournal.h"
#include "platform/FolderLock.h"
#include "support/RestoreList.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

class CountingRestoreView : public IGameRestoreView {
public:
    void AddProgress(std::uint64_t) override {}
    void SetTotalBytes(std::uint64_t) override {}
    void SetStatusText(const std::string&, const std::string&) override {}
    void ShowSuccess() override { ++successes; }
    void ShowFailure() override { ++failures; }
    std::atomic<int> successes{0}, failures{0};
};

class GameFolderLockTest : public PatchSandbox {
protected:
    void SetUp() override
    {
        PatchSandbox::SetUp();
        AddPatchGame();
        GameInfo game = GameInfoList::GetInstance().FindGame(kGame);
        for (GameModeInfo* mode : {&game.live, &game.stage}) {
            mode->restoreListUrl = svc.Url("/cdn/RestoreInfo.inf");
            mode->restoreUrl = svc.Url("/cdn/restore/");
        }
        PutCatalogGame(game);
        Cdn("RestoreInfo.inf", std::string(4, '\0'));  // a list of no files: nothing to repair
        dir.Write("game/a.bin", "old a");
        InstallGame(1);
        Cdn("patch/PatchVersion.txt", "2\n");
        WriteList(2, {PackedLine(2, "a.lz", "a.bin", "new a")});
    }

    fs::path PatchFolder() const { return GameFolder() / "Output/Patch/KE03"; }

    // The player's repair of the game, to its end.
    void Repair(CountingRestoreView& view)
    {
        const std::atomic<bool> stop{false};
        RestoreWorker(kGame, view, stop);
    }

    // What a patch from 1 to 2 killed in its copy phase leaves: a.bin replaced (its backup beside
    // it), new/n.bin added in a folder it made, and the journal.
    void LeaveAnInterruptedPatch()
    {
        dir.Write(std::string("game/a.bin") + kPatchBackupSuffix, "old a");
        dir.Write("game/a.bin", "new a");
        dir.Write("game/new/n.bin", "added");
        dir.Write("game/Output/Patch/KE03/PatchJournal.txt",
                  "KEPATCHJOURNAL 1 1 2\nR\ta.bin\nN\tnew/n.bin\nD\tnew\nEND\n");
    }
    void ExpectRolledBack()
    {
        EXPECT_EQ(GameFile("a.bin"), "old a");
        EXPECT_FALSE(fs::exists(GameFolder() / (std::string("a.bin") + kPatchBackupSuffix)));
        EXPECT_FALSE(fs::exists(GameFolder() / "new")) << "the folder the patch made";
        EXPECT_FALSE(fs::exists(PatchFolder() / kPatchJournalName));
        EXPECT_EQ(InstalledVersion(), 1u);
    }

    // A patch from 1 to 2 killed in its copy phase whose journal cannot be read: a.bin replaced
    // (its backup beside it) and the version document it fetched (`document`, none when empty).
    void LeaveAnUnreadableJournal(const std::string& document)
    {
        dir.Write(std::string("game/a.bin") + kPatchBackupSuffix, "old a");
        dir.Write("game/a.bin", "new a");
        dir.Write("game/Output/Patch/KE03/PatchJournal.txt", "garbage");
        if (!document.empty())
            dir.Write("game/Output/Patch/KE03/Info/PatchVersion.txt", document);
    }
    // The game's own files: GameTree without the repair's work folder.
    std::map<std::string, std::string> GameFiles() const
    {
        auto files = GameTree();
        std::erase_if(files, [](const auto& file) { return file.first.starts_with("TmpRestore/"); });
        return files;
    }
    // The service moves on to version 3, which replaces a.bin.
    void PublishVersion3()
    {
        Cdn("patch/PatchVersion.txt", "2\n3\n");
        WriteList(3, {PackedLine(3, "a3.lz", "a.bin", "a 3")});
    }
    // Names in the patch folder of journals set aside.
    std::size_t JournalsSetAside() const
    {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(PatchFolder()))
            n += e.path().filename().string().starts_with(std::string(kPatchJournalName) + ".corrupt-") ? 1 : 0;
        return n;
    }

    // A folder "deep" in the game folder whose tree runs past the longest path, with a backup
    // `backupName` at its bottom: a walk by path names errs there, also for root. Removed again at
    // the end of the test.
    void PlantTreePastThePathLimit(const std::string& backupName)
    {
        const fs::path deep = GameFolder() / "deep";
        fs::create_directories(deep);
        int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string level(200, 'd');
        for (int i = 0; i < 30 && fd >= 0; ++i) {  // 6000 bytes of path: past PATH_MAX
            ::mkdirat(fd, level.c_str(), 0755);
            const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        ASSERT_GE(fd, 0);
        ::close(::openat(fd, backupName.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        ::close(fd);
        deepTree_ = deep;
    }
    void TearDown() override
    {
        // A tree that deep is beyond the removal by path names.
        if (!deepTree_.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + deepTree_.string() + "'").c_str()), 0);
        }
        PatchSandbox::TearDown();
    }

    platform::FolderLock otherProcess{GameFolder()};

private:
    fs::path deepTree_;
};

TEST_F(GameFolderLockTest, APatchIsRefusedAtOnceWhileAnotherOperationHoldsTheFolder)
{
    dir.Write("game/Output/Patch/KE03/Download/a.lz", "the other patch's download");
    ASSERT_TRUE(otherProcess.TryAcquire()) << otherProcess.Error();

    EXPECT_FALSE(PatchAndWait());
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_AlreadyRun"});
    EXPECT_EQ(GameFile("a.bin"), "old a");
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_EQ(TempDir::Read(PatchFolder() / "Download/a.lz"), "the other patch's download") << "its folder emptied";
    EXPECT_TRUE(svc.Requests("/cdn/patch/PatchVersion.txt").empty());
    EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));

    otherProcess.Release();
    ASSERT_TRUE(PatchAndWait());
    EXPECT_EQ(GameFile("a.bin"), "new a");
    EXPECT_EQ(InstalledVersion(), 2u);
}

TEST_F(GameFolderLockTest, ThePatchTaskHoldsTheFolderUntilItIsRemoved)
{
    GameManager& manager = GameManager::GetInstance();
    ASSERT_TRUE(manager.CheckPatchVersion(kGame, false, true));
    EXPECT_FALSE(otherProcess.TryAcquire()) << "a second process got in beside the patch";
    // The same game's task in this process is the running patch: no box, its folder untouched.
    dir.Write("game/Output/Patch/KE03/Download/a.lz", "in use");
    EXPECT_FALSE(manager.CheckPatchVersion(kGame, false, true));
    EXPECT_TRUE(fs::exists(PatchFolder() / "Download/a.lz"));
    EXPECT_TRUE(box->Messages().empty());

    const PatchTask copy = manager.GetPatchTask(kGame);  // a copy must not keep the lock
    manager.RemovePatchTask(kGame);
    EXPECT_TRUE(otherProcess.TryAcquire());
}

TEST_F(GameFolderLockTest, RepairUninstallAndRecoveryLeaveAHeldFolderAlone)
{
    LeaveAnInterruptedPatch();
    const auto before = GameTree();
    ASSERT_TRUE(otherProcess.TryAcquire()) << otherProcess.Error();

    GameManager::GetInstance().RecoverInterruptedPatches();
    EXPECT_EQ(GameTree(), before);
    EXPECT_TRUE(fs::exists(PatchFolder() / kPatchJournalName)) << "the running operation's journal";

    CountingRestoreView restore;
    Repair(restore);
    EXPECT_EQ(restore.failures.load(), 1);
    EXPECT_EQ(restore.successes.load(), 0);
    EXPECT_TRUE(svc.Requests("/cdn/RestoreInfo.inf").empty());

    const std::atomic<bool> stop{false};
    EXPECT_EQ(UninstallGame(kGame, stop), UninstallOutcome::Busy);
    EXPECT_TRUE(fs::exists(PatchFolder() / kPatchJournalName)) << "the uninstall deleted Output";
    EXPECT_EQ(GameTree(), before);
    EXPECT_EQ(box->Messages(), (std::vector<std::string>{"TXT_AlreadyRun", "TXT_AlreadyRun"}));

    otherProcess.Release();
    GameManager::GetInstance().RecoverInterruptedPatches();
    ExpectRolledBack();
}

// The restore set is version 2's files, the version the service's document names.
TEST_F(GameFolderLockTest, ARepairPutsAnInterruptedPatchRightFirst)
{
    LeaveAnInterruptedPatch();
    Cdn("RestoreInfo.inf", MakeList({{"a.bin", "new a"}}));
    Cdn("restore/a.bin", "new a");
    CountingRestoreView restore;
    Repair(restore);
    EXPECT_EQ(restore.successes.load(), 1);
    // Rolled back first: the added file, the folder made for it, the backup and the journal are
    // gone (the journal removed, not set aside as a repair ends an undecidable patch).
    EXPECT_EQ(GameFiles(), (std::map<std::string, std::string>{{"a.bin", "new a"}}));
    EXPECT_FALSE(fs::exists(PatchFolder() / kPatchJournalName));
    EXPECT_EQ(JournalsSetAside(), 0u);
    EXPECT_EQ(InstalledVersion(), 2u);
    EXPECT_TRUE(otherProcess.TryAcquire()) << "the repair kept the folder locked";
}

TEST_F(GameFolderLockTest, ARollbackKeepsAFolderThePatchMadeWhenThePlayerFilledIt)
{
    LeaveAnInterruptedPatch();
    dir.Write("game/new/mine.txt", "the player's");
    GameManager::GetInstance().RecoverInterruptedPatches();
    EXPECT_EQ(GameTree(), (std::map<std::string, std::string>{{"a.bin", "old a"}, {"new/mine.txt", "the player's"}}));
    EXPECT_FALSE(fs::exists(PatchFolder() / kPatchJournalName));
}

TEST_F(GameFolderLockTest, AWorkFolderThatIsALinkIsRefused)
{
    for (const char* linked : {"Output", "Output/Patch", "Output/Patch/KE03", "Output/Patch/KE03/Info"}) {
        SCOPED_TRACE(linked);
        fs::remove_all(GameFolder() / "Output");
        fs::remove_all(dir / "elsewhere");
        dir.Write("elsewhere/keep.txt", "not the game's");
        fs::create_directories((GameFolder() / linked).parent_path());
        fs::create_directory_symlink(dir / "elsewhere", GameFolder() / linked);
        box->Clear();

        EXPECT_FALSE(GameManager::GetInstance().IsPatchDue(kGame, false));
        EXPECT_FALSE(PatchAndWait());
        EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
        EXPECT_EQ(GameFile("a.bin"), "old a");
        std::vector<std::string> there;
        for (const auto& e : fs::recursive_directory_iterator(dir / "elsewhere"))
            there.push_back(fs::relative(e.path(), dir / "elsewhere").generic_string());
        EXPECT_EQ(there, std::vector<std::string>{"keep.txt"}) << "written or emptied through the link";
    }
}

// Beside an unreadable journal the highest version the stored version document names decides,
// master versions included whether or not the client is on the white-IP list now: a master-only
// patch from 1 to 2 broken off in its copy phase is put back, also without the white-IP match.
TEST_F(GameFolderLockTest, AnUnreadableJournalIsJudgedByTheHighestVersionTheDocumentNames)
{
    const struct {
        const char* name;
        bool whiteIp;
        std::int32_t version;  // VERSION at the recovery
        const char* a;         // a.bin afterwards
    } cases[] = {
        {"copy broken off, no white-IP match now", false, 1, "old a"},
        {"version written, no white-IP match now", false, 2, "new a"},
        {"copy broken off, white-IP client", true, 1, "old a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(GameFolder() / "Output");
        LeaveAnUnreadableJournal("1\n[masteropen]\n2\n[versionend]\n");
        InstallGame(c.version);
        if (c.whiteIp)
            MakeWhiteIp();
        ASSERT_EQ(LauncherContext::GetInstance().IsWhiteIp(), c.whiteIp);

        GameManager::GetInstance().RecoverInterruptedPatches();
        EXPECT_EQ(GameFile("a.bin"), c.a);
        EXPECT_FALSE(fs::exists(GameFolder() / (std::string("a.bin") + kPatchBackupSuffix)));
        EXPECT_EQ(JournalsSetAside(), 1u);
        EXPECT_EQ(InstalledVersion(), static_cast<std::uint32_t>(c.version));
    }
}

// A search for backups that errs in the game folder (here on a backup nested past the longest
// path) may have missed some: the recovery decides nothing, moves nothing and keeps the journal.
TEST_F(GameFolderLockTest, ABackupSearchThatErrsDecidesNothing)
{
    LeaveAnUnreadableJournal("2\n");
    PlantTreePastThePathLimit(std::string("b.bin") + kPatchBackupSuffix);

    EXPECT_EQ(GameManager::GetInstance().RecoverInterruptedPatch(kGame), PatchRecovery::Failed);
    EXPECT_EQ(GameFile("a.bin"), "new a");
    EXPECT_EQ(TempDir::Read(GameFolder() / (std::string("a.bin") + kPatchBackupSuffix)), "old a");
    EXPECT_TRUE(fs::exists(PatchFolder() / kPatchJournalName));
    EXPECT_EQ(JournalsSetAside(), 0u);
}

// Backups left beside an unreadable journal with no version document to judge them: the patch
// says to repair, and the repair brings every file to the service's version, drops the backups and
// sets the journal aside, after which the patch runs again.
TEST_F(GameFolderLockTest, RepairIsTheWayOutOfAStateNoPatchCanDecide)
{
    LeaveAnUnreadableJournal("");
    dir.Write("game/a.bin", "half a");
    Cdn("RestoreInfo.inf", MakeList({{"a.bin", "new a"}}));
    Cdn("restore/a.bin", "new a");

    EXPECT_FALSE(PatchAndWait());
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_Repair"});
    EXPECT_TRUE(fs::exists(PatchFolder() / kPatchJournalName));

    CountingRestoreView restore;
    Repair(restore);
    EXPECT_EQ(restore.successes.load(), 1);
    EXPECT_EQ(restore.failures.load(), 0);
    EXPECT_EQ(GameFile("a.bin"), "new a");
    EXPECT_FALSE(fs::exists(GameFolder() / (std::string("a.bin") + kPatchBackupSuffix)));
    EXPECT_FALSE(fs::exists(PatchFolder() / kPatchJournalName));
    EXPECT_EQ(JournalsSetAside(), 1u);

    EXPECT_EQ(InstalledVersion(), 2u) << "the version of the files the repair placed";

    PublishVersion3();
    box->Clear();
    ASSERT_TRUE(PatchAndWait());
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_EQ(GameFile("a.bin"), "a 3");
    EXPECT_EQ(InstalledVersion(), 3u);
}

// A patch killed between the rename to the backup and the copy, beside a journal that cannot be
// read: b.bin is there only as its backup. The repair, whose list does not name b.bin, ends the
// patch and puts b.bin back instead of removing its only copy.
TEST_F(GameFolderLockTest, ARepairPutsBackABackupThatIsTheOnlyCopyOfItsFile)
{
    LeaveAnUnreadableJournal("");
    dir.Write(std::string("game/b.bin") + kPatchBackupSuffix, "old b");
    Cdn("RestoreInfo.inf", MakeList({{"a.bin", "new a"}}));
    Cdn("restore/a.bin", "new a");

    CountingRestoreView restore;
    Repair(restore);
    EXPECT_EQ(restore.successes.load(), 1);
    EXPECT_EQ(GameFiles(), (std::map<std::string, std::string>{{"a.bin", "new a"}, {"b.bin", "old b"}}));
    EXPECT_EQ(JournalsSetAside(), 1u);
}

// A folder of the game that no walk can read (here a tree past the longest path, a backup at its
// bottom): the recovery decides nothing and the patch asks for a repair; the repair ends the
// interrupted patch without that folder, naming it in the log, and the next patch runs.
TEST_F(GameFolderLockTest, ARepairEndsAnInterruptedPatchPastAFolderItCannotRead)
{
    LeaveAnUnreadableJournal("");
    PlantTreePastThePathLimit(std::string("b.bin") + kPatchBackupSuffix);
    Cdn("RestoreInfo.inf", MakeList({{"a.bin", "new a"}}));
    Cdn("restore/a.bin", "new a");
    EXPECT_FALSE(PatchAndWait());
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_Repair"});

    ASSERT_TRUE(StartLogging(dir / "log", "KeLauncher", LocalTimeNow, std::chrono::milliseconds(0)));
    struct StopLogAtEnd {
        ~StopLogAtEnd() { StopDiagnostics(); }
    } stopLog;
    CountingRestoreView restore;
    Repair(restore);
    StopDiagnostics();
    EXPECT_EQ(restore.successes.load(), 1);
    EXPECT_EQ(restore.failures.load(), 0);
    EXPECT_EQ(GameFile("a.bin"), "new a");
    EXPECT_FALSE(fs::exists(GameFolder() / (std::string("a.bin") + kPatchBackupSuffix)));
    EXPECT_FALSE(fs::exists(PatchFolder() / kPatchJournalName));
    EXPECT_EQ(JournalsSetAside(), 1u);
    std::string log;
    for (const auto& entry : fs::directory_iterator(dir / "log"))
        log += TempDir::Read(entry.path());
    EXPECT_NE(log.find("without looking through '" + (GameFolder() / "deep/").string()), std::string::npos) << log;

    PublishVersion3();
    box->Clear();
    ASSERT_TRUE(PatchAndWait());
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_EQ(GameFile("a.bin"), "a 3");
    EXPECT_EQ(InstalledVersion(), 3u);
}

}  // namespace
