// The patch worker against a CDN folder on the loopback service, with LZMA, BSDIFF40 and VCDIFF
// fixtures made by xz, bsdiff and xdelta3.
#include "support/PatchSandbox.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/MD5.h"
#include "engine/patch/PatchWorker.h"
#include "net/NetworkWeb.h"
#include "support/CodecFixtures.h"
#include "support/LoopbackFaults.h"
#include "support/SmallDisk.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>

namespace {

using codec_test::MixedBytes;

class PatchWorkerTest : public PatchSandbox {
protected:
    void SetUp() override
    {
        PatchSandbox::SetUp();
        AddPatchGame();
    }
    bool HasBackup() const
    {
        for (const auto& [name, bytes] : GameTree())
            if (name.find(".bak") != std::string::npos)
                return true;
        return false;
    }
    // A case of a table starts over: the game folder holds only `files` (name below the game folder,
    // content), installed at version 1 with no box shown yet, and the service offers version 2.
    void FreshGameDueVersion2(std::initializer_list<std::pair<std::string, std::string>> files)
    {
        std::filesystem::remove_all(GameFolder());
        for (const auto& [name, bytes] : files)
            dir.Write("game/" + name, bytes);
        InstallGame(1);
        box->Clear();
        Cdn("patch/PatchVersion.txt", "2\n");
    }
    // Runs the patch (bounded: a download that would never end fails the test) and checks that it
    // failed with the failure box, leaving the game files and version 1 as they were; the last
    // webhook report holds `reported`.
    void PatchFailsChangingNothing(const std::string& reported)
    {
        const auto before = GameTree();
        bool started = false;
        ASSERT_TRUE(RunBounded([&] { started = PatchAndWait(); }, NetworkWeb::AbortRequests, "the patch"));
        ASSERT_TRUE(started);
        EXPECT_EQ(GameTree(), before);
        EXPECT_EQ(InstalledVersion(), 1u);
        EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
        const auto reports = Reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_NE(reports.back().find(reported), std::string::npos) << reports.back();
    }
    // Version 1 of one.bin and two.bin installed; version 2 replaces both, and the CDN answers
    // two.bin's patch file with `fault`.
    void TwoFilePatchWhoseSecondFileFails(LoopbackService::FaultKind fault)
    {
        dir.Write("game/one.bin", "one");
        dir.Write("game/two.bin", "two");
        InstallGame(1);
        Cdn("patch/PatchVersion.txt", "2\n");
        WriteList(2, {PackedLine(2, "one.lz", "one.bin", "ONE"), PackedLine(2, "two.lz", "two.bin", "TWO")});
        svc.Fault("/cdn/patch/2/two.lz", fault);
    }
};

TEST_F(PatchWorkerTest, PatchesTwoVersionsWithEveryFileKind)
{
    const std::string a0 = MixedBytes(1, 60000), a1 = MixedBytes(2, 61000),
                      a2 = a1.substr(0, 30000) + MixedBytes(3, 40000);
    const std::string b0 = MixedBytes(4, 20000), b1 = b0 + "tail";
    const std::string whole = MixedBytes(5, 5000), added = "new file\n";
    dir.Write("game/data/a.pak", a0);
    dir.Write("game/b.dat", b0);
    dir.Write("game/whole.bin", "old whole");
    dir.Write("game/keep.txt", "untouched");
    InstallGame(1);
    LauncherContext::GetInstance().SetUserId("player-1");
    DrainQueue();
    Cdn("patch/PatchVersion.txt", "[useropen]\r\n2\r\n3\r\n");
    WriteList(2, {PackedLine(2, "whole.bin.lz", "whole.bin", "version 2 whole"),
                  PackedLine(2, "a.pak.diff.lz", "data/a.pak.diff", BsDiff(a0, a1))});
    WriteList(3, {PackedLine(3, "whole.bin.lz", "whole.bin", whole),
                  PackedLine(3, "a.pak.diff2.lz", "data/a.pak.diff2", Xdelta(a1, a2)),
                  PackedLine(3, "b.dat.diff2.lz", "b.dat.diff2", Xdelta(b0, b1)),
                  PackedLine(3, "added.txt.lz", "sub/dir/added.txt", added)});

    ASSERT_TRUE(PatchAndWait());

    const std::map<std::string, std::string> expected = {{"data/a.pak", a2},
                                                         {"b.dat", b1},
                                                         {"whole.bin", whole},
                                                         {"sub/dir/added.txt", added},
                                                         {"keep.txt", "untouched"}};
    EXPECT_EQ(GameTree(), expected);
    EXPECT_EQ(InstalledVersion(), 3u);
    EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_EQ(page->Scripts(), (std::vector<std::string>{"kEsuGameButtonChange('KE03','Patch')",
                                                         "kEsuGameButtonChange('KE03','Patching')",
                                                         "kEsuGameButtonChange('KE03','Execute')"}));
    // The older whole file of version 2 is not downloaded: the newer line replaced it.
    EXPECT_TRUE(svc.Requests("/cdn/patch/2/whole.bin.lz").empty());
    const auto watched = DrainQueue();
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_NE(watched[0].url.find("/patch"), std::string::npos) << watched[0].url;
}

TEST_F(PatchWorkerTest, TileCallsFollowThePhasesInOrder)
{
    dir.Write("game/b.dat", "bbbb");
    InstallGame(4);
    Cdn("patch/PatchVersion.txt", "5\n");
    const std::string diff = PackedLine(5, "b.diff.lz", "b.dat.diff", BsDiff("bbbb", "bbbbcc"));
    const std::string whole = PackedLine(5, "w.lz", "w.txt", "w");
    WriteList(5, {whole, diff});
    ASSERT_TRUE(PatchAndWait());

    const auto sizeOf = [](const std::string& line) {
        const auto a = line.find('\t', line.find('\t') + 1) + 1;
        return std::stoull(line.substr(a, line.find('\t', a) - a));
    };
    const std::string total = std::to_string(sizeOf(whole) + sizeOf(diff));
    EXPECT_EQ(view->Calls(),
              (std::vector<std::string>{"AddGame 3", "BeginGameProgress 0 1", "BeginGameProgress " + total + " 1",
                                        "Merging", "Progress 0/2", "Progress 1/2", "Progress 2/2", "FileCopying",
                                        "Progress 0/2", "Progress 1/2", "Progress 2/2", "Ready", "LayoutTiles"}));
    EXPECT_EQ(view->downloaded.load(), std::stoull(total));
    EXPECT_EQ(GameFile("b.dat"), "bbbbcc");
}

TEST_F(PatchWorkerTest, ReplacedFilesKeepTheirPermissions)
{
    namespace fs = std::filesystem;
    dir.Write("game/Game", "#!/bin/sh\necho 1\n");
    dir.Write("game/data.txt", "data 1");
    fs::permissions(GameFolder() / "Game", fs::perms::owner_all);
    fs::permissions(GameFolder() / "data.txt", fs::perms::owner_read | fs::perms::owner_write);
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {PackedLine(2, "Game.lz", "Game", "#!/bin/sh\necho 2\n"),
                  PackedLine(2, "data.diff.lz", "data.txt.diff", BsDiff("data 1", "data 2")),
                  PackedLine(2, "new.lz", "new.txt", "new")});
    ASSERT_TRUE(PatchAndWait());
    EXPECT_EQ(GameFile("Game"), "#!/bin/sh\necho 2\n");
    EXPECT_EQ(fs::status(GameFolder() / "Game").permissions(), fs::perms::owner_all)
        << "the game program stays executable";
    EXPECT_EQ(fs::status(GameFolder() / "data.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(GameFile("new.txt"), "new");
}

// Lists may write their folders with doubled backslashes: each run of them is one separator.
TEST_F(PatchWorkerTest, DoubledBackslashesInListPathsNameTheSameFiles)
{
    const std::string a0 = MixedBytes(11, 3000), a1 = a0 + "patched";
    dir.Write("game/data/a.pak", a0);
    dir.Write("game/sub/dir/b.bin", "old b");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2,
              {PackedLine(2, "a.pak.diff.lz", "data\\\\a.pak.diff", BsDiff(a0, a1)),
               PackedLine(2, "b.lz", "sub\\\\dir\\b.bin", "new b"), PackedLine(2, "c.lz", "new\\\\\\c.bin", "new c")});

    ASSERT_TRUE(PatchAndWait());

    EXPECT_EQ(GameTree(), (std::map<std::string, std::string>{
                              {"data/a.pak", a1}, {"sub/dir/b.bin", "new b"}, {"new/c.bin", "new c"}}));
    EXPECT_EQ(InstalledVersion(), 2u);
    EXPECT_TRUE(box->Messages().empty());
}

TEST_F(PatchWorkerTest, FailingDeltaTakesTheWholeFileAndSkipsTheChainsLaterDeltas)
{
    const std::string full = MixedBytes(7, 9000);
    dir.Write("game/data/a.pak", "current");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n3\n");
    WriteList(2, {PackedLine(2, "a.diff.lz", "data/a.pak.diff", MixedBytes(8, 500))});  // not a BSDIFF40 patch
    WriteList(3, {PackedLine(3, "a.diff2.lz", "data/a.pak.diff2", Xdelta("current", "would corrupt"))});
    Cdn("full/data/a.pak", full);

    ASSERT_TRUE(PatchAndWait());

    EXPECT_EQ(GameFile("data/a.pak"), full);
    EXPECT_EQ(InstalledVersion(), 3u);
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_FALSE(HasBackup());
}

TEST_F(PatchWorkerTest, FailedFallbackLeavesTheGameAndVersionAlone)
{
    dir.Write("game/data/a.pak", "current");
    dir.Write("game/whole.bin", "old");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {PackedLine(2, "whole.lz", "whole.bin", "new"),
                  PackedLine(2, "a.diff.lz", "data/a.pak.diff", MixedBytes(8, 500))});
    // No "full/data/a.pak" on the CDN: the fallback download fails.
    const auto before = GameTree();

