// kesutool inf: the scrambled Info files to and from JSON, and the client data the build stages.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/ScrambledString.h"
#include "core/TextTable.h"
#include "engine/options/GameOptionDefList.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTool = fs::path(KE_TOOLS_DIR) / "kesutool";
const fs::path kProgramDir = KE_PROGRAM_DIR;

// Runs kesutool with `args` (paths are quoted by the caller); exit code, stdout in `out`.
int Tool(const std::string& args, const TempDir& dir, std::string* out = nullptr)
{
    // Every call with the same TempDir reuses this file, so output that is needed later must be
    // read or copied before the next call.
    const fs::path stdoutFile = dir / "tool.out";
    const std::string cmd = "'" + kTool.string() + "' " + args + " > '" + stdoutFile.string() + "' 2> '" +
                            (dir / "tool.err").string() + "'";
    const int status = std::system(cmd.c_str());
    if (out)
        *out = TempDir::Read(stdoutFile);
    // std::system returns a wait status, not the exit code. Anything but a normal exit becomes -1,
    // a value no test expects, so it cannot pass for an ordinary failure with code 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep blanks and special characters in a path away from the shell. A path that
// itself contains a single quote would end the quoting early.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Pairs the word that the tool takes for a format with a file of that format, relative to the
// program folder.
struct Staged {
    const char* kind;
    const char* file;
};
const Staged kStaged[] = {
    {"langinfo", "Info/Langinfo.inf"},
    {"gameinfo", "Info/gl_gameinfo.inf"},
    {"gameoption", "Info/gl_gameoption.inf"},
};

TEST(InfTool, StagedFilesRoundTripByteForByte)
{
    TempDir dir;
    for (const auto& s : kStaged) {
        SCOPED_TRACE(s.file);
        const fs::path original = kProgramDir / s.file;
        ASSERT_TRUE(fs::exists(original));
        ASSERT_EQ(Tool(std::string("inf read ") + s.kind + " " + Q(original), dir), 0);
        // The shell empties tool.out before the tool starts, so the next command could not use it
        // as its input. The folder is shared by all three files, so the copy has to replace the
        // one from the previous round.
        fs::copy_file(dir / "tool.out", dir / "records.json", fs::copy_options::overwrite_existing);
        ASSERT_EQ(
            Tool(std::string("inf write ") + s.kind + " " + Q(dir / "records.json") + " " + Q(dir / "again.inf"), dir),
            0);
        EXPECT_EQ(TempDir::Read(dir / "again.inf"), TempDir::Read(original));
    }
}

// The first file is written from hand-made JSON that leaves fields out, and the second from the
// JSON the tool printed for the first. Equal bytes mean that printing loses nothing, including the
// defaults filled in for omitted fields.
TEST(InfTool, WriteReadWriteKeepsEveryByte)
{
    TempDir dir;
    const struct {
        const char* kind;
        const char* json;
    } cases[] = {
        {"langinfo",
         R"([{"code":"ko","nameTextKey":"","id":-3,"pageText1":"\ud55c\uad6d\uc5b4","pageText2":"ko_KR"},
             {"code":"x","id":2147483647}])"},
        {"gameinfo",
         R"([{"gameIndex":7,"optionsBeforeStart":1,"requiredDiskSpaceMb":2,"displayName":"G \u00e9\ud83c\udfae",
              "live":{"registryKey":"SOFTWARE\\A","minimumVersion":5,"otpCheck":1,"uninstallWaitMode":-1},
              "stage":{"restoreUrl":"http://127.0.0.1/r","uninstallWaitMode":2}},
             {"gameIndex":7,"displayName":"second"}])"},
        {"gameoption",
         R"([{"gameIndex":1,"name":"n","serverList":["a:1.2.3.4:5"],"languageList":["English:EN","Deutsch:DE"],
              "resolutionList":[],"stageServerList":["s:127.0.0.1:9"]},
             {"gameIndex":2,"name":"","serverCount":-1,"resolutionCount":-7}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        dir.Write("in.json", c.json);
        ASSERT_EQ(Tool(std::string("inf write ") + c.kind + " " + Q(dir / "in.json") + " " + Q(dir / "a.inf"), dir), 0);
        std::string json;
        ASSERT_EQ(Tool(std::string("inf read ") + c.kind + " " + Q(dir / "a.inf"), dir, &json), 0);
        dir.Write("back.json", json);
        ASSERT_EQ(Tool(std::string("inf write ") + c.kind + " " + Q(dir / "back.json") + " " + Q(dir / "b.inf"), dir),
                  0);
        // This comparison alone would also accept a value changed in the same way on both passes,
        // so the exact bytes of one option record are checked below.
        EXPECT_EQ(TempDir::Read(dir / "a.inf"), TempDir::Read(dir / "b.inf"));
    }
    // The negative list counts survive: the option file keeps -1 and -7.
    dir.Write("in.json", R"([{"gameIndex":2,"name":"","serverCount":-1,"resolutionCount":-7}])");
    ASSERT_EQ(Tool("inf write gameoption " + Q(dir / "in.json") + " " + Q(dir / "o.inf"), dir), 0);
    std::string expected;
    AppendInt32(expected, 1);
    AppendInt32(expected, 2);
    AppendInt32(expected, 0);  // empty name
    // The server count comes first and the resolution count last, with the two other lists between
    // them. A negative count has no entries behind it, so the file is seven numbers, 28 bytes in
    // all.
    for (std::int32_t n : {-1, 0, 0, -7})
        AppendInt32(expected, n);
    EXPECT_EQ(TempDir::Read(dir / "o.inf"), expected);
}

