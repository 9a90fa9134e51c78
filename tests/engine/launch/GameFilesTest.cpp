// Checks on a game's files and processes: the installed-game test that unregisters a game whose
// files are gone, the disk-space check with its box, the install-path check and the running check.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <thread>

#include "../options/GameOptionSandbox.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameFiles.h"
#include "support/SeamFakes.h"

namespace {

namespace fs = std::filesystem;

using GameFilesTest = GameOptionSandbox;

TEST_F(GameFilesTest, UnregisterMissingGameKeepsOnlyGamesWithAnExecutable)
{
    struct Case {
        const char* name;
        std::int32_t game;
        const char* folder;      // install folder below the sandbox, as stored in PATH
        const char* existing;    // file made below the sandbox ("" none)
        const char* fileName;    // FILENAME
        const char* executable;  // live executableFileName
        const char* extra;       // live extraExecutableFileName
        bool kept;
    };
    const Case cases[] = {
        {"FILENAME exists", 1, "a", "a/run.bin", "run.bin", "", "", true},
        {"executable exists", 1, "b\\\\", "b/game.bin", "other.bin", "game.bin", "", true},
        {"extra executable exists", 1, "c", "c/extra.bin", "other.bin", "game.bin", "extra.bin", true},
        {"nothing exists", 1, "d", "", "run.bin", "game.bin", "extra.bin", false},
        {"game 9: prefix folder above GameLauncher", 9, "e/GameLauncher", "e/bin9/run.bin", "run.bin", "", "", true},
        {"game 9: not looked for in GameLauncher", 9, "f/GameLauncher", "f/GameLauncher/run.bin", "run.bin", "", "",
         false},
        {"game 11: executable folder", 11, "g", "g/sub11/game.bin", "", "game.bin", "", true},
        {"game 20: not in the install folder itself", 20, "h", "h/game.bin", "", "game.bin", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameInfo game = Game(c.game);
        game.executablePrefix = "bin9";
        game.executableFolder = "sub11";
        game.live.executableFileName = c.executable;
        game.live.extraExecutableFileName = c.extra;
        fs::create_directories(Dir() / ToNativePath(c.folder));
        if (*c.existing)
            Write(c.existing, "x");
        const std::string key = game.GetRegistryKey(true);
        const std::string folder = Dir().string() + "/" + c.folder;
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, key, folder, c.fileName, 1));

        EXPECT_EQ(UnregisterMissingGame(game, true), c.kept);
        EXPECT_EQ(RegistryKeyExists(RegistryRoot::HKCU, key), c.kept);
        // A kept game's PATH ends with one separator, doubled ones collapsed.
        std::string path;
        ReadRegistryString(RegistryRoot::HKCU, key, "PATH", path);
        if (c.kept) {
            EXPECT_EQ(path,
                      Dir().string() + "/" + std::string(c.folder).substr(0, std::string(c.folder).find('\\')) + "/");
        }
        if (*c.existing) {
            EXPECT_TRUE(fs::exists(Dir() / c.existing));  // no file is ever removed
        }
        fs::remove_all(Dir() / std::string(1, c.folder[0]));
    }
}