    ASSERT_TRUE(PatchAndWait());

    EXPECT_EQ(GameTree(), before);
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
    const auto calls = view->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const std::string& c) {
                               return c.rfind("Error a.diff.lz | ", 0) == 0 &&
                                      c.find("=> Diff Merger Error") != std::string::npos;
                           }),
              calls.end());
    EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
    EXPECT_EQ(page->Scripts().back(), "kEsuGameButtonChange('KE03','Patching')");
}

TEST_F(PatchWorkerTest, FailedDownloadMidPatchChangesNothing)
{
    TwoFilePatchWhoseSecondFileFails(LoopbackService::FaultKind::NotFound);
    const auto before = GameTree();

    ASSERT_TRUE(PatchAndWait());

    EXPECT_EQ(GameTree(), before);
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
    EXPECT_FALSE(Reports().empty());  // the context reported the failed download
}

// A patch file served past its listed size (here without end) fails the patch at that size:
// nothing changes and no download file is left growing.
TEST_F(PatchWorkerTest, FileServedPastItsListedSizeFailsThePatch)
{
    TwoFilePatchWhoseSecondFileFails(LoopbackService::FaultKind::Endless);
    PatchFailsChangingNothing("larger than the");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(GameFolder() / "Output"))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_F(PatchWorkerTest, CopyFailureRestoresEveryReplacedFile)
{
    dir.Write("game/a.bin", "old a");
    dir.Write("game/b.bin", "old b");
    dir.Write("game/z", "a file where the patch needs a folder");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {PackedLine(2, "a.lz", "a.bin", "new a"), PackedLine(2, "b.lz", "b.bin", "new b"),
                  PackedLine(2, "n.lz", "new.bin", "added"), PackedLine(2, "y.lz", "z/y.bin", "blocked")});
    const auto before = GameTree();

    ASSERT_TRUE(PatchAndWait());

    EXPECT_EQ(GameTree(), before);  // replaced files back, the added file gone, no backups left
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
}

