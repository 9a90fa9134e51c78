// `kesutool game` runs the whole life of a demo game against the demo service: install with the
// signed installer, the patch from version 1 to 3 across every kind of patch file, a start with
// a sign-in, the restore of damaged files and the uninstall; every step's exit status says how it
// went, and the service saw what the launcher would have sent.
#include "DemoSandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "core/Utilities.h"
#include "platform/FolderLock.h"

namespace fs = std::filesystem;

namespace {

class GameToolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(demo.Ok()) << demo.Error(); }

    int Game(const std::string& verb, const std::string& game, const std::string& options = "")
    {
        const std::string command = "KESU_PASSWORD=kesu-demo " + std::string(KE_TOOLS_DIR) + "/kesutool game " + verb +
                                    " '" + demo.ProgramFolder().string() + "' " + game + " --into '" +
                                    demo.GamesFolder().string() + "' " + options + " </dev/null";
        const int status = DemoSandbox::Run(command, &output);
        return status;
    }

    // Every file of the newest version, byte for byte.
    void ExpectNewestFiles(const std::string& code)
    {
        EXPECT_EQ(DemoSandbox::FilesNotAsNewest(demo.GamesFolder() / code, code), std::vector<std::string>{});
    }

    static std::string ReadFileText(const fs::path& file) { return TempDir::Read(file); }

    // The game's version-1 files (what its installer places) in its folder, registered at version 1.
    void PlaceVersionOne(const std::string& code)
    {
        const fs::path folder = demo.GamesFolder() / code;
        fs::create_directories(folder);
        fs::copy(DemoSandbox::DataFolder() / "www/games" / code / "install/files", folder, fs::copy_options::recursive);
        ASSERT_TRUE(
            CreateGameRegistryKey(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\" + code, folder.string() + "/", "exe", 1));
    }
    std::uint32_t Version(const std::string& code) const
    {
        std::uint32_t version = 0;
        ReadRegistryDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\" + code, "VERSION", version);
        return version;
    }
    // The answer to a second start of something that runs already.
    static constexpr const char* kInProgress = "The program is already running.";

    DemoSandbox demo;
    std::string output;
};

TEST_F(GameToolTest, InstallPatchStartRestoreUninstall)
{
    ASSERT_EQ(Game("install", "KSG17", "--yes"), 0) << output;
    // Installed at version 1 by its installer, then patched to 3 at once: LZMA whole files,
    // BSDIFF40 and VCDIFF chains, and a delta made against a wrong base that falls back to the
    // game's whole file.
    ExpectNewestFiles("KSG17");
    std::uint32_t version = 0;
    ASSERT_TRUE(ReadRegistryDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG17", "VERSION", version));
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(demo.Requests("/games/KSG17/install/files/KSG17_setup.exe.sig"), 1);
    EXPECT_EQ(demo.Requests("/games/KSG17/files/data/ui.pak"), 1) << "the whole-file fallback";
    EXPECT_EQ(demo.Requests("/games/KSG17/files/data/world.pak"), 0) << "deltas that apply need no fallback";
    EXPECT_EQ(demo.Requests("/games/KSG17/patch/9/9.lst"), 0) << "versions after [versionend] never count";
    EXPECT_EQ(demo.Requests("/watch/api/v1/launcher/anonymous"), 3) << output;  // download, install, patch
    EXPECT_NE(fs::status(demo.GamesFolder() / "KSG17/StarfallTactics").permissions() & fs::perms::owner_exec,
              fs::perms::none)
        << "the patched game program stays executable";

    ASSERT_EQ(Game("patch", "KSG17"), 0) << output;
    EXPECT_EQ(output.find("Patching"), std::string::npos) << "nothing left to patch: " << output;

    ASSERT_EQ(Game("start", "17", "--user demo"), 0) << output;
    EXPECT_EQ(demo.Requests("/api/member/makeOTP_v2"), 1);
    EXPECT_EQ(demo.Requests("/watch/api/v1/launcher/start"), 1);
    const std::string launched = ReadFileText(demo.GamesFolder() / "KSG17/launch.log");
    EXPECT_NE(launched.find("version=3 args=fromKeLauncher::TESMAR -user demo -key "), std::string::npos) << launched;
    // The game's options (none chosen yet: the first lines) fill its command line.
    EXPECT_NE(launched.find(" -lang EN -resolution 1280:720"), std::string::npos) << launched;

    std::ofstream(demo.GamesFolder() / "KSG17/data/music.pak", std::ios::trunc) << "damaged";
    fs::remove(demo.GamesFolder() / "KSG17/readme.txt");
    ASSERT_EQ(Game("restore", "KSG17"), 0) << output;
    ExpectNewestFiles("KSG17");
    EXPECT_EQ(demo.Requests("/games/KSG17/restore/data/world.pak"), 0) << "an intact file is not fetched";

    ASSERT_EQ(Game("uninstall", "KSG17"), 0) << output;
    EXPECT_FALSE(fs::exists(demo.GamesFolder() / "KSG17"));
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG17"));
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCR, "ksg17"));
}

