// Game catalog: file layout, damaged files, version stamps, last-run order.
#include <gtest/gtest.h>

#include <variant>

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/ScrambledString.h"
#include "platform/RegistryStore.h"
#include "support/Sandbox.h"

namespace {

using Item = std::variant<std::int32_t, std::string>;

// Bytes of a catalog record laid out item by item (written here independently of the reader).
std::string Bytes(const std::vector<Item>& items)
{
    // A string goes out as a 32-bit unit count followed by its scrambled 16-bit units, so an empty
    // string takes exactly four bytes. The tests that patch or cut bytes depend on that.
    std::string out;
    for (const auto& item : items) {
        // get_if gives null for an item that holds a string, which sends it to the else branch.
        // The variant has only these two types, so std::get there cannot throw.
        if (const auto* n = std::get_if<std::int32_t>(&item))
            AppendInt32(out, *n);
        else
            AppendScrambledString(out, std::get<std::string>(item), ScrambleKey());
    }
    return out;
}

// One record in file order where every string holds its own field name and every int a distinct
// number, so a field read into the wrong place shows which.
std::vector<Item> DistinctRecord(std::int32_t index, const std::string& tag = "")
{
    // Positions matter to callers that overwrite items: 0 to 2 are the numbers, 3 to 11 the nine
    // common strings, 12 to 27 the live block and 28 to 43 the stage block.
    std::vector<Item> r = {index, 101, 102};
    for (const char* f : {"displayName", "nameTextKey", "serviceCode", "settingsProgram", "optionFileName",
                          "processName", "executableFolder", "executablePrefix", "patchVersionPath"})
        r.push_back(tag + f);
    // Both modes use one layout of 13 strings and then three numbers, 16 items in all. The tag
    // goes in front of the mode, as in "first live.patchUrl".
    for (const std::string mode : {"live.", "stage."}) {
        for (const char* f : {"executableFileName", "extraExecutableFileName", "uninstallerFileName",
                              "launchArgsTemplate", "installUrl", "patchUrl", "gamePageUrl", "registryKey",
                              "altRegistryKey", "protocolKey", "extraDownloadUrl", "restoreListUrl", "restoreUrl"})
            r.push_back(tag + mode + f);
        // The live numbers become 201, 202 and 203 and the stage ones 301, 302 and 303, so a swap
        // of the two blocks shows in the numbers as well as in the strings.
        const std::int32_t base = mode == "live." ? 200 : 300;
        r.insert(r.end(), {base + 1, base + 2, base + 3});
    }
    return r;
}

// The mode prefix and base must match what DistinctRecord used: "live." with 200, "stage." with
// 300. The strings are compared without a tag, so this fits only records built with the default
// empty tag.
void ExpectDistinctFields(const GameModeInfo& m, const std::string& mode, std::int32_t base)
{
    EXPECT_EQ(m.executableFileName, mode + "executableFileName");
    EXPECT_EQ(m.extraExecutableFileName, mode + "extraExecutableFileName");
    EXPECT_EQ(m.uninstallerFileName, mode + "uninstallerFileName");
    EXPECT_EQ(m.launchArgsTemplate, mode + "launchArgsTemplate");
    EXPECT_EQ(m.installUrl, mode + "installUrl");
    EXPECT_EQ(m.patchUrl, mode + "patchUrl");
    EXPECT_EQ(m.gamePageUrl, mode + "gamePageUrl");
    EXPECT_EQ(m.registryKey, mode + "registryKey");
    EXPECT_EQ(m.altRegistryKey, mode + "altRegistryKey");
    EXPECT_EQ(m.protocolKey, mode + "protocolKey");
    EXPECT_EQ(m.extraDownloadUrl, mode + "extraDownloadUrl");
    EXPECT_EQ(m.restoreListUrl, mode + "restoreListUrl");
    EXPECT_EQ(m.restoreUrl, mode + "restoreUrl");
    EXPECT_EQ(m.minimumVersion, base + 1);
    EXPECT_EQ(m.otpCheck, base + 2);
    EXPECT_EQ(m.uninstallWaitMode, base + 3);
}

// The count is written as given and never checked against the number of records, which lets a test
// store a count that is too large or negative.
std::string Catalog(std::int32_t count, const std::vector<std::vector<Item>>& records)
{
    std::string out;
    AppendInt32(out, count);
    for (const auto& r : records)
        out += Bytes(r);
    return out;
}

class GameInfoListTest : public StateSandbox {};

TEST_F(GameInfoListTest, EveryFieldInItsPlace)
{
    // Index 5 differs from every other number in the record, so reading gameIndex from the wrong
    // place cannot pass by chance.
    Write("Info/gl_gameinfo.inf", Catalog(1, {DistinctRecord(5)}));
    GameInfoList list;
    list.Load("Info/gl_gameinfo.inf");
    const GameInfo g = list.FindGame(5);
    EXPECT_EQ(g.gameIndex, 5);
    EXPECT_EQ(g.optionsBeforeStart, 101);
    EXPECT_EQ(g.requiredDiskSpaceMb, 102);
    EXPECT_EQ(g.displayName, "displayName");
    EXPECT_EQ(g.nameTextKey, "nameTextKey");
    EXPECT_EQ(g.serviceCode, "serviceCode");
    EXPECT_EQ(g.settingsProgram, "settingsProgram");
    EXPECT_EQ(g.optionFileName, "optionFileName");
    EXPECT_EQ(g.processName, "processName");
    EXPECT_EQ(g.executableFolder, "executableFolder");
    EXPECT_EQ(g.executablePrefix, "executablePrefix");
    EXPECT_EQ(g.patchVersionPath, "patchVersionPath");
    ExpectDistinctFields(g.live, "live.", 200);
    ExpectDistinctFields(g.stage, "stage.", 300);

    // Mode readers pick their variant; the process name has one for both.
    for (bool live : {true, false}) {
        // The flag is true for live and false for stage. SelectByStage follows the same sense and
        // returns the launch argument template of the chosen mode.
        const std::string mode = live ? "live." : "stage.";
        EXPECT_EQ(g.GetRegistryKey(live), mode + "registryKey");
        EXPECT_EQ(g.GetProtocolKey(live), mode + "protocolKey");
        EXPECT_EQ(g.GetExtraDownloadUrl(live), mode + "extraDownloadUrl");
        EXPECT_EQ(g.GetRestoreUrl(live), mode + "restoreUrl");
        EXPECT_EQ(g.GetRestoreListUrl(live), mode + "restoreListUrl");
        EXPECT_EQ(g.SelectByStage(live), mode + "launchArgsTemplate");
    }
    EXPECT_EQ(g.GetProcessName(), "processName");
}

TEST_F(GameInfoListTest, LookupsByIndex)
{
    // Index 7 occurs twice with different tags. The list keeps both records, hence the size of 3,
    // and FindGame returns the one that comes first in the file.
    Write("Info/gl_gameinfo.inf",
          Catalog(3, {DistinctRecord(7, "first "), DistinctRecord(3), DistinctRecord(7, "second ")}));
    GameInfoList list;
    list.Load("Info/gl_gameinfo.inf");
    EXPECT_EQ(list.GetGames().size(), 3u);
    EXPECT_EQ(list.FindGame(7).displayName, "first displayName");
    // An index that is not in the catalog gives a default GameInfo, not an error, so callers have
    // to recognise the empty record themselves.
    for (int index : {0, 35, -1}) {
        const GameInfo g = list.FindGame(index);
        EXPECT_EQ(g, GameInfo{}) << index;
    }

    // Loading a missing file empties the list instead of keeping the three games from before, so
    // game 7 is no longer found.
    list.Load("Info/missing.inf");
    EXPECT_TRUE(list.GetGames().empty());
    EXPECT_EQ(list.FindGame(7).displayName, "");
}

TEST_F(GameInfoListTest, DamagedFilesKeepOnlyCompleteRecords)
{
    const std::string two = Catalog(2, {DistinctRecord(1), DistinctRecord(2)});
    // This is the count plus one record. Records 1 and 2 differ only in the index and are equally
    // long, so cutting "two" at this length leaves a count of 2 with exactly one whole record
    // after it.
    const std::size_t first = Catalog(1, {DistinctRecord(1)}).size();

    std::string hugeString = Catalog(1, {DistinctRecord(1)});
    AppendInt32(hugeString, 2);
    AppendInt32(hugeString, 101);
    AppendInt32(hugeString, 102);
    AppendInt32(hugeString, 0x7FFFFFFF);  // displayName claims far more units than remain
    hugeString += "abcd";

    std::string negative = Catalog(1, {DistinctRecord(1)});
    {
        // Item 3 is the first string of the record. As an empty string it has no units behind its
        // count, so the count can be patched without moving anything that follows.
        auto r = DistinctRecord(2);
        r[3] = std::string();  // displayName written as count 0 ...
        std::string bytes = Bytes(r);
        // Three 32-bit numbers come before displayName, 3 * 4 = 12. Bytes() writes no catalog
        // count, so the offset is relative to the record itself.
        const std::size_t at = 12;  // ... then patched to a negative count: still an empty string
        bytes[at] = '\xFF', bytes[at + 1] = '\xFF', bytes[at + 2] = '\xFF', bytes[at + 3] = '\xFF';
        negative += bytes;
    }
    // The catalog count is stored low byte first, so changing byte 0 from 1 to 2 makes it cover
    // the appended record. The negative count in the name is that of the string, not of the
    // catalog.
    std::string negativeCount = negative;
    negativeCount[0] = 2;

    // The expected indexes show the rule: reading stops at the first record that is not complete
    // and keeps those before it. Cutting 5 bytes removes the last number and one byte of the
    // number before it, so record 2 is dropped as a whole.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::int32_t> indexes;
    } cases[] = {
        {"whole", two, {1, 2}},
        {"cut inside the second record", two.substr(0, two.size() - 5), {1}},
        {"cut after the first record", two.substr(0, first), {1}},
        {"cut inside the count", two.substr(0, 3), {}},
        {"empty file", "", {}},
        {"count larger than the records", Catalog(1000000, {DistinctRecord(1)}), {1}},
        {"negative count", Catalog(-1, {DistinctRecord(1)}), {}},
        {"string count beyond the file", hugeString, {1}},
        {"negative string count", negativeCount, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("Info/gl_gameinfo.inf", c.bytes);
        // A new list for each case keeps the games of one damaged file from being counted for the
        // next.
        GameInfoList list;
        list.Load("Info/gl_gameinfo.inf");
        std::vector<std::int32_t> indexes;
        for (const auto& g : list.GetGames())
            indexes.push_back(g.gameIndex);
        EXPECT_EQ(indexes, c.indexes);
    }
    // The indexes alone do not show where reading went on after the negative count. An empty
    // displayName followed by a correct nameTextKey shows that the reader used up the four count
    // bytes and nothing more.
    GameInfoList list;
    Write("Info/gl_gameinfo.inf", negativeCount);
    list.Load("Info/gl_gameinfo.inf");
    EXPECT_EQ(list.FindGame(2).displayName, "");
    EXPECT_EQ(list.FindGame(2).nameTextKey, "nameTextKey");
}

TEST_F(GameInfoListTest, OverlongStringIsCutAndTheRecordGoesOn)
{
    auto r = DistinctRecord(4);
    // The reader keeps at most 2047 units. Of these 3000 the last 953 are dropped, but they still
    // have to be skipped in the file, or nameTextKey would start in the middle of the x's.
    r[3] = std::string(3000, 'x');
    // Exactly 2047 units is the longest string that comes back whole, which pins the limit from
    // the other side.
    r[4] = std::string(2047, 'y');
    Write("Info/gl_gameinfo.inf", Catalog(1, {r}));
    GameInfoList list;
    list.Load("Info/gl_gameinfo.inf");
    const GameInfo g = list.FindGame(4);
    EXPECT_EQ(g.displayName, std::string(2047, 'x'));
    EXPECT_EQ(g.nameTextKey, std::string(2047, 'y'));
    EXPECT_EQ(g.serviceCode, "serviceCode");
    // This is the last number of the record, so a correct value here means that no later field was
    // shifted by the cut.
    EXPECT_EQ(g.stage.uninstallWaitMode, 303);
}

TEST_F(GameInfoListTest, NonAsciiStringsSurviveTheScrambling)
{
    auto r = DistinctRecord(6);
    // The last character needs four bytes in UTF-8 and a surrogate pair in 16-bit units, so both
    // halves must be scrambled and restored for the text to match.
    r[3] = std::string("Sch\xC3\xB6ne Welt \xF0\x9F\x8E\xAE");  // umlaut and a character outside the BMP
    Write("Info/gl_gameinfo.inf", Catalog(1, {r}));
    GameInfoList list;
    list.Load("Info/gl_gameinfo.inf");
    EXPECT_EQ(list.FindGame(6).displayName, std::get<std::string>(r[3]));
}

TEST_F(GameInfoListTest, InstalledVersionStamps)
{
    // Two formats are covered. Game 3 reads plain key=value lines, where the case of the key is
    // ignored but a blank before the equals sign spoils it. Games 2 and 9 read a sectioned
    // profile, where blanks around the equals sign are accepted. A version of 0 means that none
    // was found.
    const struct {
        const char* name;
        std::int32_t game;
        std::vector<std::pair<const char*, const char*>> files;  // relative path, content
        std::int32_t version;
        // clang-format off
    } cases[] = {
        {"Patch.dat wins over Patch.ini", 3, {{"PatchInfo/Patch.dat", "VERSION=1200\n"}, {"PatchInfo/Patch.ini", "version=1300\n"}}, 1200},
        {"Patch.ini when Patch.dat has none", 3, {{"PatchInfo/Patch.dat", "other=5\n"}, {"PatchInfo/Patch.ini", "version=1300\r\n"}}, 1300},
        {"key is not trimmed", 3, {{"PatchInfo/Patch.dat", "version =12\nfoo=1\n"}}, 0},
        {"value: leading blanks, stops at a non-digit", 3, {{"PatchInfo/Patch.dat", "a=b\nVersion=  77abc\n"}}, 77},
        {"zero in Patch.dat falls through", 3, {{"PatchInfo/Patch.dat", "version=0\n"}, {"PatchInfo/Patch.ini", "version=9\n"}}, 9},
        {"no stamp", 3, {}, 0},
        {"game 9 reads the profile under GameLauncher", 9, {{"GameLauncher/PatchInfo/Patch.ini", "[Patch]\nVersion = 450\n"}}, 450},
        {"game 9 ignores the plain profile", 9, {{"PatchInfo/Patch.ini", "[patch]\nversion = 450\n"}}, 0},
        {"game 2 reads the profile", 2, {{"PatchInfo/Patch.ini", "[other]\nversion =1\n[patch]\nversion = 31\n"}}, 31},
        {"game 3 never reads a profile", 3, {{"GameLauncher/PatchInfo/Patch.ini", "[patch]\nversion=450\n"}}, 0},
        {"profile without the section", 20, {{"PatchInfo/Patch.ini", "[x]\nversion = 31\n"}}, 0},
    };
    // clang-format on
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, game0, game1 and so on, so a stamp file left by one case
        // cannot satisfy a later one that expects 0.
        const std::string folder = (Dir() / ("game" + std::to_string(n++))).string();
        std::filesystem::create_directories(folder);
        // Write takes a path inside the sandbox while GetInstalledVersion gets the full folder, so
        // the last path component is taken out again here.
        for (const auto& [path, content] : c.files)
            Write(std::filesystem::path(folder).filename().string() + "/" + path, content);
        EXPECT_EQ(GameInfoList::GetInstalledVersion(c.game, folder), c.version);
    }
    // A folder that does not exist counts as having no version and is not an error.
    EXPECT_EQ(GameInfoList::ReadPatchInfoVersion((Dir() / "none").string(), "Patch.dat"), 0);
}