TEST_F(PatchWorkerTest, CopyFailureRemovesTheFoldersThePatchMadeAndOnlyThose)
{
    namespace fs = std::filesystem;
    dir.Write("game/data/world.pak", "world");
    fs::create_directories(GameFolder() / "empty");
    dir.Write("game/z", "a file where the patch needs a folder");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    // Copied in key order: the three new files, then the one that fails.
    WriteList(2, {PackedLine(2, "m.lz", "data/maps/harbor.map", "map"), PackedLine(2, "e.lz", "empty/e.bin", "e"),
                  PackedLine(2, "n.lz", "new/deep/n.bin", "n"), PackedLine(2, "y.lz", "z/y.bin", "blocked")});
    const auto before = GameTree();

    ASSERT_TRUE(PatchAndWait());

    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
    EXPECT_EQ(GameTree(), before);
    std::vector<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(GameFolder()))
        if (e.is_directory() && e.path().filename() != "Output" &&
            e.path().string().find("/Output/") == std::string::npos)
            folders.push_back(fs::relative(e.path(), GameFolder()).generic_string());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"data", "empty"}));
}

TEST_F(PatchWorkerTest, ReplacedFilesKeepTheirModeAndANewProgramIsExecutable)
{
    AddPatchGame(kGame, true, 0, "GameMain");
    struct Case {
        const char* path;
        int installedMode;  // -1: the patch adds the file
        const char* kind;   // "whole", "bsdiff" or "vcdiff"
        const char* expected;
    };
    const Case cases[] =
        {
            {"whole.bin", 0755, "whole", "755"},  {"bs.bin", 0755, "bsdiff", "755"},
            {"vc.bin", 0755, "vcdiff", "755"},    {"private.cfg", 0600, "vcdiff", "600"},
            {"bin/gamemain", -1, "whole", "755"},  // the catalog's executable, in any folder, any case
            {"readme.txt", -1, "whole", "644"},
        };
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        const std::string before = MixedBytes(20, 3000) + c.path, after = before + " patched";
        const std::string name = std::string(c.path) + ".lz";
        if (c.installedMode >= 0) {
            std::filesystem::permissions(dir.Write("game/" + std::string(c.path), before),
                                         std::filesystem::perms(c.installedMode));
        }
        if (std::string(c.kind) == "whole")
            lines.push_back(PackedLine(2, name, c.path, after));
        else if (std::string(c.kind) == "bsdiff")
            lines.push_back(PackedLine(2, name, std::string(c.path) + ".diff", BsDiff(before, after)));
        else
            lines.push_back(PackedLine(2, name, std::string(c.path) + ".diff2", Xdelta(before, after)));
    }
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, lines);

    ASSERT_TRUE(PatchAndWait());

    ASSERT_EQ(InstalledVersion(), 2u);
    for (const Case& c : cases) {
        EXPECT_EQ(GameFile(c.path).substr(0, 3000), MixedBytes(20, 3000)) << c.path;
        EXPECT_EQ(TempDir::OctalMode(GameFolder() / c.path), c.expected) << c.path << " (" << c.kind << ")";
    }
}

TEST_F(PatchWorkerTest, AfterACopyFailureTheTileIsReadyAndARetryPatches)
{
    dir.Write("game/a.bin", "old a");
    dir.Write("game/z", "a file where the patch needs a folder");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {PackedLine(2, "a.lz", "a.bin", "new a"), PackedLine(2, "y.lz", "z/y.bin", "y")});

    ASSERT_TRUE(PatchAndWait());
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
    EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
    EXPECT_EQ(view->Calls().back(), "Ready");

    std::filesystem::remove(GameFolder() / "z");
    ASSERT_TRUE(PatchAndWait()) << "the retry was refused";
    EXPECT_EQ(GameFile("a.bin"), "new a");
    EXPECT_EQ(GameFile("z/y.bin"), "y");
    EXPECT_EQ(InstalledVersion(), 2u);
}

TEST_F(PatchWorkerTest, CancelledDownloadEndsQuietly)
{
    dir.Write("game/one.bin", "one");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {PackedLine(2, "one.lz", "one.bin", MixedBytes(9, 200000))});
    Cdn("full/one.bin", "fallback");
    view->cancel = true;

    ASSERT_TRUE(PatchAndWait());

    EXPECT_EQ(GameFile("one.bin"), "one");
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_TRUE(box->Messages().empty());
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(svc.Requests("/cdn/full/one.bin").empty());
    EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
    for (const auto& c : view->Calls())
        EXPECT_EQ(c.rfind("Error", 0), std::string::npos) << c;
}

TEST_F(PatchWorkerTest, StopRightAfterStartLeavesEverythingAsItWas)
{
    dir.Write("game/one.bin", "one");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {PackedLine(2, "one.lz", "one.bin", "ONE")});

    ASSERT_TRUE(GameManager::GetInstance().StartPatchIfDue(kGame));
    GameManager::GetInstance().StopPatchWorkers();

    EXPECT_EQ(GameFile("one.bin"), "one");
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_TRUE(box->Messages().empty());
}

