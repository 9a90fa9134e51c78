// User options: the 13-byte file, short files, the registry fallback.
#include <gtest/gtest.h>

#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/UserOptions.h"
#include "platform/RegistryStore.h"
#include "support/Sandbox.h"

namespace {

// Adds a registry helper to the sandbox, so a test can set up both sources of the language: the
// option file under Dir() and the registry value read when that file is absent.
class UserOptionsTest : public StateSandbox {
protected:
    // The key is made before the value is written. A failed ASSERT returns from this helper alone,
    // so the calling test still runs on.
    static void SetLanguage(std::string_view key, std::uint32_t value)
    {
        const auto& reg = platform::Registry();
        ASSERT_TRUE(reg.CreateKey(platform::RegistryRoot::HKCU, key));
        ASSERT_TRUE(reg.WriteDword(platform::RegistryRoot::HKCU, key, "Language", value));
    }
};

TEST_F(UserOptionsTest, SavedFileIsExactlyThirteenBytes)
{
    LauncherContext ctx;
    ctx.SetLanguageId(2);
    ctx.SetCloseAction(0);
    ctx.SetGameStartAction(2);
    ctx.SetAutoStart(0);
    ASSERT_FALSE(std::filesystem::exists(Dir() / "UserOption"));
    ASSERT_TRUE(ctx.SaveUserOptions());
    // The length 13 is passed because the bytes contain NULs; without it the string would end
    // after the first byte, \x02. The fields are three little-endian 32-bit numbers (language,
    // close action, game start action) and one auto-start byte.
    EXPECT_EQ(Read(Dir() / "UserOption/kesu_Option.dat"), std::string("\x02\0\0\0\0\0\0\0\x02\0\0\0\0", 13));

    ctx.SetLanguageId(-2);
    ctx.SetCloseAction(0x01020304);
    ctx.SetAutoStart(1);
    ASSERT_TRUE(ctx.SaveUserOptions());
    // In two's complement -2 is FE FF FF FF, and 0x01020304 is stored lowest byte first. The game
    // start action was not set again, so its 2 is written once more.
    EXPECT_EQ(Read(Dir() / "UserOption/kesu_Option.dat"),
              std::string("\xFE\xFF\xFF\xFF\x04\x03\x02\x01\x02\0\0\0\x01", 13));

    LauncherContext loaded;
    loaded.LoadUserOptions();
    EXPECT_EQ(loaded.GetLanguageId(), -2);
    EXPECT_EQ(loaded.GetCloseAction(), 0x01020304);
    EXPECT_EQ(loaded.GetGameStartAction(), 2);
    EXPECT_EQ(loaded.GetAutoStart(), 1);
}

TEST_F(UserOptionsTest, ShortFilesKeepTheFieldsTheyDoNotCover)
{
    const std::string full("\x05\0\0\0\x01\0\0\0\x02\0\0\0\0", 13);
    // A field is taken only when all its bytes are present. With 11 bytes, language (0-3) and
    // close action (4-7) are complete, but game start (8-11) lacks one byte and stays 0;
    // auto-start at byte 12 keeps its default of 1.
    const struct {
        std::size_t size;
        std::int32_t language, close, gameStart;
        std::uint8_t autoStart;
        // clang-format off
    } cases[] = {
        {0, 0, 0, 0, 1}, {3, 0, 0, 0, 1}, {4, 5, 0, 0, 1}, {11, 5, 1, 0, 1}, {12, 5, 1, 2, 1}, {13, 5, 1, 2, 0},
        {100000, 5, 1, 2, 0},  // a longer file: its first 13 bytes
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Write("UserOption/kesu_Option.dat", (full + std::string(c.size, 'x')).substr(0, c.size));
        SetLanguage(LauncherConst::RegistryKey, 9);  // not read while the file exists
        LauncherContext ctx;
        ctx.LoadUserOptions();
        EXPECT_EQ(ctx.GetLanguageId(), c.language);
        EXPECT_EQ(ctx.GetCloseAction(), c.close);
        EXPECT_EQ(ctx.GetGameStartAction(), c.gameStart);
        EXPECT_EQ(ctx.GetAutoStart(), c.autoStart);
    }
}

TEST_F(UserOptionsTest, RegistryFallbackReadsTheLiveKeyInBothModes)
{
    const struct {
        const char* name;
        bool stage;
        std::int32_t liveValue;   // -1: not written
        std::int32_t stageValue;  // -1: not written
        std::int32_t language;
    } cases[] = {
        {"live key", false, 3, -1, 3},
        {"no value", false, -1, -1, 0},
        {"stage mode, only the stage key", true, -1, 4, 0},
        {"stage mode reads the live key", true, 3, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the keys of the row before; otherwise the 3 written for "live key" would still be
        // found by "no value".
        std::filesystem::remove_all(Dir() / "config");
        SetStage(c.stage);
        if (c.liveValue >= 0)
            SetLanguage(LauncherConst::RegistryKey, static_cast<std::uint32_t>(c.liveValue));
        if (c.stageValue >= 0)
            SetLanguage(LauncherConst::RegistryKeyStage, static_cast<std::uint32_t>(c.stageValue));
        LauncherContext ctx;
        ctx.LoadUserOptions();
        EXPECT_EQ(ctx.GetLanguageId(), c.language);
        EXPECT_EQ(ctx.GetCloseAction(), 0);
        EXPECT_EQ(ctx.GetGameStartAction(), 0);
        EXPECT_EQ(ctx.GetAutoStart(), 1);
    }
}

TEST_F(UserOptionsTest, FailedSaveIsReportedAndLeavesNoTemporaryFile)
{
    std::filesystem::create_directories(Dir() / "UserOption/kesu_Option.dat");  // cannot be replaced
    LauncherContext ctx;
    EXPECT_FALSE(ctx.SaveUserOptions());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir() / "UserOption"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kesu_Option.dat"});
}

TEST(UserOptionsFile, WriterReportsWhy)
{
    TempDir dir;
    // A regular file in the folder's place blocks the write even for root, which permission bits
    // would not.
    dir.Write("blocker", "x");  // a file where the folder should be
    std::string error;
    EXPECT_FALSE(WriteUserOptionsFile(dir / "blocker/kesu_Option.dat", UserOptions{}, &error));
    EXPECT_NE(error, "");
    EXPECT_EQ(EncodeUserOptions(UserOptions{}), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\x01", 13));
}

}  // namespace