TEST_F(GameToolTest, RefusalsEndWithAFailureStatus)
{
    struct Case {
        const char* what;
        const char* verb;
        const char* game;
        const char* options;
        int status;
        const char* says;
    } cases[] = {
        {"unknown game", "install", "KSG99", "", 1, "no game 'KSG99'"},
        {"not installed", "start", "KSG03", "--user demo", 1, "start: not installed"},
        {"not installed", "uninstall", "KSG03", "", 1, "not installed"},
        {"not installed", "restore", "KSG03", "", 1, ""},
        {"usage", "fly", "KSG03", "", 2, "usage"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Game(c.verb, c.game, c.options), c.status) << c.what << " " << c.verb << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.what << " " << c.verb << ": " << output;
    }
    // A game under maintenance installs (the access check asks only whether the game is open),
    // but its patch to the newest version is refused with the maintenance box, and so is a start.
    EXPECT_EQ(Game("install", "KSG05", "--yes"), 1) << output;
    EXPECT_NE(output.find("maintenance"), std::string::npos) << output;
    std::uint32_t version = 0;
    EXPECT_TRUE(ReadRegistryDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\KSG05", "VERSION", version));
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(Game("start", "KSG05", "--user demo"), 1) << output;
    EXPECT_NE(output.find("box:"), std::string::npos) << output;
    EXPECT_EQ(demo.Requests("/watch/api/v1/launcher/start"), 0);
}

TEST_F(GameToolTest, AStepInAFolderWhereAnotherProcessWorksIsRefusedAtOnce)
{
    PlaceVersionOne("KSG03");
    const fs::path folder = demo.GamesFolder() / "KSG03";
    const std::string music = ReadFileText(folder / "data/music.pak");
    {
        platform::FolderLock otherProcess(folder);
        ASSERT_TRUE(otherProcess.TryAcquire()) << otherProcess.Error();
        for (const char* verb : {"patch", "restore", "uninstall"}) {
            EXPECT_EQ(Game(verb, "KSG03", "--yes"), 1) << verb << ": " << output;
            EXPECT_NE(output.find(kInProgress), std::string::npos) << verb << ": " << output;
        }
        EXPECT_EQ(demo.Requests("/games/KSG03/patch/PatchVersion.txt"), 0);
        EXPECT_EQ(demo.Requests("/games/KSG03/restore/RestoreInfo.inf"), 0);
        EXPECT_EQ(ReadFileText(folder / "data/music.pak"), music);
        EXPECT_EQ(Version("KSG03"), 1u);
    }
    ASSERT_EQ(Game("patch", "KSG03", "--yes"), 0) << output;
    ExpectNewestFiles("KSG03");
    EXPECT_EQ(Version("KSG03"), 3u);
}

// A key left behind by an uninstall that was killed, or by a folder deleted by hand, is no
// installed game: exit status 0 only when the step happened.
TEST_F(GameToolTest, AGameWhoseFilesAreGoneIsNotInstalled)
{
    const std::string key = "SOFTWARE\\Tesmar\\KSG03";
    const fs::path folder = demo.GamesFolder() / "KSG03";

    PlaceVersionOne("KSG03");
    fs::remove_all(folder);
    EXPECT_EQ(Game("patch", "KSG03", "--yes"), 1) << output;
    EXPECT_EQ(output.find("done"), std::string::npos) << output;
    EXPECT_EQ(demo.Requests("/games/KSG03/patch/PatchVersion.txt"), 0);
    EXPECT_FALSE(fs::exists(folder));

    PlaceVersionOne("KSG03");
    fs::remove_all(folder);
    EXPECT_EQ(Game("uninstall", "KSG03", "--yes"), 0) << output;
    EXPECT_NE(output.find("uninstall: removed"), std::string::npos) << output;
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCU, key));

    // The folder is there, its game program is not (an uninstaller killed half-way).
    PlaceVersionOne("KSG03");
    ASSERT_TRUE(fs::remove(folder / "HarborLights"));
    ASSERT_EQ(Game("install", "KSG03", "--yes"), 0) << output;
    ExpectNewestFiles("KSG03");
    EXPECT_EQ(Version("KSG03"), 3u) << output;
}