TEST_F(PatchWorkerTest, ListWithoutFilesStillStampsTheVersion)
{
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {});
    ASSERT_TRUE(PatchAndWait());
    EXPECT_EQ(InstalledVersion(), 2u);
    EXPECT_EQ(page->Scripts().back(), "kEsuGameButtonChange('KE03','Execute')");
}

TEST_F(PatchWorkerTest, DeltasOfSameNamedTargetsInTwoFoldersStayApart)
{
    dir.Write("game/x/f.dat", "xxxx");
    dir.Write("game/y/f.dat", "yyyy");
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {PackedLine(2, "xf.lz", "x/f.dat.diff", BsDiff("xxxx", "xxxx-new")),
                  PackedLine(2, "yf.lz", "y/f.dat.diff", BsDiff("yyyy", "yyyy-new"))});
    ASSERT_TRUE(PatchAndWait());
    EXPECT_EQ(GameFile("x/f.dat"), "xxxx-new");
    EXPECT_EQ(GameFile("y/f.dat"), "yyyy-new");
}

TEST_F(PatchWorkerTest, WholeFileReplacesOlderDeltasAndNewerDeltasApplyOnIt)
{
    const std::string v3 = MixedBytes(10, 3000), v4 = MixedBytes(11, 3000), v5 = MixedBytes(12, 3000);
    const std::string v6 = v5 + MixedBytes(13, 100);
    for (const bool blockLaterCopy : {false, true}) {
        SCOPED_TRACE(blockLaterCopy ? "a later copy fails" : "all copies succeed");
        std::filesystem::remove_all(GameFolder());
        dir.Write("game/a.pak", v3);
        if (blockLaterCopy)
            dir.Write("game/zz", "a file where the patch needs a folder");
        InstallGame(3);
        Cdn("patch/PatchVersion.txt", "4\n5\n6\n");
        WriteList(4, {PackedLine(4, "a4.lz", "a.pak.diff", BsDiff(v3, v4))});
        std::vector<std::string> five = {PackedLine(5, "a.lz", "a.pak", v5),
                                         PackedLine(5, "a5.lz", "a.pak.diff", BsDiff(v4, v5))};
        if (blockLaterCopy) {
            // Its chain sorts after a.pak's, so its copy fails after a.pak was copied twice.
            five.push_back(PackedLine(5, "b.lz", "zz/b.bin.diff", "not a patch"));
            Cdn("full/zz/b.bin", "b");
        }
        WriteList(5, five);
        WriteList(6, {PackedLine(6, "a6.lz", "a.pak.diff2", Xdelta(v5, v6))});
        const auto before = GameTree();

        ASSERT_TRUE(PatchAndWait());

        if (blockLaterCopy) {
            EXPECT_EQ(GameTree(), before);  // the game's own a.pak is back, not an intermediate copy
            EXPECT_EQ(InstalledVersion(), 3u);
        } else {
            EXPECT_EQ(GameFile("a.pak"), v6);
            EXPECT_EQ(InstalledVersion(), 6u);
            EXPECT_FALSE(HasBackup());
        }
    }
}

TEST_F(PatchWorkerTest, WholeFilesSharingARemoteNameKeepTheirOwnContent)
{
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n3\n");
    WriteList(2, {PackedLine(2, "pack.lz", "first.bin", "first")});
    WriteList(3, {PackedLine(3, "pack.lz", "second.bin", "second")});
    ASSERT_TRUE(PatchAndWait());
    EXPECT_EQ(GameFile("first.bin"), "first");
    EXPECT_EQ(GameFile("second.bin"), "second");
}

// One file is one chain however the lists spell it. Version 4 lists data\new.pak, version 5 lists it
// again spelled otherwise: the game ends with version 5's bytes in its one file, whether both lines
// are whole files, BSDIFF deltas (which must run in version order), a whole file followed by a
// delta (the delta applies on it) or a delta followed by a whole file (which drops the delta).
TEST_F(PatchWorkerTest, OneFileIsOneChainHoweverTheListsSpellIt)
{
    const std::string v3 = MixedBytes(50, 6000), v4 = v3.substr(0, 4000) + MixedBytes(51, 2500),
                      v5 = v4.substr(1000) + MixedBytes(52, 1200);
    const char* const spellings[] = {"data\\\\new.pak", "data/new.pak", ".\\data\\new.pak", "DATA\\NEW.PAK"};
    const struct {
        const char* kind;
        bool wholeIn4, wholeIn5;
    } kinds[] = {{"whole files", true, true},
                 {"BSDIFF deltas", false, false},
                 {"a whole file, then a delta", true, false},
                 {"a delta, then a whole file", false, true}};
    for (const auto& kind : kinds) {
        for (const char* spelled : spellings) {
            SCOPED_TRACE(std::string(kind.kind) + ", version 5 spells " + spelled);
            std::filesystem::remove_all(GameFolder());
            dir.Write("game/data/new.pak", v3);
            dir.Write("game/keep.txt", "keep");
            InstallGame(3);
            box->Clear();
            Cdn("patch/PatchVersion.txt", "4\n5\n");
            WriteList(4, {kind.wholeIn4 ? PackedLine(4, "n4.lz", "data\\new.pak", v4)
                                        : PackedLine(4, "n4.lz", "data\\new.pak.diff", BsDiff(v3, v4))});
            WriteList(5, {kind.wholeIn5 ? PackedLine(5, "n5.lz", spelled, v5)
                                        : PackedLine(5, "n5.lz", std::string(spelled) + ".diff", BsDiff(v4, v5))});

            ASSERT_TRUE(PatchAndWait());

            EXPECT_TRUE(box->Messages().empty()) << box->Messages()[0];
            const auto tree = GameTree();
            EXPECT_EQ(tree.size(), 2u) << "a second file for one listed file";
            ASSERT_TRUE(tree.count("data/new.pak"));
            EXPECT_EQ(Md5HexOfString(tree.at("data/new.pak")), Md5HexOfString(v5));
            EXPECT_EQ(InstalledVersion(), 5u);
        }
    }
}

