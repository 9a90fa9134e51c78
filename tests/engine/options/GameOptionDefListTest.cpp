// GameOptionDefList: "Info/gl_gameoption.inf" as the data tool writes it, and short or malformed
// files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "GameOptionSandbox.h"
#include "core/ScrambledString.h"
#include "engine/options/GameOptionDefList.h"

namespace {

namespace fs = std::filesystem;

// Runs the reader of the game option list over files made in two ways: the JSON records go through
// the external tool and back, while damaged or overlong files are put together byte by byte with
// AppendInt32 and AppendScrambledString. The sandbox folder holds the files, and Load finds them
// there by relative path. Both ways must use ScrambleKey(), the key the reader unscrambles with.
// The loaded list is a singleton shared between tests, so each test loads its own file before it
// looks anything up, and the teardown empties the list again.
class GameOptionDefListTest : public GameOptionSandbox {
protected:
    // Loading a file that does not exist leaves the singleton empty, so no record from this test
    // reaches the next one.
    void TearDown() override
    {
        GameOptionDefList::GetInstance().Load("none");
        GameOptionSandbox::TearDown();
    }

    // "kesutool inf write gameoption" of `json` into Info/gl_gameoption.inf.
    fs::path WriteWithTool(const std::string& json)
    {
        const fs::path in = Write("records.json", json);
        const fs::path out = Dir() / "Info" / "gl_gameoption.inf";
        // The single quotes keep a path with spaces in one shell argument. The key goes over in
        // decimal, and without the same key the names and lists would not read back.
        const std::string cmd = "'" + (fs::path(KE_TOOLS_DIR) / "kesutool").string() + "' inf write gameoption '" +
                                in.string() + "' '" + out.string() + "' --key " + std::to_string(ScrambleKey());
        // std::system returns a wait status, not an exit code, so WIFEXITED has to hold before
        // WEXITSTATUS means anything. EXPECT is used because ASSERT cannot stand in a function
        // that returns a value.
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
        return out;
    }

    // Builds the expected record with each count equal to the size of its list. A test that needs
    // a count that differs from its list must overwrite it afterwards.
    static GameOptionInfo Record(std::int32_t index, std::string name, std::vector<std::string> servers,
                                 std::vector<std::string> stage, std::vector<std::string> languages,
                                 std::vector<std::string> resolutions)
    {
        GameOptionInfo r;
        r.gameIndex = index;
        r.name = std::move(name);
        // The counts are taken before the lists are moved, since a moved-from vector would no
        // longer give its size.
        r.serverCount = static_cast<std::int32_t>(servers.size());
        r.stageServerCount = static_cast<std::int32_t>(stage.size());
        r.languageCount = static_cast<std::int32_t>(languages.size());
        r.resolutionCount = static_cast<std::int32_t>(resolutions.size());
        r.serverList = std::move(servers);
        r.stageServerList = std::move(stage);
        r.languageList = std::move(languages);
        r.resolutionList = std::move(resolutions);
        return r;
    }
};

TEST_F(GameOptionDefListTest, ReadsEveryFieldTheToolWrites)
{
    WriteWithTool(R"([
      {"gameIndex":12,"name":"Twelve \u00e9\ud83c\udfae",
       "serverList":["Live A:10.0.0.1:5000","Live B:10.0.0.2:5001"],
       "stageServerList":["Stage:127.0.0.1:6000"],
       "languageList":["English:EN","Deutsch:DE","Espa\u00f1ol:ES"],
       "resolutionList":["1280x720:1280:720","1920x1080:1920:1080","800x600:800:600","640x480:640:480"]},
      {"gameIndex":29,"name":"regions","serverList":["Europe:2"],"languageCount":-1},
      {"gameIndex":12,"name":"second twelve"}
    ])");
    auto& list = GameOptionDefList::GetInstance();
    list.Load("Info/gl_gameoption.inf");

    // With two records of index 12 the look-up gives the first in file order; the second still
    // counts among the three records.
    EXPECT_EQ(list.Find(12),
              Record(12, "Twelve \u00e9\U0001F3AE", {"Live A:10.0.0.1:5000", "Live B:10.0.0.2:5001"},
                     {"Stage:127.0.0.1:6000"}, {"English:EN", "Deutsch:DE", "Espa\u00f1ol:ES"},
                     {"1280x720:1280:720", "1920x1080:1920:1080", "800x600:800:600", "640x480:640:480"}));
    GameOptionInfo regions = Record(29, "regions", {"Europe:2"}, {}, {}, {});
    regions.languageCount = -1;  // a negative count reads no strings and is kept
    EXPECT_EQ(list.Find(29), regions);
    EXPECT_EQ(list.GetRecords().size(), 3u);

    EXPECT_TRUE(list.Contains(29));
    EXPECT_FALSE(list.Contains(7));
    EXPECT_EQ(list.Find(7), GameOptionInfo{});
}

TEST_F(GameOptionDefListTest, MissingFileLeavesEveryLookUpEmpty)
{
    WriteWithTool(R"([{"gameIndex":3,"name":"x"}])");
    auto& list = GameOptionDefList::GetInstance();
    list.Load("Info/gl_gameoption.inf");
    ASSERT_TRUE(list.Contains(3));
    list.Load("Info/missing.inf");  // a reload empties the list first
    EXPECT_FALSE(list.Contains(3));
    EXPECT_TRUE(list.GetRecords().empty());
}

