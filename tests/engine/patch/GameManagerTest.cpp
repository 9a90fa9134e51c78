// GameManager: the version document, the version lists and the task list, against the loopback CDN.
#include "support/PatchSandbox.h"

#include "core/LauncherContext.h"
#include "core/Utilities.h"
#include "net/NetworkWeb.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// Designated initializers leave the other members at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

class GameManagerTest : public PatchSandbox {
protected:
    void SetUp() override
    {
        PatchSandbox::SetUp();
        AddPatchGame();
    }
    GameManager& manager = GameManager::GetInstance();
};

struct VersionDocCase {
    std::string document;
    std::vector<std::int32_t> open;
    std::vector<std::int32_t> master;
    bool answer = true;  // the document tells the versions (else it is no version answer)
};

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST_F(GameManagerTest, VersionDocumentSections)
{
    const VersionDocCase cases[] = {
        {"[useropen]\n3\n5\n", {3, 5}, {}},
        {"3\r\n3\r\n 4 trailing\r\n+6\r\n", {3, 4, 6}, {}},
        {"2\n[versionend]\n9\n", {2}, {}},
        {"2\n[masteropen]\n7\n", {2}, {}},               // master versions need a white-IP client
        {"0\nnot a number\n99999999999\n5\n", {5}, {}},  // 0, text and numbers beyond 32 bits are skipped
        {"[UserOpen]\n4\n", {4}, {}},                    // markers are case-sensitive: the line is skipped
        {"[useropen]\n[versionend]\n9\n", {}, {}},       // a listed version, if not a current one
        {"", {}, {}, false},
        {"<html><body>Service Unavailable</body></html>\n", {}, {}, false},
        {"2\n" + std::string(2048, '7') + "\n5\n", {2}, {}},           // an over-long line ends the reading
        {"2\n" + std::string(2047, '7') + "\n5\n", {2, 5}, {}},        // (2047 characters are still a line)
        {std::string(2048, '7') + "\n5\n", {}, {}, false},             // ... before any version: no answer
        {"2\n" + Repeat("\xed\x95\x9c", 2000) + "\n5\n", {2, 5}, {}},  // characters count, not UTF-8 bytes
        {std::string(3 << 20, '8'), {}, {}, false},                    // one line without end
    };
    for (const auto& c : cases) {
        const auto file = dir.Write("doc.txt", c.document);
        SCOPED_TRACE(c.document.substr(0, 40));
        std::vector<std::int32_t> open, master;
        EXPECT_EQ(manager.ParsePatchVersion(kGame, file.string(), open, master), c.answer);
        EXPECT_EQ(open, c.open);
        EXPECT_EQ(master, c.master);
    }
    EXPECT_EQ(GameManager::MaxVersion({3, 9}, {4}), 9);
    EXPECT_EQ(GameManager::MaxVersion({}, {-2}), 0);
}

TEST_F(GameManagerTest, ListLineFields)
{
    struct Case {
        const char* line;
        PatchFileEntry expected;
    };
    const Case cases[] = {
        {"a.lz\tData\\A.pak\t120\t30\t40\t7", {"a.lz", "Data\\A.pak", "data\\a.pak", 120, 30, 40, 7, "", ""}},
        {"a.lz\tx", {"a.lz", "x", "x", 0, 0, 0, 0, "", ""}},
        {"a.lz\tx\t-5\t1 2\t9x\t", {"a.lz", "x", "x", 0, 0, 0, 0, "", ""}},
        {"a.lz\tx\t1\t2\t3\t4\textra\tmore", {"a.lz", "x", "x", 1, 2, 3, 4, "", ""}},
        {"a.lz\tx\t1\t2\t3\t99999999999", {"a.lz", "x", "x", 1, 2, 3, 0, "", ""}},
        {"a.lz\tx\t10422222222222222222\t2\t3\t4", {"a.lz", "x", "x", 0, 2, 3, 4, "", ""}},  // past 63 bits
    };
    for (const auto& c : cases) {
        const PatchFileEntry e = GameManager::ParseFileListLine(c.line);
        EXPECT_EQ(e.remoteName, c.expected.remoteName) << c.line;
        EXPECT_EQ(e.path, c.expected.path) << c.line;
        EXPECT_EQ(e.pathLower, c.expected.pathLower) << c.line;
        EXPECT_EQ(e.size, c.expected.size) << c.line;
        EXPECT_EQ(e.fileTimeHigh, c.expected.fileTimeHigh) << c.line;
        EXPECT_EQ(e.fileTimeLow, c.expected.fileTimeLow) << c.line;
        EXPECT_EQ(e.version, c.expected.version) << c.line;
    }
}