// Linux tells names apart by letter case; the lists do not. Where the game holds a listed file (or
// its folder) in another case, that one is patched and no second one is made; of two files that
// differ only in case, the one spelled exactly as listed, else the first in byte order.
TEST_F(PatchWorkerTest, AFileTheGameHoldsInAnotherLetterCaseIsTheOnePatched)
{
    const std::string old = MixedBytes(60, 5000), fresh = old.substr(0, 3000) + MixedBytes(61, 3000);
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> game;  // installed files
        const char* listed;
        bool delta;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"a delta", {{"Data/World.pak", old}}, "data\\world.pak", true, {{"Data/World.pak", fresh}}},
        {"a whole file", {{"Data/World.pak", old}}, "DATA/WORLD.PAK", false, {{"Data/World.pak", fresh}}},
        {"a new file in a folder of another case",
         {{"Data/World.pak", old}},
         "DATA\\new.bin",
         false,
         {{"Data/World.pak", old}, {"Data/new.bin", fresh}}},
        {"two case variants, one spelled as listed",
         {{"data/a.pak", old}, {"data/A.PAK", old}},
         "data/a.pak",
         true,
         {{"data/a.pak", fresh}, {"data/A.PAK", old}}},
        {"two case variants, neither spelled as listed",
         {{"data/a.pak", old}, {"data/A.PAK", old}},
         "data/A.pak",
         true,
         {{"data/a.pak", old}, {"data/A.PAK", fresh}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(GameFolder());
        for (const auto& [name, bytes] : c.game)
            dir.Write("game/" + name, bytes);
        InstallGame(1);
        box->Clear();
        Cdn("patch/PatchVersion.txt", "2\n");
        WriteList(2, {c.delta ? PackedLine(2, "f.lz", std::string(c.listed) + ".diff", BsDiff(old, fresh))
                              : PackedLine(2, "f.lz", c.listed, fresh)});

        ASSERT_TRUE(PatchAndWait());

        EXPECT_TRUE(box->Messages().empty()) << box->Messages()[0];
        EXPECT_EQ(GameTree(), c.expected);
        EXPECT_EQ(InstalledVersion(), 2u);
    }
}

