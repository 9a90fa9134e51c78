// Text option files ("name: value"), the "version" line of patch information files, the option
// file path and the splitting of option-definition entries.
#include <gtest/gtest.h>

#include "GameOptionSandbox.h"
#include "core/ScrambledString.h"
#include "engine/options/GameOptionText.h"

namespace {

namespace fs = std::filesystem;

using GameOptionTextTest = GameOptionSandbox;

// Puts small text files into a sandbox folder, runs the option readers and writers over them and
// compares the results with tables of cases. A writer is judged twice: by its returned bool, which
// tells whether it wrote, and by reading the whole file back, which catches changes to lines that
// must stay. In the table-driven write tests each case has its own folder, so no case sees
// another's file. The splitting test touches no file and needs no fixture. The constant below is
// the full text of a file the writer creates, before the asked value replaces its default.
constexpr const char* kCreated =
    "effectsound: 1\nbackgroundsound: 1\nfullscreenmode: 1\nresolution: 1024 768\nlanguage: 0\n"
    "graphiclevel: 2\ncheckgraphic: 1\n";

TEST_F(GameOptionTextTest, ReadsValuesAndDefaults)
{
    // One file mixes the forms the reader must accept: CR LF and LF ends, no blank or several
    // after the colon, a line without a colon, a repeated name and a value that is no number.
    Write("game/Option.dat", "EffectSound: 0\r\nFullScreenMode:0\nnoise line\nlanguage: 3\nlanguage:   7\n"
                             "graphiclevel: x\n");
    // A name that is absent and a value that can't be parsed give different results: graphiclevel
    // is 2 when its line or file is missing, but 0 for "graphiclevel: x". The last case points
    // back at the same existing file, where effectsound is 0, so the expected 1 shows that the
    // path was refused and not followed.
    const struct {
        const char* name;
        const char* file;
        std::int32_t value;
        // clang-format off
    } cases[] = {
        {"effectsound", "Option.dat", 0},     // mixed-case name in the file
        {"FULLSCREENMODE", "Option.dat", 0},  // the asked name is lower-cased too
        {"language", "Option.dat", 7},        // the last line wins, leading blanks skipped
        {"graphiclevel", "Option.dat", 0},    // present but not a number
        {"backgroundsound", "Option.dat", 1},  // missing name: its default
        {"checkgraphic", "Option.dat", 1},
        {"fullscreenmode", "Missing.dat", 1},
        {"resolution", "Missing.dat", 0},
        {"graphiclevel", "Missing.dat", 2},
        {"unknown", "Missing.dat", 0},
        {"effectsound", "../game/Option.dat", 1},  // a name leaving the folder reads as missing
    };
    // clang-format on
    const std::string folder = (Dir() / "game").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.file);
        EXPECT_EQ(ReadGameTextOptions(folder, c.name, c.file), c.value);
    }
}

