/*
 * Runs the clean-up functions on real files in a temporary folder and checks both what is gone and
 * what is left. Each test builds its own tree, calls one function, sometimes once per case, and
 * then looks at the disk. Files beside the program folder serve as witnesses: they must survive
 * parent paths and links that lead to them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bootstrapper/BootstrapCleanup.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// A program folder "KESU" in a temporary folder; files outside it go next to it.
class BootstrapCleanup : public ::testing::Test {
protected:
    // Has to stay before program, which is initialised from it: members are built in the order of
    // their declaration.
    TempDir dir;
    const fs::path program = dir / "KESU";
};

TEST_F(BootstrapCleanup, RemoveListDeletesItsEntriesWithoutRegardToCase)
{
    dir.Write("KESU/Sub/x.txt", "x");
    dir.Write("KESU/A.txt", "a");
    dir.Write("KESU/keep.txt", "k");
    // "sub" stands before any section header and still removes the folder Sub. "a.txt" matches
    // A.txt, and "missing.txt" names no file, yet the call answers true.
    dir.Write("KESU/RemoveFiles.inf", "sub\n[FILES]\na.txt\nmissing.txt\n");
    EXPECT_TRUE(ApplyRemoveList(program));
    EXPECT_FALSE(fs::exists(program / "Sub"));
    EXPECT_FALSE(fs::exists(program / "A.txt"));
    EXPECT_TRUE(fs::exists(program / "keep.txt"));
    EXPECT_FALSE(fs::exists(program / "RemoveFiles.inf"));
}

TEST_F(BootstrapCleanup, RemoveListThatWouldLeaveTheFolderRemovesNothing)
{
    // Each entry is another way out: parent paths, an absolute path, the program folder itself,
    // and a link or a file behind it. "a/../../outside" starts in the existing folder a, but its
    // second ".." already leaves KESU.
    const char* cases[] = {"../outside",
                           "/tmp/x",
                           "a/../../outside",
                           ".",
                           "[files]\n../outside/keep.txt",
                           "link",
                           "[files]\nlink/keep.txt"};
    for (const char* entry : cases) {
        SCOPED_TRACE(entry);
        // Both trees are built anew for each case, so leftovers cannot decide the next one. A link
        // left from the last round would also make create_directory_symlink throw.
        fs::remove_all(program);
        fs::remove_all(dir / "outside");
        dir.Write("outside/keep.txt", "outside");
        dir.Write("KESU/doomed.txt", "d");
        dir.Write("KESU/a/file", "f");
        fs::create_directory_symlink(dir / "outside", program / "link");
        // The harmless doomed.txt comes before the bad entry, so a function that deleted while
        // still reading the list would be caught. Entries that begin with "[files]" switch the
        // section back from [folders].
        dir.Write("KESU/RemoveFiles.inf", std::string("[files]\ndoomed.txt\n[folders]\n") + entry + "\n");
        EXPECT_FALSE(ApplyRemoveList(program));
        EXPECT_TRUE(fs::exists(program / "doomed.txt")) << "a refused list removes nothing";
        EXPECT_TRUE(fs::exists(program / "a" / "file"));
        EXPECT_EQ(TempDir::Read(dir / "outside/keep.txt"), "outside");
        EXPECT_TRUE(fs::is_symlink(program / "link"));
        // A refused list is used up as well, so a later call does not meet it again.
        EXPECT_FALSE(fs::exists(program / "RemoveFiles.inf"));
    }
}

TEST_F(BootstrapCleanup, LogsAndDumpsOlderThanTheCutOffGo)
{
    // tm_mon counts from 0, so 11 is December, and tm_isdst = -1 leaves daylight saving time to
    // mktime. Seven days before the 17th at noon is the cut-off below.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    const std::time_t now = std::mktime(&t);  // cut-off 2026-12-10 12:00:00
    // The two names lie one second apart around the cut-off: 115959 is older and goes, 120000
    // equals it and stays.
    dir.Write("KESU/log/KeLauncher 261210115959.log", "old");
    dir.Write("KESU/log/KeLauncher 261210120000.log", "kept");
    // Carries no time, yet is expected to go: "A" sorts before the "K" of the log names.
    dir.Write("KESU/log/Apple.txt", "sorts below");
    dir.Write("KESU/log/sub/KeLauncher 250101000000.log", "old");
    // Dump names write the year with four digits, log names with two.
    dir.Write("KESU/dmp/KeLauncher 20261209000000.dmp", "old");
    // The file's name holds no time to compare; the work folder is expected to go regardless.
    dir.Write("KESU/Output/Launcher/x", "work");
    CleanLogsAndDumps(program, -7, now);
    EXPECT_FALSE(fs::exists(program / "log/KeLauncher 261210115959.log"));
    EXPECT_TRUE(fs::exists(program / "log/KeLauncher 261210120000.log"));
    EXPECT_FALSE(fs::exists(program / "log/Apple.txt"));
    EXPECT_FALSE(fs::exists(program / "log/sub")) << "an emptied folder goes";
    EXPECT_FALSE(fs::exists(program / "dmp")) << "an emptied dump folder goes";
    EXPECT_FALSE(fs::exists(program / "Output/Launcher"));
}

TEST_F(BootstrapCleanup, OldFilesAtTheTopGoAndLinksAreNotFollowed)
{
    dir.Write("KESU/KeLauncher.old", "x");
    dir.Write("KESU/keep.txt", "k");
    // A folder named *.old is entered but not removed as a whole: y.old goes and z.txt stays. The
    // plain folder sub is not entered, so its a.old stays.
    dir.Write("KESU/dir.old/y.old", "y");
    dir.Write("KESU/dir.old/z.txt", "z");
    dir.Write("KESU/sub/a.old", "a");
    dir.Write("outside/target.old", "t");
    fs::create_symlink(dir / "outside/target.old", program / "l.old");
    DeleteOldFiles(program);
    EXPECT_FALSE(fs::exists(program / "KeLauncher.old"));
    EXPECT_TRUE(fs::exists(program / "keep.txt"));
    EXPECT_FALSE(fs::exists(program / "dir.old/y.old"));
    EXPECT_TRUE(fs::exists(program / "dir.old/z.txt"));
    EXPECT_TRUE(fs::exists(program / "sub/a.old"));
    // is_symlink looks at the link itself; exists follows it and would also answer false for a
    // link left behind without its target.
    EXPECT_FALSE(fs::is_symlink(program / "l.old"));
    EXPECT_TRUE(fs::exists(dir / "outside/target.old"));
}

// What a killed update staged goes, wherever it staged it; every look-alike stays.
TEST_F(BootstrapCleanup, StagedFilesOfAKilledUpdateGoAndLookAlikesStay)
{
    // A staged name is a dot, a target name, ".tmp-" and exactly six letters or digits at the very
    // end. The first three rows place one at the top, one folder down and three folders down; most
    // others break a single part of the pattern.
    const struct {
        const char* name;  // below the program folder
        bool removed;
    } cases[] = {
        {".KeLauncher.tmp-a1B2c3", true},
        {"Info/.gl_gameinfo.inf.tmp-ZZZZZZ", true},
        {"skin/main/deep/.bg.png.tmp-000000", true},
        {"KeLauncher.tmp-a1B2c3", false},        // no leading dot
        {".KeLauncher.tmp-a1B2c", false},        // five random characters
        {".KeLauncher.tmp-a1B2c3d", false},      // seven
        {".KeLauncher.tmp-a1_2c3", false},       // not a letter or digit
        {".KeLauncher.TMP-a1B2c3", false},       // another mark
        {".KeLauncher.tmp-a1B2c3.old", false},   // more after the random part
        {".tmp-a1B2c3", false},                  // no target name at all
        {"KeLauncher.~4242.0", false},           // the atomic writer's own temporaries: not ours here
        {"Output/.game.dat.tmp-a1B2c3", false},  // the launcher's work folder is left alone
    };
    // The rows lie on disk together, so one call has to tell them apart.
    for (const auto& c : cases)
        dir.Write(std::string("KESU/") + c.name, "staged");
    dir.Write("KESU/.folder.tmp-a1B2c3/inside.txt", "kept");  // a folder named like it
    dir.Write("outside/.x.tmp-a1B2c3", "outside");
    // Both links lead to a file whose name fits the pattern. Entering "linked" would delete it
    // outside the program folder, and ".link.tmp-a1B2c3" fits by its own name, so only being a
    // link keeps it.
    fs::create_directory_symlink(dir / "outside", program / "linked");
    fs::create_symlink(dir / "outside/.x.tmp-a1B2c3", program / ".link.tmp-a1B2c3");

    DeleteStagedFiles(program);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(program / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(program / ".folder.tmp-a1B2c3/inside.txt"));
    EXPECT_TRUE(fs::is_symlink(program / ".link.tmp-a1B2c3")) << "a link is no staged file";
    EXPECT_TRUE(fs::exists(dir / "outside/.x.tmp-a1B2c3")) << "a linked folder is not entered";
}