// One disk rule for every file the patch writes from the network or a codec: it stops before the
// disk's free space falls below the reserve, whatever the game's install requirement (850 MB here,
// on a disk with 1 MiB of room left) or a list's size claims. Honest files that fit patch the
// game; a lying listed size fails before its download, a download or a codec output that runs
// past the room fails on reaching it, without a second attempt. Such failures show the disk-space
// text and leave the game as it was.
TEST_F(PatchWorkerTest, EveryFileThePatchWritesKeepsTheDiskReserve)
{
    constexpr std::uint64_t kRoom = 1u << 20;
    constexpr std::uint64_t kBomb = 32u << 20;
    std::vector<GameInfo> games = GameInfoList::GetInstance().GetGames();
    for (GameInfo& g : games)
        g.requiredDiskSpaceMb = 850;
    LoadCatalog(games);
    const std::string full = MixedBytes(30, 200000);
    Cdn("full/data/a.pak", full);
    Cdn("patch/2/one.lz", Lzma(full));
    Cdn("patch/2/big.lz", codec_test::RandomBytes(31, 2 * kRoom));
    const std::string zeroLzma = codec_test::ZeroLzmaFile(kBomb, dir / "work");
    ASSERT_FALSE(zeroLzma.empty());
    Cdn("patch/2/zero.lz", zeroLzma);
    const auto sized = [](const char* remote, const char* path, const std::string& size) {
        return std::string(remote) + "\t" + path + "\t" + size + "\t\t\t2";
    };

    const struct {
        const char* what;
        std::function<std::vector<std::string>()> lines;
        const char* target;  // "" = the patch fails for want of room
        const char* cdnPath;
        std::size_t requests;  // of cdnPath
    } cases[] = {
        {"whole-file fallback of a broken delta",
         [&] { return std::vector{PackedLine(2, "a.diff.lz", "data/a.pak.diff", MixedBytes(8, 500))}; }, "data/a.pak",
         "/cdn/full/data/a.pak", 1},
        {"size 0, the file fits", [&] { return std::vector{sized("one.lz", "one.bin", "0")}; }, "one.bin",
         "/cdn/patch/2/one.lz", 1},
        {"size not digits, the file fits", [&] { return std::vector{sized("one.lz", "one.bin", "12ab")}; }, "one.bin",
         "/cdn/patch/2/one.lz", 1},
        {"size 0, the file is larger than the room", [&] { return std::vector{sized("big.lz", "one.bin", "0")}; }, "",
         "/cdn/patch/2/big.lz", 1},
        {"a lying listed size", [&] { return std::vector{sized("one.lz", "one.bin", "999999999999")}; }, "",
         "/cdn/patch/2/one.lz", 0},
        {"an LZMA file that unpacks past the room",
         [&] { return std::vector{sized("zero.lz", "one.bin", std::to_string(zeroLzma.size()))}; }, "",
         "/cdn/patch/2/zero.lz", 1},
        {"a VCDIFF delta that expands past the room: the whole file instead",
         [&] {
             return std::vector{PackedLine(2, "a.diff2.lz", "data/a.pak.diff2", codec_test::ZeroVcdiffDelta(kBomb))};
         },
         "data/a.pak", "/cdn/full/data/a.pak", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshGameDueVersion2({{"one.bin", "one"}, {"data/a.pak", "current"}});
        svc.ClearRequests();
        WriteList(2, c.lines());
        const auto before = GameTree();
        SmallDisk disk(dir.path(), kRoom);

        ASSERT_TRUE(RunBounded([&] { ASSERT_TRUE(PatchAndWait()); }, NetworkWeb::AbortRequests, "the patch"));

        EXPECT_LE(disk.MostAdded(), kRoom) << "the disk fell below its reserve";
        EXPECT_EQ(svc.Requests(c.cdnPath).size(), c.requests);
        if (*c.target) {
            EXPECT_EQ(GameFile(c.target), full);
            EXPECT_EQ(InstalledVersion(), 2u);
            EXPECT_TRUE(box->Messages().empty());
            continue;
        }
        EXPECT_EQ(GameTree(), before);
        EXPECT_EQ(InstalledVersion(), 1u);
        ASSERT_EQ(box->Messages().size(), 1u);
        EXPECT_EQ(box->Messages()[0].rfind("TXT_Patch_Disk_Error ", 0), 0u) << box->Messages()[0];
        EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(GameFolder() / "Output"))
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

// The copies of a patch (the game's file into the baseline and work folders, the results into the
// game) keep the disk's reserve as downloads and codec output do. Refused for want of room at any
// of them, the patch shows the disk-space text and leaves the game as it was; the size it names is
// what the whole patch needs, so the same patch on a disk with that much free succeeds.
TEST_F(PatchWorkerTest, CopiesKeepTheReserveAndTheDiskTextNamesWhatThePatchNeeds)
{
    constexpr std::uint64_t kFile = 4u << 20;
    const std::string current = MixedBytes(41, kFile);
    std::string next = current;
    next.replace(kFile / 2, 9, "NEW BYTES");
    next += "appended";
    const std::string added(kFile, 'a');  // packs small: the download fits, the copies do not
    const std::string delta = Xdelta(current, next);
    const struct {
        const char* what;
        std::vector<std::string> lines;
        std::uint64_t room;  // free bytes above the reserve
        const char* target;
        const std::string& content;
    } cases[] = {
        {"a new whole file: its copy into the game",
         {PackedLine(2, "new.lz", "data/new.bin", added)},
         kFile + kFile / 2,
         "data/new.bin",
         added},
        {"a delta: the work copy of the game's file",
         {PackedLine(2, "a.diff2.lz", "data/a.pak.diff2", delta)},
         kFile + kFile / 2,
         "data/a.pak",
         next},
        {"a delta: the new target beside the work copy",
         {PackedLine(2, "a.diff2.lz", "data/a.pak.diff2", delta)},
         2 * kFile + kFile / 2,
         "data/a.pak",
         next},
        {"a whole file whose LZMA header declares no size: its unpacking",
         {PackedLine(2, "new.lz", "data/new.bin", added)},
         kFile / 2,
         "data/new.bin",
         added},
    };
    // The packer writes the end-mark form (size field all ones), as packers reading a stream do:
    // only decoding tells the unpacked size.
    ASSERT_EQ(Lzma(added).substr(5, 8), std::string(8, '\xff'));
    Cdn("full/data/a.pak", next);  // the whole-file fallback of the delta
    // The game's files by name with their size and digest (a failure then prints no megabytes).
    const auto digests = [&] {
        std::map<std::string, std::string> out;
        for (const auto& [name, bytes] : GameTree())
            out[name] = std::to_string(bytes.size()) + " " + Md5HexOfString(bytes);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshGameDueVersion2({{"data/a.pak", current}});
        WriteList(2, c.lines);
        const auto before = digests();
        std::uint64_t named = 0;
        {
            SmallDisk disk(dir.path(), c.room);
            ASSERT_TRUE(RunBounded([&] { ASSERT_TRUE(PatchAndWait()); }, NetworkWeb::AbortRequests, "the patch"));
            EXPECT_LE(disk.MostAdded(), c.room) << "the disk fell below its reserve";
            EXPECT_EQ(digests(), before);
            EXPECT_EQ(InstalledVersion(), 1u);
            EXPECT_FALSE(GameManager::GetInstance().HasPatchTask(kGame));
            ASSERT_EQ(box->Messages().size(), 1u);
            EXPECT_EQ(box->Messages()[0].rfind("TXT_Patch_Disk_Error ", 0), 0u) << box->Messages()[0];
            named = SizeNamedAtEnd(box->Messages()[0]);
            ASSERT_GT(named, platform::kDiskReserveBytes + c.room) << box->Messages()[0];
        }
        // The player frees what the text names: the same patch, from the failed one's leftovers,
        // succeeds.
        box->Clear();
        SmallDisk freed(dir.path(), named - platform::kDiskReserveBytes);
        ASSERT_TRUE(RunBounded([&] { ASSERT_TRUE(PatchAndWait()); }, NetworkWeb::AbortRequests, "the patch"));
        EXPECT_TRUE(box->Messages().empty()) << box->Messages()[0];
        EXPECT_EQ(Md5HexOfString(GameFile(c.target)), Md5HexOfString(c.content));
        EXPECT_EQ(InstalledVersion(), 2u);
    }
}

// A game whose data folder is another file system (a mount or a bind): a write refused there
// names that disk and what the patch needs on it, not the game folder's disk, which has room; the
// same for the game folder's disk (where the patch folder is) when it is the short one. Each disk
// is counted on its own, and freeing the named size on the named disk lets the retry succeed.
TEST_F(PatchWorkerTest, TheDiskTextNamesTheDiskOfTheRefusedWriteAndWhatItNeedsThere)
{
    constexpr std::uint64_t kFile = 4u << 20, kRoomy = 64u << 20;
    const std::string added(kFile, 'd');  // packs small: the download fits, the unpacked file does not
    const struct {
        const char* what;
        bool dataShort;  // else the game folder's disk is
    } cases[] = {
        {"the data folder's disk: the copy into the game", true},
        {"the game folder's disk: the unpacking in the patch folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshGameDueVersion2({{"data/a.pak", "a"}, {"one.bin", "one"}});
        WriteList(2, {PackedLine(2, "new.lz", "data/new.bin", added)});
        const std::filesystem::path outer = std::filesystem::absolute(dir.path()).lexically_normal();
        const std::filesystem::path data = std::filesystem::absolute(GameFolder() / "data").lexically_normal();
        const std::uint64_t shortRoom = kFile / 2;
        const auto before = GameTree();
        std::uint64_t named = 0;
        {
            SplitDisk disks(outer, c.dataShort ? kRoomy : shortRoom, data, c.dataShort ? shortRoom : kRoomy);
            ASSERT_TRUE(RunBounded([&] { ASSERT_TRUE(PatchAndWait()); }, NetworkWeb::AbortRequests, "the patch"));
            EXPECT_EQ(GameTree(), before);
            EXPECT_EQ(InstalledVersion(), 1u);
            ASSERT_EQ(box->Messages().size(), 1u);
            const std::string disk = (c.dataShort ? data : outer).string();
            EXPECT_EQ(box->Messages()[0].rfind("TXT_Patch_Disk_Error " + disk + " ", 0), 0u) << box->Messages()[0];
            named = SizeNamedAtEnd(box->Messages()[0]);
            ASSERT_GT(named, platform::kDiskReserveBytes + shortRoom) << box->Messages()[0];
        }
        // The player frees the named size on the named disk; the other disk keeps its room.
        box->Clear();
        const std::uint64_t freed = named - platform::kDiskReserveBytes;
        SplitDisk disks(outer, c.dataShort ? kRoomy : freed, data, c.dataShort ? freed : kRoomy);
        ASSERT_TRUE(RunBounded([&] { ASSERT_TRUE(PatchAndWait()); }, NetworkWeb::AbortRequests, "the patch"));
        EXPECT_TRUE(box->Messages().empty()) << box->Messages()[0];
        EXPECT_EQ(Md5HexOfString(GameFile("data/new.bin")), Md5HexOfString(added));
        EXPECT_EQ(InstalledVersion(), 2u);
    }
}

// The patch's documents are the first files it writes: the version document or a version list
// refused for want of room shows the disk-space text too (not a silent end or "try again later");
// with room the same patch runs.
TEST_F(PatchWorkerTest, ADocumentRefusedForRoomShowsTheDiskText)
{
    const struct {
        const char* what;
        std::uint64_t room;  // free bytes above the reserve
    } cases[] = {
        {"the version document", 0},
        {"the version list", 2},  // the version document's two bytes fit, the list does not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshGameDueVersion2({{"one.bin", "one"}});
        WriteList(2, {PackedLine(2, "one.lz", "one.bin", "ONE")});
        {
            SmallDisk full(dir.path(), c.room);
            EXPECT_FALSE(PatchAndWait());
            ASSERT_EQ(box->Messages().size(), 1u);
            EXPECT_EQ(box->Messages()[0].rfind("TXT_Patch_Disk_Error ", 0), 0u) << box->Messages()[0];
            EXPECT_GT(SizeNamedAtEnd(box->Messages()[0]), platform::kDiskReserveBytes);
            EXPECT_EQ(GameFile("one.bin"), "one");
            EXPECT_EQ(InstalledVersion(), 1u);
        }
        box->Clear();
        SmallDisk roomy(dir.path(), 1u << 20);
        EXPECT_TRUE(PatchAndWait());
        EXPECT_TRUE(box->Messages().empty());
        EXPECT_EQ(GameFile("one.bin"), "ONE");
        EXPECT_EQ(InstalledVersion(), 2u);
    }
}

// Every name a list line writes in the game is checked before any download, however spelled: a
// delta whose target (its path without ".diff" / ".diff2") is one of the engine's work folders
// fails the patch with its message. Nothing is fetched, and the game keeps its files, its work
// folders and VERSION, even with the whole-file fallback on the CDN. Without the hostile line the
// same list patches.
TEST_F(PatchWorkerTest, ADeltaTargetInAWorkFolderFailsThePatchBeforeAnyDownload)
{
    // Every regular file of the game folder, the patch's own folder aside.
    const auto wholeTree = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(GameFolder())) {
            const std::string rel = std::filesystem::relative(e.path(), GameFolder()).generic_string();
            if (e.is_regular_file() && !rel.starts_with("Output/Patch/"))
                out[rel] = TempDir::Read(e.path());
        }
        return out;
    };
    Cdn("full/TmpRestore", "hostile");
    Cdn("full/Output", "hostile");
    Cdn("patch/2/x.lzma", "not a packed delta: the fallback would be taken");
    for (const char* hostile : {"TmpRestore.diff", "Output.diff", "tmprestore.DIFF2", "OUTPUT.Diff",
                                ".\\TmpRestore.diff2", "./output.diff", ".//Output.diff2"}) {
        SCOPED_TRACE(hostile);
        FreshGameDueVersion2({{"one.bin", "one"},
                              {"TmpRestore/Info/RestoreInfo.inf", "the restore's list"},
                              {"Output/kept.txt", "the engine's own"}});
        svc.ClearRequests();
        const std::string honest = PackedLine(2, "one.lz", "one.bin", "ONE");
        WriteList(2, {honest, std::string("x.lzma\t") + hostile + "\t48\t\t\t2"});
        const auto before = wholeTree();

        EXPECT_FALSE(PatchAndWait());
        EXPECT_EQ(wholeTree(), before);
        EXPECT_TRUE(std::filesystem::is_directory(GameFolder() / "TmpRestore"));
        EXPECT_TRUE(std::filesystem::is_directory(GameFolder() / "Output"));
        EXPECT_EQ(InstalledVersion(), 1u);
        EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
        for (const char* path :
             {"/cdn/patch/2/one.lz", "/cdn/patch/2/x.lzma", "/cdn/full/TmpRestore", "/cdn/full/Output"})
            EXPECT_TRUE(svc.Requests(path).empty()) << path;

        box->Clear();
        WriteList(2, {honest});
        EXPECT_TRUE(PatchAndWait());
        EXPECT_TRUE(box->Messages().empty());
        EXPECT_EQ(GameFile("one.bin"), "ONE");
        EXPECT_EQ(InstalledVersion(), 2u);
        EXPECT_EQ(TempDir::Read(GameFolder() / "Output/kept.txt"), "the engine's own");
    }
}

// A list that names a file where the game has a folder (a whole file, or a delta's target through
// its whole-file fallback) fails the patch: the folder is never put under a backup name, and the
// game keeps every file and VERSION.
TEST_F(PatchWorkerTest, AFileNamedWhereTheGameHasAFolderFailsThePatch)
{
    Cdn("full/data", "a file for a folder");
    Cdn("patch/2/broken.lz", "not a packed delta: the fallback is taken");
    const struct {
        const char* what;
        std::function<std::vector<std::string>()> lines;
    } cases[] = {
        {"a whole file", [&] { return std::vector{PackedLine(2, "data.lz", "data", "a file for a folder")}; }},
        {"a delta's fallback", [&] { return std::vector{std::string("broken.lz\tdata.diff\t42\t\t\t2")}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshGameDueVersion2({{"one.bin", "one"}, {"data/level.pak", "level"}});
        auto lines = c.lines();
        lines.push_back(PackedLine(2, "one.lz", "one.bin", "ONE"));
        WriteList(2, lines);
        const auto before = GameTree();
        ASSERT_TRUE(PatchAndWait());
        EXPECT_EQ(GameTree(), before);
        EXPECT_TRUE(std::filesystem::is_directory(GameFolder() / "data"));
        EXPECT_EQ(InstalledVersion(), 1u);
        EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
    }
}

// Documents (the patch's version text and lists) end at their ten-minute deadline (shortened here
// for the test); the patch files, bound by their size, the disk and the low-speed rule, have no
// deadline: one that arrives slowly but steadily past the documents' deadline still patches.
TEST_F(PatchWorkerTest, OnlyDocumentsHaveADeadline)
{
    const struct {
        const char* what;
        const char* slowPath;
        std::size_t bytesPerSecond;  // the file takes several times the shortened deadline
        bool patched;
    } cases[] = {
        {"a listed file", "/cdn/patch/2/two.lz", 64 * 1024, true},
        {"the whole-file fallback", "/cdn/full/data/a.pak", 64 * 1024, true},
        {"the version's list", "/cdn/patch/2/2.lst", 100, false},
    };
    const std::string two = MixedBytes(31, 70000), whole = MixedBytes(32, 70000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshGameDueVersion2({{"two.bin", "two"}, {"data/a.pak", "current"}});
        WriteList(2, {PackedLine(2, "two.lz", "two.bin", two),
                      PackedLine(2, "a.diff.lz", "data/a.pak.diff", MixedBytes(8, 500))});
        Cdn("full/data/a.pak", whole);
        // Slow but steady: never below the low-speed rule.
        svc.Fault(c.slowPath, LoopbackService::FaultKind::Slow, TrickleAt(c.bytesPerSecond));
        ShortenDownloadDeadline(c.slowPath, std::chrono::milliseconds(300));
        if (c.patched) {
            ASSERT_TRUE(RunBounded([&] { ASSERT_TRUE(PatchAndWait()); }, NetworkWeb::AbortRequests, "the patch"));
            EXPECT_EQ(GameFile("two.bin"), two);
            EXPECT_EQ(GameFile("data/a.pak"), whole);
            EXPECT_EQ(InstalledVersion(), 2u);
            EXPECT_TRUE(box->Messages().empty());
        } else {
            // A list that does not arrive in time stops the patch before its worker starts.
            const auto before = GameTree();
            bool started = true;
            ASSERT_TRUE(RunBounded([&] { started = PatchAndWait(); }, NetworkWeb::AbortRequests, "the patch"));
            EXPECT_FALSE(started);
            EXPECT_EQ(GameTree(), before);
            EXPECT_EQ(InstalledVersion(), 1u);
            EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
            const auto reports = Reports();
            ASSERT_FALSE(reports.empty());
            EXPECT_NE(reports.back().find("did not end by its deadline"), std::string::npos) << reports.back();
        }
        svc.ClearFault(c.slowPath);
        ShortenDownloadDeadline("", std::chrono::milliseconds(0));
    }
    bool payload = false, document = false;
    for (const auto left : DownloadDeadlines()) {
        if (left == std::chrono::milliseconds::max()) {
            payload = true;
            continue;
        }
        document = true;
        EXPECT_GT(left, std::chrono::minutes(9)) << "each document was given ten minutes";
        EXPECT_LE(left, std::chrono::minutes(10));
    }
    EXPECT_TRUE(payload && document);
}

}  // namespace