// A changed line keeps its name as spelled and its line end, while the blanks before the value
// become one: "FullscreenMode:  1" turns into "FullscreenMode: 0". A name is never added to a file
// that exists, even an empty one; the default entries are for a missing file only.
TEST_F(GameOptionTextTest, WriteChangesOnlyTheValueAndKeepsOtherLines)
{
    const struct {
        const char* name;
        const char* before;
        std::int32_t value;
        const char* option;
        bool written;
        const char* after;
    } cases[] = {
        {"value changed, CR LF and foreign lines kept",
         "effectsound: 1\r\n# note\r\nFullscreenMode:  1\r\nresolution: 800 600\r\n", 0, "fullscreenmode", true,
         "effectsound: 1\r\n# note\r\nFullscreenMode: 0\r\nresolution: 800 600\r\n"},
        {"every entry of the name changes", "language: 1\nlanguage: 2\nlast line without end", 5, "language", true,
         "language: 5\nlanguage: 5\nlast line without end"},
        {"same value: nothing written", "fullscreenmode: 1\n", 1, "fullscreenmode", false, "fullscreenmode: 1\n"},
        {"missing name is not added", "effectsound: 1\n", 0, "fullscreenmode", false, "effectsound: 1\n"},
        {"empty file stays empty", "", 0, "fullscreenmode", false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = (Dir() / ("g" + std::to_string(n++))).string();
        // Write takes a path relative to the sandbox while the writer under test gets the full
        // folder, so only the last part, such as "g0", is passed here.
        const fs::path file = Write(fs::path(folder).filename().string() + "/Option.dat", c.before);
        EXPECT_EQ(WriteGameTextOptions(folder, c.value, c.option, "Option.dat"), c.written);
        EXPECT_EQ(Read(file), c.after);
    }
}

TEST_F(GameOptionTextTest, WriteCreatesAMissingFileWithTheSevenEntries)
{
    const std::string folder = (Dir() / "game").string();
    // The folder has to exist first: the writer creates the file but not its folder, as the
    // "nofolder" check below shows.
    fs::create_directories(folder);
    ASSERT_TRUE(WriteGameTextOptions(folder, 0, "fullscreenmode", "Option.dat"));
    std::string expected = kCreated;
    // 17 is the length of "fullscreenmode: 1" (14 for the name, 3 for the rest), so exactly that
    // entry is swapped and the order of the others is still compared.
    expected.replace(expected.find("fullscreenmode: 1"), 17, "fullscreenmode: 0");
    EXPECT_EQ(Read(Dir() / "game/Option.dat"), expected);

    // A name outside the seven creates the file with the creation values only.
    ASSERT_TRUE(WriteGameTextOptions(folder, 9, "volume", "Other.dat"));
    // The call returned true although "volume" and its 9 were dropped, so true means here that a
    // file was made, not that the value was stored.
    EXPECT_EQ(Read(Dir() / "game/Other.dat"), kCreated);

    // Unsafe file names and a missing folder write nothing.
    EXPECT_FALSE(WriteGameTextOptions(folder, 0, "fullscreenmode", "../Escaped.dat"));
    // From the "game" folder, "../Escaped.dat" would land directly in the sandbox folder, so that
    // is where a stray file is looked for.
    EXPECT_FALSE(fs::exists(Dir() / "Escaped.dat"));
    EXPECT_FALSE(WriteGameTextOptions((Dir() / "nofolder").string(), 0, "fullscreenmode", "Option.dat"));
    EXPECT_FALSE(WriteGameTextOptions("", 0, "fullscreenmode", "Option.dat"));
}

// The key matches in any case and keeps its spelling, so "Version=5" becomes "Version=7". Only a
// higher number is written; an equal or lower one leaves the file as it is and returns false. The
// url line has a second "=" and must come through whole.
TEST_F(GameOptionTextTest, PatchInfoVersionIsOnlyRaised)
{
    const struct {
        const char* name;
        const char* before;
        std::int32_t version;
        bool written;
        const char* after;
    } cases[] = {
        {"raised, other lines kept", "name=game\r\nVersion=5\r\nnoise\r\nurl=http://127.0.0.1/a=b\r\n", 7, true,
         "name=game\r\nVersion=7\r\nnoise\r\nurl=http://127.0.0.1/a=b\r\n"},
        {"never lowered", "version=9\n", 7, false, "version=9\n"},
        {"equal: nothing written", "version=7\n", 7, false, "version=7\n"},
        {"missing key not added", "build=1\n", 7, false, "build=1\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "inst" + std::to_string(n++);
        const fs::path file = Write(folder + "/PatchInfo/Patch.dat", c.before);
        EXPECT_EQ(WritePatchInfoFile((Dir() / folder).string() + "/", c.version, "Patch.dat"), c.written);
        EXPECT_EQ(Read(file), c.after);
    }
    // Unlike the text option writer, this one doesn't create a missing file. The folder is given
    // without its trailing slash here and with one in the loop above.
    EXPECT_FALSE(WritePatchInfoFile((Dir() / "inst0").string(), 8, "Missing.dat"));
    EXPECT_FALSE(fs::exists(Dir() / "inst0/PatchInfo/Missing.dat"));
    EXPECT_FALSE(WritePatchInfoFile((Dir() / "inst0").string(), 8, "../../inst1/PatchInfo/Patch.dat"));
    EXPECT_EQ(Read(Dir() / "inst1/PatchInfo/Patch.dat"), "version=9\n");
    EXPECT_FALSE(WritePatchInfoFile("", 8, "Patch.dat"));
}

// Asking for a path has a side effect: the folders above the option file are made. An empty string
// is the answer for every game that has no usable name, so callers must check for it before
// opening anything.
TEST_F(GameOptionTextTest, OptionFilePathComesFromTheCatalog)
{
    LoadCatalog({Game(9, "UserOption\\g9\\Option9.dat"), Game(10), Game(11, "../outside.dat")});
    const std::string path = GetGameOptionFilePath(9);
    // The backslashes of the catalog name come back as folder separators, and the path starts at
    // the working directory, which must be the sandbox folder for the next check to hold.
    EXPECT_EQ(fs::path(path), fs::current_path() / "UserOption/g9/Option9.dat");
    EXPECT_TRUE(fs::is_directory(Dir() / "UserOption/g9"));  // its folders are created
    EXPECT_EQ(GetGameOptionFilePath(10), "");                // no option file name
    EXPECT_EQ(GetGameOptionFilePath(11), "");                // a name leaving the program folder
    EXPECT_EQ(GetGameOptionFilePath(33), "");                // no catalog record
}

TEST(SplitOption, PartsGoToTheirOutputs)
{
    const struct {
        const char* entry;
        const char* first;
        const char* second;
        const char* third;
    } cases[] = {
        {"Europe:10.0.0.1:5000", "Europe", "10.0.0.1", "5000"},
        {"a:b:c:d", "a", "b", "d"},  // a fourth part is stored as the third
        {"English:EN", "English", "EN", "untouched"},
        {"alone", "alone", "untouched", "untouched"},
        {"", "", "untouched", "untouched"},
        {"x::", "x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The marker tells an output that was never assigned from one assigned an empty part:
        // "alone" leaves the second as it was, while "x::" sets the second and third to "".
        std::string first = "untouched", second = "untouched", third = "untouched";
        SplitOptionTriple(c.entry, first, second, third);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(third, c.third);

        // The pair keeps the last part after the first.
        std::string pairFirst = "untouched", pairSecond = "untouched";
        SplitOptionPair(c.entry, pairFirst, pairSecond);
        EXPECT_EQ(pairFirst, c.first);
        // With two outputs, each part after the first overwrites the second, so "a:b:c:d" ends
        // with "d" and "English:EN" with "EN". The triple's third output therefore gives the
        // expected value when it was assigned, otherwise its second does.
        EXPECT_EQ(pairSecond, std::string(c.third) != "untouched" ? c.third : c.second);
    }
}

}  // namespace