TEST_F(GameToolTest, TwoPatchesOfOneGameAtOnceLeaveItWhole)
{
    PlaceVersionOne("KSG03");
    const std::string one = std::string(KE_TOOLS_DIR) + "/kesutool game patch '" + demo.ProgramFolder().string() +
                            "' KSG03 --yes </dev/null";
    const fs::path out = demo.GamesFolder().parent_path();
    const std::string both = "(" + one + " >'" + (out / "out1").string() + "' 2>&1; echo $? >'" +
                             (out / "status1").string() + "') & (" + one + " >'" + (out / "out2").string() +
                             "' 2>&1; echo $? >'" + (out / "status2").string() + "') & wait";
    ASSERT_EQ(DemoSandbox::Run(both, &output), 0) << output;
    int completed = 0;
    for (const char* run : {"1", "2"}) {
        const std::string status = ReadFileText(out / (std::string("status") + run));
        const std::string said = ReadFileText(out / (std::string("out") + run));
        completed += status == "0\n";
        // Refused at once with the in-progress answer, or done (a patch, or nothing left to patch).
        if (status != "0\n") {
            EXPECT_EQ(status, "1\n") << said;
            EXPECT_NE(said.find(kInProgress), std::string::npos) << said;
        }
    }
    EXPECT_GE(completed, 1);
    ExpectNewestFiles("KSG03");
    EXPECT_EQ(Version("KSG03"), 3u);
}

TEST_F(GameToolTest, AnInterruptedPatchIsPutRightWithTheServiceDown)
{
    PlaceVersionOne("KSG03");
    const fs::path folder = demo.GamesFolder() / "KSG03";
    const std::string music = ReadFileText(folder / "data/music.pak");
    // A patch from 1 to 3 killed in its copy phase: music.pak replaced (its backup beside it), the
    // harbor map added in a folder the patch made, and the journal that says so.
    fs::rename(folder / "data/music.pak", folder / "data/music.pak.00000##11.bak");
    fs::copy_file(DemoSandbox::DataFolder() / "expected/KSG03/data/music.pak", folder / "data/music.pak");
    fs::create_directories(folder / "data/maps");
    fs::copy_file(DemoSandbox::DataFolder() / "expected/KSG03/data/maps/harbor.map", folder / "data/maps/harbor.map");
    fs::create_directories(folder / "Output/Patch/KSG03");
    std::ofstream(folder / "Output/Patch/KSG03/PatchJournal.txt")
        << "KEPATCHJOURNAL 1 1 3\nR\tdata/music.pak\nN\tdata/maps/harbor.map\nD\tdata/maps\nEND\n";
    demo.StopService();

    EXPECT_EQ(Game("patch", "KSG03", "--yes"), 1) << output;  // no service, no patch

    EXPECT_EQ(ReadFileText(folder / "data/music.pak"), music) << output;
    EXPECT_FALSE(fs::exists(folder / "data/music.pak.00000##11.bak"));
    EXPECT_FALSE(fs::exists(folder / "data/maps"));
    EXPECT_FALSE(fs::exists(folder / "Output/Patch/KSG03/PatchJournal.txt"));
    EXPECT_EQ(Version("KSG03"), 1u);
}