// Stands in for real install detection: it notes which games the context asks about and creates
// the registry key that a successful detection would leave behind.
class RecordingDetector : public InstallDetector {
public:
    // keys.at throws for a game without an entry, so a request for an unexpected game ends the
    // test instead of passing quietly.
    void DetectInstall(std::int32_t gameIndex) override
    {
        detected.push_back(gameIndex);
        // Install detection writes the game's key.
        (void)platform::Registry().CreateKey(platform::RegistryRoot::HKCU, keys.at(gameIndex));
    }
    std::map<std::int32_t, std::string> keys;
    // Kept in call order, so the test can check the sequence as well as the set of games.
    std::vector<std::int32_t> detected;
};

TEST_F(GameInfoListTest, GamesByLastRunAndInstalledStates)
{
    using platform::RegistryRoot;
    const auto& reg = platform::Registry();
    // Catalog: games 1..6 with live keys "Soft\\G<n>" and stage keys "Soft\\S<n>".
    std::vector<std::vector<Item>> records;
    for (std::int32_t i = 1; i <= 6; ++i) {
        auto r = DistinctRecord(i);
        // "first" is the position of a mode block in the record. Offsets 7, 8 and 9 are the
        // registry, alternate and protocol keys, counted in the order DistinctRecord writes them.
        auto setMode = [&](std::size_t first, const std::string& prefix) {
            r[first + 7] = prefix + std::to_string(i);             // registryKey
            r[first + 8] = i == 5 ? "Soft\\Alt5" : std::string();  // altRegistryKey
            r[first + 9] = i == 4 ? "kesu-g4" : std::string();     // protocolKey
        };
        setMode(12, "Soft\\G");
        setMode(12 + 16, "Soft\\S");
        records.push_back(r);
    }
    // Games start at 1 and the vector at 0, so records[5] is game 6. Its alternate and protocol
    // keys are empty already, which leaves nothing to find it by in live mode.
    records[5][12 + 7] = std::string();  // game 6: no live key at all
    Write("Info/gl_gameinfo.inf", Catalog(6, records));
    // The shared instance is loaded, not a local list, because the context is never handed a
    // catalog. This has to come before the context is asked for games.
    GameInfoList::GetInstance().Load("Info/gl_gameinfo.inf");

    ASSERT_TRUE(reg.CreateKey(RegistryRoot::HKCU, "Soft\\G1"));
    ASSERT_TRUE(reg.WriteQword(RegistryRoot::HKCU, "Soft\\G1", "ESUTIME", 100));
    ASSERT_TRUE(reg.CreateKey(RegistryRoot::HKCU, "Soft\\G2"));
    // The value name is in lower case here and in upper case for game 1. Both times must be found,
    // so the lookup may not depend on case.
    ASSERT_TRUE(reg.WriteQword(RegistryRoot::HKCU, "Soft\\G2", "esutime", 200));
    ASSERT_TRUE(reg.CreateKey(RegistryRoot::HKCU, "Soft\\G3"));    // installed, never started
    ASSERT_TRUE(reg.CreateKey(RegistryRoot::HKCR, "kesu-g4"));     // found through its protocol
    ASSERT_TRUE(reg.CreateKey(RegistryRoot::HKCU, "Soft\\Alt5"));  // found through the second key
    ASSERT_TRUE(reg.CreateKey(RegistryRoot::HKCU, "Soft\\S2"));
    ASSERT_TRUE(reg.WriteQword(RegistryRoot::HKCU, "Soft\\S2", "ESUTIME", 50));

    LauncherContext ctx;
    ctx.BuildServiceCodeTable();
    auto detector = std::make_shared<RecordingDetector>();
    // Only games 4 and 5 have entries, as they are the ones whose main key is missing while
    // another trace of them exists.
    detector->keys = {{4, "Soft\\G4"}, {5, "Soft\\G5"}};
    ctx.SetInstallDetector(detector);

    std::vector<std::int32_t> order;
    ctx.GetGamesByLastRun(order);
    // Game 2 ran at 200 and game 1 at 100, so the later run comes first. Games 3, 4 and 5 have no
    // time and follow in an order that is not fixed, which is why they are compared as a set. Game
    // 6 is left out.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(std::set<std::int32_t>(order.begin() + 2, order.end()), (std::set<std::int32_t>{3, 4, 5}));
    // Game 3 has its main key and game 6 has no trace at all, so detection is requested for
    // neither of them.
    EXPECT_EQ(detector->detected, (std::vector<std::int32_t>{4, 5}));

    // Runs after GetGamesByLastRun on purpose: by then the detector has created the main keys of
    // games 4 and 5.
    GameInfoList::GetInstance().RefreshInstalledStates(ctx.IsLiveMode() == 1);
    const auto states = GameInfoList::GetInstance().GetInstalledStates();
    const std::vector<std::pair<std::int32_t, bool>> expected = {{1, true}, {2, true}, {3, true},
                                                                 {4, true}, {5, true}, {6, false}};
    EXPECT_EQ(states, expected);

    // Stage mode reads the stage keys only.
    SetStage(true);
    // The vector still holds the five live games, so the result also shows that it is cleared
    // first. The stage records of games 4 and 5 name the same protocol and alternate keys, which
    // still exist, yet these do not bring the games into the stage list.
    ctx.GetGamesByLastRun(order);
    EXPECT_EQ(order, (std::vector<std::int32_t>{2}));
    // The states are stored per refresh, so they must be refreshed again after the mode changes.
    // They stay in catalog order: entry 0 is game 1, which has no stage key.
    GameInfoList::GetInstance().RefreshInstalledStates(ctx.IsLiveMode() == 1);
    EXPECT_EQ(GameInfoList::GetInstance().GetInstalledStates()[1], (std::pair<std::int32_t, bool>{2, true}));
    EXPECT_EQ(GameInfoList::GetInstance().GetInstalledStates()[0], (std::pair<std::int32_t, bool>{1, false}));
}

}  // namespace
