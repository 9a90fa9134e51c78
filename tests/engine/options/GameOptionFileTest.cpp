// Per-game option files: the binary layouts, the readers and writers of the per-game tables, the
// language code of the game's Patch.ini, and the game's settings program.
#include <gtest/gtest.h>

#include "GameOptionSandbox.h"
#include "core/Logger.h"
#include "core/ScrambledString.h"
#include "engine/launch/GameOtherSettings.h"
#include "engine/options/GameOptionFile.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(std::initializer_list<std::int32_t> ints, int flag = -1)
{
    std::string b;
    for (std::int32_t v : ints)
        AppendInt32(b, v);
    if (flag >= 0)
        b += static_cast<char>(flag);
    return b;
}

class GameOptionFileTest : public GameOptionSandbox {
protected:
    void SetUp() override
    {
        GameOptionSandbox::SetUp();
        std::vector<GameInfo> games;
        for (std::int32_t g = 1; g <= 34; ++g)
            games.push_back(Game(g, "UserOption/Game" + std::to_string(g) + ".dat"));
        LoadCatalog(games);
    }

    fs::path OptionFile(std::int32_t game) { return Dir() / ("UserOption/Game" + std::to_string(game) + ".dat"); }

    static void RunReader(std::int32_t game, GameOptionSelections& s) { GameOptionReaders()[game](s); }
    static void RunWriter(std::int32_t game, const GameOptionSelections& s) { GameOptionWriters()[game](s); }
};

GameOptionSelections Chosen()
{
    GameOptionSelections s;
    s.languageSelection = 2;
    s.serverSelection = 3;
    s.resolutionSelection = 4;
    s.fullMode = true;
    return s;
}

TEST_F(GameOptionFileTest, WritersStoreTheGamesLayout)
{
    const struct {
        std::int32_t game;
        std::string bytes;  // empty: no file
    } cases[] = {
        {9, Bytes({3})},
        {12, Bytes({3, 0})},  // live mode: the live field, stage 0
        {16, Bytes({4}, 1)},
        {17, Bytes({2, 4}, 1)},
        {22, Bytes({2, 4}, 1)},
        {34, Bytes({2, 4}, 1)},
        {23, Bytes({2})},
        {27, Bytes({2})},
        {32, Bytes({2})},
        {24, ""},  // live mode: nothing
        {29, Bytes({3, 2})},
        {1, ""},
        {10, ""},
        {33, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game);
        RunWriter(c.game, Chosen());
        if (c.bytes.empty())
            EXPECT_FALSE(fs::exists(OptionFile(c.game)));
        else
            EXPECT_EQ(Read(OptionFile(c.game)), c.bytes);
    }
}

// A game's option file is ours: a link planted at its name is neither read nor written through;
// it is moved aside and the file written in its place.
TEST_F(GameOptionFileTest, ALinkAtTheOptionFileIsMovedAside)
{
    const fs::path victim = Dir() / "victim";
    Write("victim", Bytes({7}));
    fs::create_directories(OptionFile(9).parent_path());
    fs::create_symlink(victim, OptionFile(9));
    GameOptionSelections read;
    RunReader(9, read);
    EXPECT_NE(read.serverSelection, 7);
    RunWriter(9, Chosen());
    EXPECT_EQ(Read(victim), Bytes({7}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(OptionFile(9))));
    EXPECT_EQ(Read(OptionFile(9)), Bytes({3}));
}