TEST(FormatPatchDiskSize, StepsUpWhileAbove1024)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
        // clang-format off
    } cases[] = {
        {1000, "1000 B"},
        {1024, "1024 B"},
        {1025, "1KB"},
        {5 * 1024 * 1024 + 1, "5MB"},
        {3221225472ull, "3GB"},
        {5000ull << 30, "5000GB"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(FormatPatchDiskSize(c.bytes), c.text) << c.bytes;
}

TEST_F(GameFilesTest, DiskSpaceShortageIsShownOnceWithTheSize)
{
    Write("texttable_xx.txt", "TXT_Error\tError\nTXT_Patch_Disk_Error\tNeed {1} on {0} ({1})\n");
    TextTable::GetInstance().Load("xx", Dir().string());
    auto box = std::make_shared<RecordingBox>();
    EngineSeam::SetMessageBox(box);

    EXPECT_TRUE(CheckPatchDiskSpace(0, (Dir() / "not/yet/made").string()));
    EXPECT_TRUE(CheckPatchDiskSpace(1000, Dir().string()));
    EXPECT_TRUE(box->Shown().empty());

    const std::uint64_t tooMuch = 1ull << 62;
    EXPECT_FALSE(CheckPatchDiskSpace(tooMuch, (Dir() / "missing").string()));
    ASSERT_EQ(box->Shown().size(), 1u);
    const MessageBoxDlg shown = box->Shown()[0];
    EXPECT_EQ(shown.title, "Error");
    EXPECT_FALSE(shown.twoButtons);
    const std::string size = FormatPatchDiskSize(tooMuch);
    EXPECT_EQ(shown.message.rfind("(" + size + ")"), shown.message.size() - size.size() - 2);
    EXPECT_EQ(shown.message.find("Need " + size + " on /"), 0u);

    EXPECT_FALSE(CheckPatchDiskSpace(1, ""));  // no folder: no free space
    EngineSeam::SetMessageBox(nullptr);
    TextTable::GetInstance().Load("none", Dir().string());
}

// The disk text's size is what a player frees: never below the bytes needed, rounded up to the
// unit the size is shown in (the size format itself cuts the rest).
TEST_F(GameFilesTest, DiskTextNeverNamesLessThanIsNeeded)
{
    Write("texttable_xx.txt", "TXT_Patch_Disk_Error\tNeed {1}\n");
    TextTable::GetInstance().Load("xx", Dir().string());
    const struct {
        std::uint64_t needed;
        const char* shown;
        // clang-format off
    } cases[] = {
        {1000, "Need 1000 B"},
        {1025, "Need 2KB"},
        {2048, "Need 2KB"},
        {(5u << 20) + 1, "Need 6MB"},
        {(1u << 20) + 1, "Need 2MB"},  // 1025 KB is shown in MB
        {33u << 20, "Need 33MB"},
        {1ull << 62, "Need 4294967296GB"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(PatchDiskErrorText(c.needed, Dir().string()), c.shown) << c.needed;
    TextTable::GetInstance().Load("none", Dir().string());
}

// Another process patches the folder while it is checked: its work files and folders come and go
// during the walk. None of that is a rights problem, so every check of the open tree says yes.
TEST_F(GameFilesTest, GameFolderCheckedWhileAnotherProcessChangesItStaysWritable)
{
    const fs::path folder = Dir() / "busy";
    for (int i = 0; i < 40; ++i)
        Write("busy/data/part" + std::to_string(i) + ".pak", "x");
    const fs::path work = folder / "Output" / "Patch" / "KSG03";
    fs::create_directories(work);
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread patcher([&] {
        std::error_code ec;
        while (!stop) {
            const fs::path step = work / ("step" + std::to_string(churned % 4));
            fs::create_directories(step / "deep", ec);
            for (int i = 0; i < 8; ++i)
                std::ofstream(step / "deep" / ("f" + std::to_string(i))) << "x";
            fs::remove_all(step, ec);
            ++churned;
        }
    });
    int refused = 0;
    for (int walk = 0; walk < 400; ++walk)
        refused += CanWriteGameFolder(folder.string()) ? 0 : 1;
    stop = true;
    patcher.join();
    EXPECT_GT(churned.load(), 0);
    EXPECT_EQ(refused, 0) << "of 400 walks while " << churned << " work folders came and went";
}

// Whether a user who does not own the game's files may change them: as root the checks run in a
// child that drops to the "nobody" user (root may write anything), otherwise in this process.
TEST_F(GameFilesTest, GameFolderWritableOnlyWhenEveryFolderAndFileBelowIs)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> entries;  // "" = the folder itself; "x/" = a folder
        bool writable;
    };
    const std::vector<Case> cases = {
        {"open tree", {{"", 0777}, {"sub/", 0777}, {"sub/f", 0666}, {"g", 0666}}, true},
        {"folder closed", {{"", 0555}, {"g", 0666}}, false},
        {"file closed", {{"", 0777}, {"g", 0444}}, false},
        {"sub-folder closed", {{"", 0777}, {"sub/", 0555}}, false},
        {"file closed deep down", {{"", 0777}, {"sub/", 0777}, {"sub/f", 0444}}, false},
        {"sub-folder that cannot be listed", {{"", 0777}, {"sub/", 0333}, {"sub/f", 0666}}, false},
    };
    fs::permissions(Dir(), fs::perms(0755));
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path folder = Dir() / "games" / std::to_string(i);
        for (const auto& [name, mode] : cases[i].entries) {
            if (name.empty() || name.back() == '/')
                fs::create_directories(folder / name);
            else
                Write(fs::relative(folder / name, Dir()).string(), "x");
        }
        // Deepest first, so a closed folder does not stop the next change.
        for (auto it = cases[i].entries.rbegin(); it != cases[i].entries.rend(); ++it)
            fs::permissions(folder / it->first, fs::perms(it->second));
        folders.push_back(folder);
    }
    fs::permissions(Dir() / "games", fs::perms(0755));

    auto check = [&] {
        int bits = 0;
        for (std::size_t i = 0; i < folders.size(); ++i)
            bits |= CanWriteGameFolder(folders[i].string()) ? 1 << i : 0;
        return bits;
    };
    int bits = 0;
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(dropped ? check() : 255);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        bits = WEXITSTATUS(status);
        ASSERT_NE(bits, 255) << "could not become the nobody user";
    } else {
        bits = check();
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ((bits >> i & 1) != 0, cases[i].writable) << cases[i].name;
    EXPECT_FALSE(CanWriteGameFolder((Dir() / "missing").string()));

    // Open again, shallowest first, so the sandbox can be removed by any user.
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (const auto& entry : cases[i].entries)
            fs::permissions(folders[i] / entry.first, fs::perms(0777));
}