// An empty, garbage or linked journal in a game at version 1 (3 published) is no finished patch:
// without backups the files are those of version 1, and the patch goes on to 3.
TEST_F(GameToolTest, AnUnreadableJournalNeverCountsAsADonePatch)
{
    const fs::path folder = demo.GamesFolder() / "KSG03";
    const fs::path journal = folder / "Output/Patch/KSG03/PatchJournal.txt";
    const fs::path victim = demo.GamesFolder().parent_path() / "victim.txt";
    const std::string victimText = "KEPATCHJOURNAL 1 1 3\nN\tdata/music.pak\nEND\n";
    const struct {
        const char* name;
        const char* text;  // nullptr: a link to a whole journal elsewhere
    } cases[] = {{"empty", ""}, {"garbage", "\x7f\x01 not a journal"}, {"link", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        PlaceVersionOne("KSG03");
        fs::create_directories(journal.parent_path());
        if (c.text) {
            std::ofstream(journal) << c.text;
        } else {
            std::ofstream(victim) << victimText;
            fs::create_symlink(victim, journal);
        }
        ASSERT_EQ(Game("patch", "KSG03", "--yes"), 0) << output;
        ExpectNewestFiles("KSG03");
        EXPECT_EQ(Version("KSG03"), 3u) << output;
        if (!c.text)
            EXPECT_EQ(ReadFileText(victim), victimText);
    }
}

// A copy phase interrupted with its journal unreadable: the backup is put back when the version the
// patch was asked for tells that it had not committed; without that, the patch and the start fail
// with a message, every time, and the backup stays.
TEST_F(GameToolTest, BackupsBesideAnUnreadableJournalArePutBackOrThePatchFails)
{
    PlaceVersionOne("KSG03");
    const fs::path folder = demo.GamesFolder() / "KSG03";
    const fs::path backup = folder / "data/music.pak.00000##11.bak";
    fs::rename(folder / "data/music.pak", backup);
    fs::copy_file(DemoSandbox::DataFolder() / "expected/KSG03/data/music.pak", folder / "data/music.pak");
    fs::create_directories(folder / "Output/Patch/KSG03");
    std::ofstream(folder / "Output/Patch/KSG03/PatchJournal.txt") << "garbage";

    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(Game("patch", "KSG03", "--yes"), 1) << output;
        EXPECT_NE(output.find("box: "), std::string::npos) << output;
        EXPECT_EQ(output.find("\ndone\n"), std::string::npos) << output;
        EXPECT_TRUE(fs::exists(backup));
        EXPECT_EQ(Version("KSG03"), 1u);
    }
    EXPECT_EQ(Game("start", "KSG03", "--user demo"), 1) << output;
    EXPECT_EQ(demo.Requests("/watch/api/v1/launcher/start"), 0);

    // The version document of the interrupted patch, still in its folder, asked for version 3.
    fs::create_directories(folder / "Output/Patch/KSG03/Info");
    std::ofstream(folder / "Output/Patch/KSG03/Info/PatchVersion.txt") << "[useropen]\r\n1\r\n2\r\n3\r\n";
    ASSERT_EQ(Game("patch", "KSG03", "--yes"), 0) << output;
    ExpectNewestFiles("KSG03");
    EXPECT_EQ(Version("KSG03"), 3u);
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(GameToolTest, WrongPasswordSignsNobodyIn)
{
    const std::string command = "KESU_PASSWORD=wrong " + std::string(KE_TOOLS_DIR) + "/kesutool game start '" +
                                demo.ProgramFolder().string() + "' KSG17 --user demo </dev/null";
    EXPECT_EQ(DemoSandbox::Run(command, &output), 1);
    EXPECT_NE(output.find("refused (code -96)"), std::string::npos) << output;
}

}  // namespace