TEST(InfTool, WrittenFilesAreWhatTheReadersExpect)
{
    TempDir dir;
    dir.Write("in.json",
              R"([{"code":"en","nameTextKey":"TXT_Lang_English","id":1,"pageText1":"p1","pageText2":"p2"}])");
    ASSERT_EQ(
        Tool("inf write langinfo " + Q(dir / "in.json") + " " + Q(dir / "Info/Langinfo.inf") + " --key 0x1234", dir),
        0);
    // The expected bytes are put together field by field, so an error shared by the tool's reader
    // and writer would still show. The id lies between nameTextKey and pageText1, although
    // LanguageInfo holds it last.
    std::string expected;
    AppendInt32(expected, 1);
    AppendScrambledString(expected, "en", 0x1234);
    AppendScrambledString(expected, "TXT_Lang_English", 0x1234);
    AppendInt32(expected, 1);
    AppendScrambledString(expected, "p1", 0x1234);
    AppendScrambledString(expected, "p2", 0x1234);
    const std::string bytes = TempDir::Read(dir / "Info/Langinfo.inf");
    EXPECT_EQ(bytes, expected);
    // 'e' (0x65) scrambled with 0x1234 is 0x1251, stored low byte first.
    ASSERT_GT(bytes.size(), 10u);
    // Offset 8 skips the record count and the unit count of "en", four bytes each, and lands on
    // the first scrambled unit.
    EXPECT_EQ(bytes.substr(8, 2), std::string("\x51\x12", 2));

    std::string json;
    // 4660 is 0x1234 in decimal, so the key option has to accept both notations for the same key.
    EXPECT_EQ(Tool("inf read langinfo " + Q(dir / "Info/Langinfo.inf") + " --key 4660", dir, &json), 0);
    EXPECT_NE(json.find("TXT_Lang_English"), std::string::npos);
}