TEST_F(GameFilesTest, InstallPathAsksForTheRestartOnlyForAFolderTheLauncherCannotChange)
{
    LoadCatalog({Game(3), Game(4), Game(5)});
    fs::create_directories(Dir() / "game3");
    Install(3, (Dir() / "game3").string() + "/");
    Install(4, (Dir() / "missing").string() + "/");
    EXPECT_FALSE(CheckInstallPath(3));  // the launcher's own folder
    EXPECT_FALSE(CheckInstallPath(4));  // nothing there yet: the patch makes it
    EXPECT_FALSE(CheckInstallPath(5));  // no key
    EXPECT_FALSE(CheckInstallPath(6));  // no record
}

TEST_F(GameFilesTest, RunningGameByExecutableOrProcessName)
{
    const std::string self = program_invocation_short_name;  // this test program runs
    GameInfo byExe = Game(1);
    byExe.live.executableFileName = "bin\\" + self;
    GameInfo byProcess = Game(2);
    byProcess.live.executableFileName = "not-running-exe";
    byProcess.processName = self;
    GameInfo stageOnly = Game(3);
    stageOnly.live.executableFileName = self;
    stageOnly.stage.executableFileName = "not-running-exe";
    GameInfo none = Game(4);
    none.live.executableFileName = "not-running-exe";
    LoadCatalog({byExe, byProcess, stageOnly, none});

    EXPECT_TRUE(IsGameRunning(1));
    EXPECT_TRUE(IsGameRunning(2));
    EXPECT_TRUE(IsGameRunning(3));
    EXPECT_FALSE(IsGameRunning(4));
    EXPECT_FALSE(IsGameRunning(5));
    SetStage(true);
    EXPECT_FALSE(IsGameRunning(3));  // stage mode tests the stage executable
    EXPECT_TRUE(IsGameRunning(1));   // no stage executable: the live one
}

}  // namespace
