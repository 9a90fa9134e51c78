// Version stamps in the game folder and the per-game hook tables.
#include "support/PatchSandbox.h"

#include "core/Utilities.h"
#include "engine/patch/VersionStamp.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class VersionStampTest : public PatchSandbox {
protected:
    GameManager& manager = GameManager::GetInstance();
};

struct StampCase {
    std::int32_t game;
    const char* file;  // below the game folder; nullptr: no stamp file before the hook
    const char* before;
    std::int32_t newVersion;
    const char* after;  // nullptr: the file must not exist afterwards
    bool result;
};

TEST_F(VersionStampTest, PostPatchHooksEditOnlyTheVersionValue)
{
    const StampCase cases[] = {
        // Patch.dat (games 4, 5, 6, 31): raised, never lowered, other lines kept byte for byte.
        {4, "PatchInfo/Patch.dat", "Version=12\n", 13, "Version=13\n", true},
        {5, "PatchInfo/Patch.dat", "version=14\n", 13, "version=14\n", false},
        {6, "PatchInfo/Patch.dat", "a=b=c\r\nVERSION=3\r\nno separator\r\n", 7,
         "a=b=c\r\nVERSION=7\r\nno separator\r\n", true},
        {31, "PatchInfo/Patch.dat", "name=x\n", 7, "name=x\n", false},
        {4, nullptr, nullptr, 7, nullptr, false},
        // Patch.ini (games 2 and 11; 9 below GameLauncher): [patch] version, the rest kept.
        {2, "PatchInfo/Patch.ini", "[other]\nversion=1\n[Patch]\nVersion = 3\nkey=v\n", 5,
         "[other]\nversion=1\n[Patch]\nVersion =5\nkey=v\n", true},
        {11, "PatchInfo/Patch.ini", "[misc]\r\na=1\r\n", 5, "[misc]\r\na=1\r\n[patch]\r\nversion=5\r\n", true},
        {11, "PatchInfo/Patch.ini", "[patch]\nname=x\n\n[z]\n", 8, "[patch]\nname=x\nversion=8\n\n[z]\n", true},
        // A new INI file takes CR LF line ends, as the system's profile writer makes them.
        {9, "GameLauncher/PatchInfo/Patch.ini", "", 4, "[patch]\r\nversion=4\r\n", true},
        // Other games have no stamp.
        {3, "PatchInfo/Patch.dat", "version=1\n", 9, "version=1\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.game) + " " + (c.before ? c.before : "(none)"));
        fs::remove_all(GameFolder());
        fs::create_directories(GameFolder() / "PatchInfo");
        fs::create_directories(GameFolder() / "GameLauncher/PatchInfo");
        AddPatchGame(c.game);
        InstallGame(1, c.game);
        if (c.file)
            dir.Write("game/" + std::string(c.file), c.before);
        EXPECT_EQ(manager.RunPostPatchHook(c.game, c.newVersion), c.result);
        const auto stamp = GameFolder() / (c.file ? c.file : "PatchInfo/Patch.dat");
        if (c.after)
            EXPECT_EQ(GameFile(fs::relative(stamp, GameFolder()).string()), c.after);
        else
            EXPECT_FALSE(fs::exists(stamp));
    }
}

TEST_F(VersionStampTest, IniHookNeedsItsFolderAndGameWithoutRecordGetsNothing)
{
    AddPatchGame(2);
    InstallGame(1, 2);
    EXPECT_TRUE(manager.RunPostPatchHook(2, 5));  // the INI hook is true even when it cannot write
    EXPECT_FALSE(fs::exists(GameFolder() / "PatchInfo"));
    EXPECT_FALSE(manager.RunPostPatchHook(4, 5));  // not in the catalog
    EXPECT_FALSE(manager.RunPostPatchHook(40, 5));
}

TEST_F(VersionStampTest, OutputFolderHookOfGame29)
{
    AddPatchGame(29);
    InstallGame(1, 29);
    const auto stale = dir.Write("game/Output/Patch/KE29/Download/x.lz", "x");
    EXPECT_TRUE(manager.hooks.preExecuteHooks[29]());
    EXPECT_FALSE(fs::exists(GameFolder() / "Output"));
    EXPECT_TRUE(fs::exists(GameFolder()));

    // A running patch of the game keeps its folder and refuses the start.
    dir.Write("game/Output/Patch/KE29/Download/x.lz", "x");
    Cdn("patch/PatchVersion.txt", "2\n");
    ASSERT_TRUE(manager.CheckPatchVersion(29, false, false));
    EXPECT_FALSE(manager.hooks.preExecuteHooks[29]());
    EXPECT_TRUE(fs::exists(stale));
    manager.RemovePatchTask(29);

    // An empty PATH deletes nothing.
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Game29", "PATH", ""));
    EXPECT_TRUE(manager.hooks.preExecuteHooks[29]());
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(dir.path() / "texttable_en.txt"));
}

TEST_F(VersionStampTest, DefaultHooks)
{
    for (std::int32_t g = 0; g < kGameIndexCount; ++g) {
        if (g != 29) {
            EXPECT_TRUE(manager.hooks.preExecuteHooks[g]()) << g;
        }
        manager.hooks.patchStartHooks[g]();
    }
}

}  // namespace