TEST(InfTool, BadInputFails)
{
    TempDir dir;
    // Valid JSON with the wrong outer type: the tool needs an array of records.
    dir.Write("bad.json", R"({"not":"an array"})");
    dir.Write("badtype.json", R"([{"gameIndex":"seven"}])");
    // The wrong value sits inside the nested live object, and a fraction is refused rather than
    // rounded to a whole number.
    dir.Write("badmode.json", R"([{"gameIndex":1,"live":{"otpCheck":1.5}}])");
    dir.Write("badlist.json", R"([{"gameIndex":1,"serverList":["a",2]}])");
    dir.Write("broken.json", R"([{"gameIndex":1)");
    // One hundred thousand nested arrays are well-formed JSON, but a parser that recurses without
    // a limit would exhaust its stack. The tool has to report an ordinary failure instead.
    dir.Write("deep.json", std::string(100000, '[') + std::string(100000, ']'));
    // Exit code 1 stands for input that cannot be used, including an unknown kind, and 2 for a
    // command with its arguments missing. The key 70000 is above 65535, the largest value 16 bits
    // can hold.
    const struct {
        std::string args;
        int code;
    } cases[] = {
        {"inf write gameinfo " + Q(dir / "bad.json") + " " + Q(dir / "x.inf"), 1},
        {"inf write gameinfo " + Q(dir / "badtype.json") + " " + Q(dir / "x.inf"), 1},
        {"inf write gameinfo " + Q(dir / "badmode.json") + " " + Q(dir / "x.inf"), 1},
        {"inf write gameoption " + Q(dir / "badlist.json") + " " + Q(dir / "x.inf"), 1},
        {"inf write gameinfo " + Q(dir / "broken.json") + " " + Q(dir / "x.inf"), 1},
        {"inf write gameinfo " + Q(dir / "deep.json") + " " + Q(dir / "x.inf"), 1},
        {"inf write gameinfo " + Q(dir / "missing.json") + " " + Q(dir / "x.inf"), 1},
        {"inf write sounds " + Q(dir / "bad.json") + " " + Q(dir / "x.inf"), 1},
        {"inf read gameinfo " + Q(dir / "missing.inf"), 1},
        {"inf read langinfo " + Q(dir / "bad.json") + " --key 70000", 1},
        {"inf read", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tool(c.args, dir), c.code) << c.args;
    }
    // All the failing writes name the same output file, so a single check shows that none of them
    // left even a partial file behind.
    EXPECT_FALSE(fs::exists(dir / "x.inf"));
}