TEST_F(GameManagerTest, DueOnlyWhenInstalledVersionIsBelowTheNewest)
{
    Cdn("patch/PatchVersion.txt", "4\n6\n");
    InstallGame(6);
    EXPECT_FALSE(manager.IsPatchDue(kGame, false));
    InstallGame(5);
    EXPECT_TRUE(manager.IsPatchDue(kGame, false));
    EXPECT_FALSE(manager.HasPatchTask(kGame));  // a check alone records no task
}

TEST_F(GameManagerTest, NoPathNoAddressOrNoDocumentMeansNoPatch)
{
    EXPECT_FALSE(manager.IsPatchDue(kGame, false));  // no registry key
    InstallGame(1);
    EXPECT_FALSE(manager.IsPatchDue(kGame, false));      // the CDN has no document
    EXPECT_FALSE(manager.IsPatchDue(kGame + 5, false));  // not in the catalog
}

// An answer that tells no version (served without end, beyond its cap, a page, a cut line) is a
// failed version check, never "no patch due"; a document past its cap leaves no file behind.
TEST_F(GameManagerTest, UnusableVersionAnswerIsAFailedCheck)
{
    InstallGame(1);
    const std::string doc = "cdn/patch/PatchVersion.txt";
    struct Case {
        const char* label;
        std::function<void()> serve;
    };
    const Case cases[] = {
        {"served without end", [&] { svc.Fault("/" + doc, LoopbackService::FaultKind::Endless); }},
        {"a line without end past the cap", [&] { dir.Write(doc, std::string(kVersionTextLimit + 1, '9')); }},
        {"a page", [&] { dir.Write(doc, "<html><body>busy</body></html>"); }},
        {"no document", [&] { std::filesystem::remove(dir / doc); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        svc.ClearFault("/" + doc);
        c.serve();
        bool due = true;
        ASSERT_TRUE(RunBounded([&] { due = manager.CheckPatchVersion(kGame, false, true); }, NetworkWeb::AbortRequests,
                               "the version check"));
        EXPECT_FALSE(due);
        EXPECT_TRUE(manager.VersionCheckFailed(kGame));
        EXPECT_FALSE(manager.HasPatchTask(kGame));
        const auto info = GameFolder() / "Output/Patch/KE03/Info";
        EXPECT_FALSE(std::filesystem::exists(info / "PatchVersion.txt.part"));
    }
    svc.ClearFault("/" + doc);
    dir.Write(doc, "1\n");
    EXPECT_FALSE(manager.CheckPatchVersion(kGame, false, true));
    EXPECT_FALSE(manager.VersionCheckFailed(kGame)) << "the installed version is the newest: no failure";
}

TEST_F(GameManagerTest, TaskHoldsTheNewerVersionsAndTheirChains)
{
    Cdn("patch/PatchVersion.txt", "2\n3\n4\n");
    InstallGame(2);
    WriteList(3, {"w.lz\twhole.bin\t10\t\t\t", "d1.lz\tdata/a.pak.diff\t5\t\t\t", "x.lz\tb.bin.diff\t1\t\t\t"});
    WriteList(4, {"w4.lz\twhole.bin\t11\t\t\t", "d2.lz\tdata/a.pak.diff2\t6\t\t\t", "b.lz\tb.bin\t2\t\t\t",
                  "x2.lz\tb.bin.diff\t1\t\t\t"});
    ASSERT_TRUE(manager.CheckPatchVersion(kGame, false, true));
    ASSERT_TRUE(manager.PrepareFileLists(kGame));

    const PatchTask task = manager.GetPatchTask(kGame);
    EXPECT_EQ(task.installedVersion, 2);
    EXPECT_EQ(task.newestVersion, 4);
    EXPECT_EQ(task.versions, (std::vector<std::int32_t>{3, 4}));
    ASSERT_EQ(task.files.size(), 4u);
    EXPECT_EQ(task.files.at("whole.bin").main.remoteName, "w4.lz");  // the newer whole file wins
    EXPECT_TRUE(task.files.at("whole.bin").deltas.empty());
    const auto& chain = task.files.at("data/a.pak.diff");  // .diff and .diff2 share one chain
    ASSERT_EQ(chain.deltas.size(), 2u);
    EXPECT_EQ(chain.deltas[0].remoteName, "d1.lz");
    EXPECT_EQ(chain.deltas[1].remoteName, "d2.lz");
    EXPECT_EQ(chain.deltas[1].version, 4);
    // A whole file and the deltas of the same target are separate entries ("b.bin", "b.bin.diff"):
    // the delta chain keeps every delta, and the worker skips those not newer than the whole file.
    EXPECT_EQ(task.files.at("b.bin.diff").deltas.size(), 2u);
    EXPECT_TRUE(task.files.at("b.bin").deltas.empty());
    // Lists are fetched newest first.
    const auto lists = svc.Requests();
    std::vector<std::string> order;
    for (const auto& r : lists)
        if (r.path.size() > 4 && r.path.ends_with(".lst"))
            order.push_back(r.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/cdn/patch/4/4.lst", "/cdn/patch/3/3.lst"}));
}

TEST_F(GameManagerTest, UnsafeNameInAListFailsThePatchBeforeAnyWrite)
{
    // Names inside the game's work folders are refused like "..", however spelled: a list must not
    // write over the patch's own journal or the restore's files.
    for (const char* bad :
         {"../escape.bin", "/etc/passwd", "C:\\x.bin", "ok\\..\\..\\x", "Output\\Patch\\KE03\\PatchJournal.txt",
          "output//patch/ke03/Download/x.lz", ".\\TmpRestore\\\\Info\\RestoreInfo.inf", "Output"}) {
        SCOPED_TRACE(bad);
        Cdn("patch/PatchVersion.txt", "2\n");
        InstallGame(1);
        dir.Write("game/good.bin", "good");
        WriteList(2, {PackedLine(2, "good.lz", "good.bin", "new"), PackedLine(2, "e.lz", bad, "evil")});
        EXPECT_FALSE(manager.StartPatchIfDue(kGame));
        manager.WaitForPatchWorkers();
        EXPECT_FALSE(manager.HasPatchTask(kGame));
        EXPECT_EQ(GameFile("good.bin"), "good");
        EXPECT_EQ(InstalledVersion(), 1u);
        EXPECT_TRUE(svc.Requests("/cdn/patch/2/good.lz").empty());
    }
    // An unsafe remote name is refused the same way.
    WriteList(2, {"../../x.lz\tgood.bin\t1\t\t\t"});
    EXPECT_FALSE(manager.StartPatchIfDue(kGame));
    EXPECT_FALSE(manager.HasPatchTask(kGame));
}

TEST_F(GameManagerTest, MissingVersionListFailsThePatch)
{
    Cdn("patch/PatchVersion.txt", "2\n3\n");
    InstallGame(1);
    dir.Write("game/a.bin", "a");
    WriteList(3, {PackedLine(3, "a.lz", "a.bin", "new a")});  // no 2.lst
    EXPECT_FALSE(manager.StartPatchIfDue(kGame));
    manager.WaitForPatchWorkers();
    EXPECT_FALSE(manager.HasPatchTask(kGame));
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_EQ(GameFile("a.bin"), "a");
}

TEST_F(GameManagerTest, BlankLinesInAVersionListNameNoFile)
{
    Cdn("patch/PatchVersion.txt", "2\n");
    InstallGame(1);
    dir.Write("game/a.bin", "a");
    dir.Write("game/b.bin", "b");
    // Blank lines ended by CR LF and by LF alone, before, between and after the entries.
    WriteList(2, {"", PackedLine(2, "a.lz", "a.bin", "new a") + "\n", PackedLine(2, "b.lz", "b.bin", "new b"), ""});
    ASSERT_TRUE(manager.StartPatchIfDue(kGame));
    manager.WaitForPatchWorkers();
    EXPECT_EQ(InstalledVersion(), 2u);
    EXPECT_EQ(GameFile("a.bin"), "new a");
    EXPECT_EQ(GameFile("b.bin"), "new b");
    EXPECT_TRUE(box->Messages().empty());
}

TEST_F(GameManagerTest, VersionListCutByAnOverlongLineFailsThePatch)
{
    Cdn("patch/PatchVersion.txt", "2\n");
    InstallGame(1);
    dir.Write("game/a.bin", "a");
    dir.Write("game/b.bin", "b");
    // The files after the over-long line would stay old under the new version.
    WriteList(2, {PackedLine(2, "a.lz", "a.bin", "new a"), "long.lz\t" + std::string(2048, 'p') + "\t1\t\t\t2",
                  PackedLine(2, "b.lz", "b.bin", "new b")});
    EXPECT_FALSE(manager.StartPatchIfDue(kGame));
    manager.WaitForPatchWorkers();
    EXPECT_FALSE(manager.HasPatchTask(kGame));
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_EQ(GameFile("a.bin"), "a");
    EXPECT_EQ(GameFile("b.bin"), "b");
}

TEST_F(GameManagerTest, VersionListServedWithoutEndFailsThePatch)
{
    Cdn("patch/PatchVersion.txt", "2\n");
    InstallGame(1);
    dir.Write("game/a.bin", "a");
    svc.Fault("/cdn/patch/2/2.lst", LoopbackService::FaultKind::Endless, {.body = "a.lz\ta.bin\t1\t\t\t2\n"});
    bool started = true;
    ASSERT_TRUE(
        RunBounded([&] { started = manager.StartPatchIfDue(kGame); }, NetworkWeb::AbortRequests, "the patch start"));
    manager.WaitForPatchWorkers();
    EXPECT_FALSE(started);
    EXPECT_FALSE(manager.HasPatchTask(kGame));
    EXPECT_EQ(InstalledVersion(), 1u);
    EXPECT_EQ(GameFile("a.bin"), "a");
    EXPECT_EQ(box->Messages(), std::vector<std::string>{"TXT_PatchGame_ERROR"});
}

TEST_F(GameManagerTest, TaskListKeepsOneTaskPerGameAndOtherGamesInPlace)
{
    AddPatchGame(5);
    Cdn("patch/PatchVersion.txt", "2\n");
    InstallGame(1);
    // In a folder of its own: two patches in one folder exclude each other.
    ASSERT_TRUE(
        CreateGameRegistryKey(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Game5", (dir / "game5").string(), "game.bin", 1));
    ASSERT_TRUE(manager.CheckPatchVersion(kGame, false, true));
    ASSERT_TRUE(manager.CheckPatchVersion(5, false, true));
    EXPECT_FALSE(manager.CheckPatchVersion(kGame, false, false));
    const auto held = manager.FindPatchTask(5);
    manager.RemovePatchTask(kGame);
    EXPECT_TRUE(manager.IsPatching());
    EXPECT_EQ(manager.FindPatchTask(5), held);
    manager.RemovePatchTask(5);
    EXPECT_FALSE(manager.IsPatching());
    EXPECT_EQ(held->gameIndex, 5);  // a worker's reference stays valid after removal
    EXPECT_FALSE(manager.GetPatchTask(5).hasVersions);
}

TEST_F(GameManagerTest, StartEmptiesAnEarlierPatchFolder)
{
    Cdn("patch/PatchVersion.txt", "2\n");
    InstallGame(1);
    const auto stale = dir.Write("game/Output/Patch/KE03/Compress/stale.bin", "x");
    WriteList(2, {});
    ASSERT_TRUE(manager.StartPatchIfDue(kGame));
    manager.WaitForPatchWorkers();
    EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(GameManagerTest, GameTwoAsksWithACacheBusterAndGameNineDropsItsLauncherFolder)
{
    AddPatchGame(2);
    AddPatchGame(9);
    Cdn("patch/PatchVersion.txt", "2\n");
    InstallGame(1, 2);
    ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Game9",
                                      (GameFolder() / "GameLauncher\\").string(), "game.bin", 1));
    EXPECT_TRUE(manager.IsPatchDue(2, false));
    EXPECT_TRUE(manager.IsPatchDue(9, false));
    const auto requests = svc.Requests("/cdn/patch/PatchVersion.txt");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].Param("t").empty());
    EXPECT_TRUE(requests[1].query.empty());
    EXPECT_TRUE(std::filesystem::exists(GameFolder() / "Output/Patch/KE09/Info/PatchVersion.txt"));
}

// A PATH that is only the launcher folder leaves no install folder: no check, nothing made or
// deleted at the file system's root.
TEST_F(GameManagerTest, GameNineWithOnlyItsLauncherFolderIsNoInstallFolder)
{
    AddPatchGame(9);
    Cdn("patch/PatchVersion.txt", "2\n");
    ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Game9", "GameLauncher\\", "game.bin", 1));
    EXPECT_FALSE(manager.CheckPatchVersion(9, false, true));
    EXPECT_FALSE(std::filesystem::exists("/Output/Patch/KE09"));
    EXPECT_TRUE(svc.Requests("/cdn/patch/PatchVersion.txt").empty());
}

TEST_F(GameManagerTest, SecondPatchAfterTheFirstEndedWithoutAJoinInBetween)
{
    InstallGame(1);
    Cdn("patch/PatchVersion.txt", "2\n");
    WriteList(2, {PackedLine(2, "a.lz", "a.bin", "two")});
    ASSERT_TRUE(manager.StartPatchIfDue(kGame));
    ASSERT_TRUE(WaitUntil([&] { return !manager.HasPatchTask(kGame); }, "the first patch to end"));

    Cdn("patch/PatchVersion.txt", "2\n3\n");
    WriteList(3, {PackedLine(3, "a.lz", "a.bin", "three")});
    ASSERT_TRUE(manager.StartPatchIfDue(kGame));  // joins the ended first worker
    manager.WaitForPatchWorkers();
    EXPECT_EQ(GameFile("a.bin"), "three");
    EXPECT_EQ(InstalledVersion(), 3u);
}

TEST_F(GameManagerTest, MasterVersionsCountOnlyForAWhiteIpClient)
{
    Cdn("patch/PatchVersion.txt", "[useropen]\n2\n[masteropen]\n2\n4\n3\n[versionend]\n9\n");
    InstallGame(1);
    ASSERT_TRUE(manager.CheckPatchVersion(kGame, false, false));
    EXPECT_EQ(manager.GetPatchTask(kGame).versions, std::vector<std::int32_t>{2});
    EXPECT_EQ(manager.GetPatchTask(kGame).newestVersion, 2);
    manager.RemovePatchTask(kGame);

    MakeWhiteIp();
    ASSERT_TRUE(manager.CheckPatchVersion(kGame, false, false));
    EXPECT_EQ(manager.GetPatchTask(kGame).versions, (std::vector<std::int32_t>{2, 4, 3}));
    EXPECT_EQ(manager.GetPatchTask(kGame).newestVersion, 4);
}

}  // namespace