// Cuts the file at each length short of the whole. The second record is therefore never complete,
// and the result can only be no record or the first one.
TEST_F(GameOptionDefListTest, CutFileKeepsOnlyCompleteRecords)
{
    const std::string whole = Read(WriteWithTool(R"([
      {"gameIndex":1,"name":"one","serverList":["a:1:2"],"languageList":["L:EN"]},
      {"gameIndex":2,"name":"two","resolutionList":["r:1:2","s:3:4"]}
    ])"));
    const auto all = GameOptionDefList::Parse(whole, ScrambleKey(), kRecordStringUnits);
    ASSERT_EQ(all.size(), 2u);
    // Rebuilds the first record in file order: index, name, then a count and its strings for
    // servers, stage servers, languages and resolutions. The 4 added at the end are the bytes of
    // the leading record count, so firstEnd is the smallest size that holds record one completely.
    const std::size_t firstEnd = [&] {
        std::string one;
        AppendInt32(one, 1);
        AppendScrambledString(one, "one", ScrambleKey());
        AppendInt32(one, 1);
        AppendScrambledString(one, "a:1:2", ScrambleKey());
        AppendInt32(one, 0);
        AppendInt32(one, 1);
        AppendScrambledString(one, "L:EN", ScrambleKey());
        AppendInt32(one, 0);
        return 4 + one.size();
    }();
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const auto records = GameOptionDefList::Parse(whole.substr(0, size), ScrambleKey(), kRecordStringUnits);
        ASSERT_EQ(records.size(), size < firstEnd ? 0u : 1u);
        if (!records.empty()) {
            EXPECT_EQ(records[0], all[0]);
        }
    }
}

TEST_F(GameOptionDefListTest, MalformedCountsStopTheReading)
{
    const std::uint16_t key = ScrambleKey();
    // Gives the start of a file up to the first record's name; the caller appends the four list
    // counts or breaks off there.
    auto header = [&](std::int32_t records, std::int32_t index) {
        std::string b;
        AppendInt32(b, records);
        AppendInt32(b, index);
        AppendScrambledString(b, "n", key);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t records;
    };
    // Four zero counts, one per list, complete the smallest whole record.
    std::string oneGood = header(1, 4);
    for (int i = 0; i < 4; ++i)
        AppendInt32(oneGood, 0);
    std::string hugeList = header(1, 4);
    AppendInt32(hugeList, 0x7fffffff);  // server count far beyond the file
    AppendScrambledString(hugeList, "s", key);
    // Unlike a list count that is too large, which loses its record, a record count that is too
    // large keeps the records read before the data ran out. The explicit length 4 replaces exactly
    // the count, stored low byte first.
    std::string hugeRecordCount = oneGood;
    hugeRecordCount.replace(0, 4, "\xff\xff\xff\x7f", 4);  // 2^31-1 records, one present
    std::string hugeString = header(1, 4);
    AppendInt32(hugeString, 1);
    AppendInt32(hugeString, 0x40000000);  // a string longer than the file
    // Four 0xff bytes are -1. As a record count this yields no records, although a whole one
    // follows.
    std::string negativeRecordCount = oneGood;
    negativeRecordCount.replace(0, 4, "\xff\xff\xff\xff", 4);
    const Case cases[] = {
        {"empty file", "", 0},
        {"only a record count", std::string("\x02\0\0\0", 4), 0},
        {"one whole record", oneGood, 1},
        {"list count beyond the file", hugeList, 0},
        {"record count beyond the file", hugeRecordCount, 1},
        {"string count beyond the file", hugeString, 0},
        {"negative record count", negativeRecordCount, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("Info/gl_gameoption.inf", c.bytes);
        GameOptionDefList::GetInstance().Load("Info/gl_gameoption.inf");
        EXPECT_EQ(GameOptionDefList::GetInstance().GetRecords().size(), c.records);
    }
}

// The limit cuts what is stored, not what is read: if reading stopped at the limit, the next count
// would be taken from the middle of the name and the server list would be wrong.
TEST_F(GameOptionDefListTest, OverlongNameIsCutAtTheRecordLimit)
{
    const std::string longName(3000, 'n');
    std::string bytes;
    AppendInt32(bytes, 1);
    AppendInt32(bytes, 5);
    AppendScrambledString(bytes, longName, ScrambleKey());
    AppendInt32(bytes, 1);
    AppendScrambledString(bytes, "after:1:2", ScrambleKey());
    // Zero counts for stage servers, languages and resolutions; without them the record would be
    // incomplete and dropped.
    for (int i = 0; i < 3; ++i)
        AppendInt32(bytes, 0);
    Write("Info/gl_gameoption.inf", bytes);
    GameOptionDefList::GetInstance().Load("Info/gl_gameoption.inf");
    const GameOptionInfo r = GameOptionDefList::GetInstance().Find(5);
    EXPECT_EQ(r.name, longName.substr(0, kRecordStringUnits));
    EXPECT_EQ(r.serverList, std::vector<std::string>{"after:1:2"});  // the rest of the name was consumed
}

}  // namespace