// The programs and the tool share one reader and writer per file: bytes the library writes, read by
// the tool and written back, are the same bytes, and the library reads back every field.
TEST(InfTool, ToolAndProgramsReadAndWriteTheSameFiles)
{
    TempDir dir;
    // The tool is called without a key option below, so the library must write with the same key
    // that the tool uses by default.
    const std::uint16_t key = ScrambleKey();

    const std::vector<LanguageInfo> languages = {
        {"en", "TXT_Lang_English", "page one", "page two", 1},
        {"ko", "", "\ud55c\uad6d\uc5b4", "ko_KR", -3},
    };
    GameOptionInfo option;
    option.gameIndex = 12;
    option.name = "Twelve \u00e9";
    option.serverList = {"Live A:10.0.0.1:5000", "Live B:10.0.0.2:5001"};
    // The counts are fields of their own, stored beside the lists, so each must be set to match
    // its list for the entries to be read back.
    option.serverCount = 2;
    option.stageServerList = {"Stage:127.0.0.1:6000"};
    option.stageServerCount = 1;
    option.languageCount = -1;  // stored negative: reads no entries
    option.resolutionList = {"800x600:800:600"};
    option.resolutionCount = 1;
    // An option with nothing but an index checks that empty names and lists take up the right
    // space. It is written second, after a record with entries of varying length.
    GameOptionInfo empty;
    empty.gameIndex = 3;
    GameInfo game;
    game.gameIndex = 7;
    game.displayName = "Seven";
    game.live.registryKey = "SOFTWARE\\Seven";
    game.stage.restoreUrl = "http://127.0.0.1/r";
    game.live.uninstallWaitMode = -1;

    // The lambdas capture the key and the records by reference, so they may be called only while
    // those locals exist, as in the loop below.
    const struct {
        const char* kind;
        std::string bytes;                                   // written by the library
        std::function<bool(std::string_view)> readsTheSame;  // the library reads the records back
    } cases[] = {
        {"langinfo", SerializeLanguageInfo(languages, key),
         [&](std::string_view b) { return ParseLanguageInfo(b, key, kRecordStringUnits) == languages; }},
        {"gameoption", GameOptionDefList::Serialize({option, empty}, key),
         [&](std::string_view b) {
             return GameOptionDefList::Parse(b, key, kRecordStringUnits) == std::vector{option, empty};
         }},
        {"gameinfo", GameInfoList::Serialize({game}, key),
         [&](std::string_view b) { return GameInfoList::Parse(b, key, kRecordStringUnits) == std::vector{game}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Checked before the tool runs, so a fault in the library's own reading is not mistaken
        // for one in the tool.
        ASSERT_TRUE(c.readsTheSame(c.bytes));
        dir.Write("library.inf", c.bytes);
        std::string json;
        ASSERT_EQ(Tool(std::string("inf read ") + c.kind + " " + Q(dir / "library.inf"), dir, &json), 0);
        dir.Write("records.json", json);
        ASSERT_EQ(
            Tool(std::string("inf write ") + c.kind + " " + Q(dir / "records.json") + " " + Q(dir / "tool.inf"), dir),
            0);
        const std::string written = TempDir::Read(dir / "tool.inf");
        EXPECT_EQ(written, c.bytes);
        // On failure the printed JSON is shown, as it is the step between the two files and tells
        // which side lost a value.
        EXPECT_TRUE(c.readsTheSame(written)) << json;
    }
}

// Files written here with the deployment's scrambling constant, as the tool reads them by default.
class InfToolFiles : public ::testing::Test {
protected:
    TempDir dir_;
    const std::uint16_t key_ = ScrambleKey();
};

TEST(InfTool, DamagedFilePrintsItsCompleteRecordsAndFails)
{
    TempDir dir;
    dir.Write("in.json", R"([{"gameIndex":3,"displayName":"one"},{"gameIndex":4,"displayName":"two"}])");
    ASSERT_EQ(Tool("inf write gameinfo " + Q(dir / "in.json") + " " + Q(dir / "g.inf"), dir), 0);
    const std::string whole = TempDir::Read(dir / "g.inf");
    // A game record ends in 32-bit numbers, so cutting 6 bytes removes the last one and half of
    // the one before. Game 4 is then incomplete, while game 3 is untouched and still printed.
    dir.Write("cut.inf", whole.substr(0, whole.size() - 6));
    std::string json;
    EXPECT_EQ(Tool("inf read gameinfo " + Q(dir / "cut.inf"), dir, &json), 1);
    EXPECT_NE(json.find("\"one\""), std::string::npos);
    EXPECT_EQ(json.find("\"two\""), std::string::npos);
    // Both records are whole here, but a single byte left over after them is enough for a failing
    // exit code.
    dir.Write("extra.inf", whole + "x");
    EXPECT_EQ(Tool("inf read gameinfo " + Q(dir / "extra.inf"), dir), 1);
}

TEST_F(InfToolFiles, FilesTheRecordsDoNotWriteBackFail)
{
    // A language record whose nameTextKey is stored with a negative count: the launcher reads an
    // empty string, but writing the printed record back would store count 0.
    std::string negative;
    AppendInt32(negative, 1);
    AppendScrambledString(negative, "en", key_);
    AppendInt32(negative, -1);
    AppendInt32(negative, 1);
    AppendScrambledString(negative, "p1", key_);
    AppendScrambledString(negative, "p2", key_);

    // The shortest useful option record: a count of 1, index 4, a name and four empty lists. Its
    // last four bytes are exactly one list count, which the cases below add to or cut off.
    std::string option;
    AppendInt32(option, 1);
    AppendInt32(option, 4);
    AppendScrambledString(option, "name", key_);
    for (int list = 0; list < 4; ++list)
        AppendInt32(option, 0);

    // Printing and the exit code are separate: whole records are printed even when the file fails.
    // One byte less cuts into pageText2, and four bytes less remove the last list count, so in
    // both cases the only record is incomplete and "[]" is printed.
    const struct {
        const char* kind;
        std::string bytes;
        int code;
        const char* printed;  // a text the printed records hold
    } cases[] = {
        {"langinfo", negative, 1, "\"p2\""},
        {"langinfo", negative.substr(0, negative.size() - 1), 1, "[]"},
        {"gameoption", option, 0, "\"name\""},
        {"gameoption", option + std::string(4, '\0'), 1, "\"name\""},
        {"gameoption", option.substr(0, option.size() - 4), 1, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " of " + std::to_string(c.bytes.size()) + " bytes");
        dir_.Write("in.inf", c.bytes);
        std::string json;
        EXPECT_EQ(Tool(std::string("inf read ") + c.kind + " " + Q(dir_ / "in.inf"), dir_, &json), c.code);
        EXPECT_NE(json.find(c.printed), std::string::npos) << json;
    }
}

// The staged client data as the launcher reads it.
class StagedData : public ::testing::Test {
protected:
    // The loaders below are given relative paths such as Info/Langinfo.inf, so the working
    // directory has to be the program folder. It belongs to the whole process, which is why
    // TearDown puts the old one back for later tests.
    void SetUp() override
    {
        old_ = fs::current_path();
        fs::current_path(kProgramDir);
    }
    void TearDown() override { fs::current_path(old_); }
    fs::path old_;
};

std::set<std::string> TableKeys(const fs::path& file)
{
    std::map<std::string, std::string> map;
    // The entries go into a map, so a key that a table defines twice counts once.
    TextTable::ParseInto(TempDir::Read(file), map);
    std::set<std::string> keys;
    for (const auto& [key, text] : map) {
        keys.insert(key);
    }
    return keys;
}

TEST_F(StagedData, LanguagesCatalogAndTextTablesFitTogether)
{
    LauncherContext ctx;
    ctx.LoadLanguageInfo("Info/Langinfo.inf");
    const auto languages = ctx.GetLanguageList();
    ASSERT_GE(languages.size(), 2u);

    std::set<std::string> firstKeys;
    for (const auto& lang : languages) {
        SCOPED_TRACE(lang.code);
        const fs::path table = kProgramDir / ("texttable_" + lang.code + ".txt");
        ASSERT_TRUE(fs::exists(table));
        const auto keys = TableKeys(table);
        // The first language supplies the reference set and each later one is compared with it.
        // Equality fails on missing keys as well as on extra ones.
        if (firstKeys.empty())
            firstKeys = keys;
        EXPECT_EQ(keys, firstKeys);  // every language defines the same keys
        // A language's own name is looked up in every table, since the key sets are equal and this
        // one must contain it.
        EXPECT_TRUE(keys.count(lang.nameTextKey));
        TextTable texts;
        ASSERT_TRUE(texts.Load(lang.code));
        for (const auto& key : keys) {
            // TXT_None is the empty fallback, so it is left out of the check for a text.
            if (key != "TXT_None") {
                EXPECT_TRUE(texts.HasText(key)) << key;
            }
        }
    }

    GameInfoList games;
    games.Load("Info/gl_gameinfo.inf");
    ASSERT_FALSE(games.GetGames().empty());
    // The context builds its table without being given the local list, so the lookups below
    // compare two separate sources. Two games sharing a service code would fail too, as one code
    // can lead back to only one index.
    ctx.BuildServiceCodeTable();
    for (const auto& g : games.GetGames()) {
        SCOPED_TRACE(g.displayName);
        EXPECT_NE(g.displayName, "");
        EXPECT_EQ(ctx.GetGameIdByServiceCode(g.serviceCode), g.gameIndex);
        // Equal keys would make an installed live game look like an installed stage game.
        EXPECT_NE(g.GetRegistryKey(true), g.GetRegistryKey(false));
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix. The staged data must point at the local machine.
        for (const std::string& url : {g.live.installUrl, g.live.patchUrl, g.stage.patchUrl})
            EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    }
}

// Every text key that the programs' sources name ("TXT_..." literals) has a text in every staged
// language, so no box or caption of the client falls back to the empty TXT_None text.
TEST_F(StagedData, EveryKeyTheSourcesNameHasATextInEveryLanguage)
{
    // Only complete quoted literals match, and group 1 is the key without its quotes. A key put
    // together at run time is not seen by this scan.
    const std::regex literal("\"(TXT_[A-Za-z0-9_]+)\"");
    std::map<std::string, std::string> used;  // key -> first file naming it
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KE_SOURCE_DIR) / "src")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        const std::string text = TempDir::Read(entry.path());
        // The iterator points into "text", which therefore has to be a named variable that
        // outlives the loop. emplace does not replace an existing entry, so the first file found
        // for a key stays in the message.
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
            used.emplace((*it)[1].str(), entry.path().filename().string());
    }
    // With a wrong source folder or pattern the map would be empty and the loops below would pass
    // without checking anything.
    ASSERT_TRUE(used.count("TXT_None"));  // the scan sees the sources

    LauncherContext ctx;
    ctx.LoadLanguageInfo("Info/Langinfo.inf");
    for (const auto& lang : ctx.GetLanguageList()) {
        SCOPED_TRACE(lang.code);
        TextTable texts;
        ASSERT_TRUE(texts.Load(lang.code));
        for (const auto& [key, file] : used) {
            if (key != "TXT_None") {
                EXPECT_TRUE(texts.HasText(key)) << key << " (named in " << file << ")";
            }
        }
    }
}

}  // namespace