TEST_F(GameOptionFileTest, ReadersTakeTheGamesFields)
{
    struct Expect {
        std::int32_t language, server, resolution;
        bool fullMode, fullModeRead;
    };
    const struct {
        const char* name;
        std::int32_t game;
        std::string bytes;  // empty: no file
        Expect expect;      // starting from language 7, server 8, resolution 9, full mode on
    } cases[] = {
        {"server", 9, Bytes({5}), {7, 5, 9, true, false}},
        {"missing file: index 0", 9, "", {7, 0, 9, true, false}},
        {"live field", 12, Bytes({5, 6}), {7, 5, 9, true, false}},
        {"resolution and flag", 16, Bytes({5}, 1), {7, 8, 5, true, true}},
        {"flag 2 is not on", 16, Bytes({5}, 2), {7, 8, 5, false, true}},
        {"no file: resolution kept, full mode off", 16, "", {7, 8, 9, false, true}},
        {"three fields", 17, Bytes({1, 2}, 1), {1, 8, 2, true, true}},
        {"short file: rest default", 22, Bytes({1}) + "\x02\x00", {1, 8, 0, false, true}},
        {"longer file: layout only", 34, Bytes({1, 2}, 0) + "tail", {1, 8, 2, false, true}},
        {"language", 27, Bytes({6}), {6, 8, 9, true, false}},
        {"live mode: stage-only server untouched", 24, Bytes({5}), {7, 8, 9, true, false}},
        {"region and language", 29, Bytes({5, 6}), {6, 5, 9, true, false}},
        {"no options", 10, Bytes({5, 6}), {7, 8, 9, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(OptionFile(c.game));
        if (!c.bytes.empty())
            Write("UserOption/Game" + std::to_string(c.game) + ".dat", c.bytes);
        GameOptionSelections s;
        s.languageSelection = 7;
        s.serverSelection = 8;
        s.resolutionSelection = 9;
        s.fullMode = true;
        RunReader(c.game, s);
        EXPECT_EQ(s.languageSelection, c.expect.language);
        EXPECT_EQ(s.serverSelection, c.expect.server);
        EXPECT_EQ(s.resolutionSelection, c.expect.resolution);
        EXPECT_EQ(s.fullMode, c.expect.fullMode);
        EXPECT_EQ(s.fullModeRead, c.expect.fullModeRead);
    }
}

TEST_F(GameOptionFileTest, ModeFieldsOfGames12And24)
{
    GameOptionSelections s;
    // Game 12: the stage value written earlier survives a save in live mode, and the reverse.
    SetStage(true);
    s.serverSelection = 6;
    RunWriter(12, s);
    SetStage(false);
    s.serverSelection = 2;
    RunWriter(12, s);
    EXPECT_EQ(Read(OptionFile(12)), Bytes({2, 6}));
    SetStage(true);
    s.serverSelection = 0;
    RunReader(12, s);
    EXPECT_EQ(s.serverSelection, 6);

    // Game 24 is read and written in stage mode only.
    s.serverSelection = 4;
    RunWriter(24, s);
    EXPECT_EQ(Read(OptionFile(24)), Bytes({4}));
    s.serverSelection = 0;
    RunReader(24, s);
    EXPECT_EQ(s.serverSelection, 4);
}

TEST_F(GameOptionFileTest, GameWithoutOptionFileNameKeepsDefaults)
{
    LoadCatalog({Game(9)});
    GameOptionSelections s;
    s.serverSelection = 5;
    RunWriter(9, s);
    RunReader(9, s);
    EXPECT_EQ(s.serverSelection, 0);
    EXPECT_FALSE(fs::exists(Dir() / "UserOption"));
}

// Games 2, 11 and 20 keep the language code in their Patch.ini; game 2 its full mode in Option.dat.
class LangcodeTest : public GameOptionFileTest {
protected:
    static GameOptionSelections Languages(std::int32_t selection)
    {
        GameOptionSelections s;
        s.languageList = {"English:EN", "Deutsch:DE", "Fran\u00e7ais:FR", "no code"};
        s.languageSelection = selection;
        return s;
    }
};

TEST_F(LangcodeTest, ReadsTheLanguageLineOfTheCode)
{
    const struct {
        const char* name;
        const char* ini;  // nullptr: no file
        std::int32_t selection;
    } cases[] = {
        {"code found", "[other]\nlangcode=EN\n[Patch]\nversion=3\nLangCode = FR \n", 2},
        {"code not in the list", "[patch]\nlangcode=KO\n", 0},
        {"no key", "[patch]\nversion=1\n", 0},
        {"no file", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir() / "g11");
        fs::create_directories(Dir() / "g11");
        if (c.ini)
            Write("g11/PatchInfo/Patch.ini", c.ini);
        Install(11, (Dir() / "g11").string() + "/");
        GameOptionSelections s = Languages(3);
        s.languageList.pop_back();  // an entry without a code would match an absent one
        RunReader(11, s);
        EXPECT_EQ(s.languageSelection, c.selection);
        EXPECT_FALSE(s.fullModeRead);
    }
}

TEST_F(LangcodeTest, WritesOnlyTheLangcodeLine)
{
    const struct {
        const char* name;
        const char* before;  // nullptr: no file
        std::int32_t selection;
        const char* after;
    } cases[] = {
        {"value replaced in place", "; game\r\n[Patch]\r\nversion=3\r\nLangCode=EN\r\n[x]\r\nlangcode=EN\r\n", 1,
         "; game\r\n[Patch]\r\nversion=3\r\nLangCode=DE\r\n[x]\r\nlangcode=EN\r\n"},
        {"key added at the end of its section", "[patch]\nversion=3\n\n[x]\na=1\n", 2,
         "[patch]\nversion=3\nlangcode=FR\n\n[x]\na=1\n"},
        {"section added", "[x]\na=1", 0, "[x]\na=1\n[patch]\nlangcode=EN\n"},
        {"file created", nullptr, 1, "[patch]\r\nlangcode=DE\r\n"},
        {"selection outside the list: skipped", "[patch]\nlangcode=EN\n", 9, "[patch]\nlangcode=EN\n"},
        {"entry without a code: skipped", "[patch]\nlangcode=EN\n", 3, "[patch]\nlangcode=EN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir() / "g20");
        fs::create_directories(Dir() / "g20/PatchInfo");
        if (c.before)
            Write("g20/PatchInfo/Patch.ini", c.before);
        Install(20, (Dir() / "g20").string() + "/");
        RunWriter(20, Languages(c.selection));
        EXPECT_EQ(Read(Dir() / "g20/PatchInfo/Patch.ini"), c.after);
    }
}

TEST_F(LangcodeTest, Game2AlsoKeepsItsFullModeInOptionDat)
{
    fs::create_directories(Dir() / "g2/PatchInfo");
    Write("g2/Option.dat", "effectsound: 0\nfullscreenmode: 1\n");
    Install(2, (Dir() / "g2").string() + "/");
    GameOptionSelections s = Languages(1);
    s.fullMode = false;
    RunWriter(2, s);
    EXPECT_EQ(Read(Dir() / "g2/Option.dat"), "effectsound: 0\nfullscreenmode: 0\n");
    EXPECT_EQ(Read(Dir() / "g2/PatchInfo/Patch.ini"), "[patch]\r\nlangcode=DE\r\n");

    GameOptionSelections back = Languages(0);
    back.fullMode = true;
    RunReader(2, back);
    EXPECT_EQ(back.languageSelection, 1);
    EXPECT_FALSE(back.fullMode);
    EXPECT_TRUE(back.fullModeRead);
}

// The games' Patch.ini and game 2's Option.dat are files of ours: a link planted at their name
// is moved aside as it is (its target keeps its bytes) and a fresh file made; a reader does not
// go through it either.
TEST_F(LangcodeTest, ALinkAtTheGamesFilesIsMovedAsideAndItsTargetKept)
{
    for (const std::int32_t game : {2, 11, 20}) {
        SCOPED_TRACE("game " + std::to_string(game));
        const std::string g = "g" + std::to_string(game);
        fs::create_directories(Dir() / g / "PatchInfo");
        // A file of the game itself: a link that leaves the folder is never joined at all.
        const fs::path victim = Write(g + "/data/victim.txt", "[patch]\nlangcode=FR\nfullscreenmode: 1\n");
        std::vector<fs::path> links = {Dir() / g / "PatchInfo/Patch.ini"};
        if (game == 2)
            links.push_back(Dir() / g / "Option.dat");
        for (const fs::path& link : links)
            fs::create_symlink(victim, link);
        Install(game, (Dir() / g).string() + "/");

        GameOptionSelections read = Languages(1);
        read.languageList.pop_back();  // an entry without a code would match an absent one
        RunReader(game, read);
        EXPECT_EQ(read.languageSelection, 0) << "nothing read through the link";

        GameOptionSelections s = Languages(1);
        s.fullMode = false;
        RunWriter(game, s);
        EXPECT_EQ(Read(victim), "[patch]\nlangcode=FR\nfullscreenmode: 1\n");
        for (const fs::path& link : links) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << link;
            int kept = 0;
            for (const auto& e : fs::directory_iterator(link.parent_path()))
                kept +=
                    e.path().filename().string().starts_with(link.filename().string() + ".corrupt-") && e.is_symlink();
            EXPECT_EQ(kept, 1) << link;
        }
        EXPECT_EQ(Read(Dir() / g / "PatchInfo/Patch.ini"), "[patch]\r\nlangcode=DE\r\n");
        if (game == 2)
            EXPECT_NE(Read(Dir() / g / "Option.dat").find("fullscreenmode: 0\n"), std::string::npos);
    }
}

TEST_F(LangcodeTest, NothingWithoutTheGamesKey)
{
    fs::create_directories(Dir() / "g2/PatchInfo");
    Install(2, (Dir() / "g2").string() + "/", /*live=*/false);  // only the stage key exists
    GameOptionSelections s = Languages(1);
    RunWriter(2, s);
    EXPECT_FALSE(fs::exists(Dir() / "g2/PatchInfo/Patch.ini"));
    EXPECT_FALSE(fs::exists(Dir() / "g2/Option.dat"));
    s.languageSelection = 3;
    RunReader(2, s);
    EXPECT_EQ(s.languageSelection, 3);
    EXPECT_FALSE(s.fullModeRead);
}

// The player is not told of a write that fails (the dialog closes as usual), but the log is.
TEST_F(LangcodeTest, FailedWritesLeaveALogLine)
{
    // A folder stands where each file goes.
    fs::create_directories(OptionFile(9));
    fs::create_directories(Dir() / "g11/PatchInfo/Patch.ini");
    Install(11, (Dir() / "g11").string() + "/");
    ASSERT_TRUE(StartLogging(Dir() / "log", "KeLauncher", LocalTimeNow, std::chrono::milliseconds(0)));
    struct StopLogAtEnd {
        ~StopLogAtEnd() { StopDiagnostics(); }
    } stopLog;
    RunWriter(9, Chosen());
    RunWriter(11, Languages(1));
    StopDiagnostics();

    std::string log;
    for (const auto& entry : fs::recursive_directory_iterator(Dir() / "log"))
        log += Read(entry.path());
    // Whole paths: lines of other tests in this process (queued before the log started) name
    // files of the same names in their own folders.
    for (const char* file : {"UserOption/Game9.dat", "g11/PatchInfo/Patch.ini"})
        EXPECT_NE(log.find("Couldn't save '" + (Dir() / file).string() + "'"), std::string::npos) << file << "\n"
                                                                                                  << log;
}

TEST_F(GameOptionFileTest, OtherSettingsStartsTheGamesProgramWithoutAShell)
{
    LoadCatalog({Game(5, {}, "Setup Tool;rm -rf x"), Game(6, {}, "../evil"), Game(7, {}, "tool"), Game(8)});
    for (const char* folder : {"g5", "g6", "g8"})
        fs::create_directories(Dir() / folder);
    Install(5, (Dir() / "g5").string() + "/");
    Install(6, (Dir() / "g6").string() + "/");
    Install(7, "");
    Install(8, (Dir() / "g8").string() + "/");

    GameOtherSettings settings;
    std::vector<platform::ProcessStart> started;
    settings.SetProcessStarter([&](const platform::ProcessStart& s) {
        started.push_back(s);
        return platform::Result::Ok();
    });
    for (std::int32_t game : {5, 6, 7, 8, 30}) {
        settings.Open(game);
        EXPECT_EQ(settings.GetGameIndex(), game);
    }
    ASSERT_EQ(started.size(), 1u);  // 6: unsafe name, 7: no install folder, 8: no program, 30: no record
    EXPECT_EQ(started[0].program, Dir() / "g5" / "Setup Tool;rm -rf x");
    EXPECT_TRUE(started[0].arguments.empty());
    EXPECT_EQ(started[0].verb, "open");
}

}  // namespace
