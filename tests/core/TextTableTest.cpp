// Text table: line rules, reload and merge, reading during a reload.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/TextTable.h"
#include "support/TempDir.h"

namespace {

// Each line is loaded from a file of its own, after a TXT_None entry that makes a key without text
// show up as "(none)".
TEST(TextTable, LineRules)
{
    const struct {
        const char* name;
        std::string line;
        const char* key;
        const char* text;  // GetText of the key (TXT_None is "(none)")
    } cases[] = {
        {"tab inside the text", "TXT_A\tx\ty", "TXT_A", "x\ty"},
        {"leading tabs skipped", "\t\tTXT_B\tb", "TXT_B", "b"},
        {"CR LF line end", "TXT_C\tc\r", "TXT_C", "c"},
        {"no tab: empty text", "TXT_D", "TXT_D", "(none)"},
        {"comment defines nothing", ";TXT_E\te", ";TXT_E", "(none)"},
        {"empty text after the tab", "TXT_F\t", "TXT_F", "(none)"},
        {"keys are case-sensitive", "txt_g\tg", "TXT_G", "(none)"},
        {"UTF-8 kept", "TXT_H\t\xC3\xBC\xE2\x82\xAC", "TXT_H", "\xC3\xBC\xE2\x82\xAC"},
        {"blanks belong to key and text", "TXT_I \t i ", "TXT_I ", " i "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> map{{"TXT_None", "(none)"}};
        TextTable::ParseInto(c.line + "\n", map);
        TempDir dir;
        dir.Write("texttable_t.txt", "TXT_None\t(none)\n" + c.line + "\n");
        TextTable table;
        ASSERT_TRUE(table.Load("t", dir.path().string()));
        EXPECT_EQ(table.GetText(c.key), c.text);
        // A key with empty text counts as having none, just like a missing key: "TXT_F" followed
        // by a tab and nothing gives "(none)" and false.
        EXPECT_EQ(table.HasText(c.key), std::string(c.text) != "(none)");
    }
}

TEST(TextTable, MissingKeysShowTheNoneText)
{
    TempDir dir;
    dir.Write("texttable_a.txt", "TXT_Ok\tOK\n");
    TextTable table;
    EXPECT_EQ(table.GetText("TXT_Ok"), "");  // nothing loaded
    ASSERT_TRUE(table.Load("a", dir.path().string()));
    EXPECT_EQ(table.GetText("TXT_Missing"), "");  // no TXT_None either
    dir.Write("texttable_b.txt", "TXT_None\t-\n");
    // A new code is needed here, because loading "a" again would not read any file. The entries of
    // "a" stay, which is why TXT_Ok is still found below.
    ASSERT_TRUE(table.Load("b", dir.path().string()));
    EXPECT_EQ(table.GetText("TXT_Missing"), "-");
    EXPECT_EQ(table.GetText("TXT_Ok"), "OK");
}

// A line may hold 2047 UTF-16 units. The first longer one ends the reading, but Load still returns
// true and the entries before it are kept.
TEST(TextTable, OverlongLineEndsTheReading)
{
    TempDir dir;
    // The key and its tab take 8 units, so the whole line is exactly 2047 long.
    const std::string fits = "TXT_Fit\t" + std::string(2047 - 8, 'f');
    // 2047 UTF-16 units of two-byte UTF-8 characters still fit; one more unit does not.
    const std::string wideFits = "TXT_W\t" + [] {
        std::string s;
        // The key and tab take 6 units and 2041 characters follow. That makes 2047 units but 4088
        // bytes, so a limit counted in bytes would reject this line.
        for (int i = 0; i < 2047 - 6; ++i)
            s += "\xC3\xA9";
        return s;
    }();
    dir.Write("texttable_x.txt",
              "TXT_A\ta\n" + fits + "\n" + wideFits + "\nTXT_B\t" + std::string(2042, 'b') + "\nTXT_C\tc\n");
    TextTable table;
    ASSERT_TRUE(table.Load("x", dir.path().string()));
    EXPECT_EQ(table.GetText("TXT_A"), "a");
    EXPECT_TRUE(table.HasText("TXT_Fit"));
    EXPECT_TRUE(table.HasText("TXT_W"));
    EXPECT_FALSE(table.HasText("TXT_B"));  // 2048 units
    EXPECT_FALSE(table.HasText("TXT_C"));  // after the stop
}

// Load compares the code with the one it took last and returns false when they are equal.
// Otherwise it lays the new file's entries over those already held.
TEST(TextTable, ReloadRulesAndMerge)
{
    TempDir dir;
    // TXT_A appears twice on purpose: the later line wins.
    dir.Write("texttable_en.txt", "TXT_A\tA-en\nTXT_B\tB-en\nTXT_A\tA-en-later\n");
    dir.Write("texttable_de.txt", "TXT_A\tA-de\n");
    const std::string folder = dir.path().string();
    TextTable table;
    EXPECT_FALSE(table.Load("", folder));  // empty equals the initial code
    EXPECT_TRUE(table.Load("en", folder));
    EXPECT_EQ(table.GetText("TXT_A"), "A-en-later");
    dir.Write("texttable_en.txt", "TXT_A\tchanged\n");
    EXPECT_FALSE(table.Load("en", folder));  // same code: the file is not read again
    EXPECT_EQ(table.GetText("TXT_A"), "A-en-later");
    EXPECT_EQ(table.GetLoadedCode(), "en");

    EXPECT_TRUE(table.Load("de", folder));
    EXPECT_EQ(table.GetText("TXT_A"), "A-de");
    EXPECT_EQ(table.GetText("TXT_B"), "B-en");  // kept from the earlier file

    EXPECT_TRUE(table.Load("xx", folder));  // missing file: map unchanged, code taken
    EXPECT_EQ(table.GetLoadedCode(), "xx");
    EXPECT_EQ(table.GetText("TXT_A"), "A-de");
    // The code was taken although its file is missing, so asking for it again does nothing.
    EXPECT_FALSE(table.Load("xx", folder));
}

// Four threads read while the main thread switches between two files with the same 300 keys. A
// reader may see the old or the new text of a key, but not an empty or mixed one.
TEST(TextTable, ReadersDuringReloadSeeWholeTexts)
{
    TempDir dir;
    std::string one, two;
    for (int i = 0; i < 300; ++i) {
        one += "TXT_K" + std::to_string(i) + "\tone-" + std::to_string(i) + "\n";
        two += "TXT_K" + std::to_string(i) + "\ttwo-" + std::to_string(i) + "\n";
    }
    dir.Write("texttable_one.txt", one);
    dir.Write("texttable_two.txt", two);
    TextTable table;
    ASSERT_TRUE(table.Load("one", dir.path().string()));

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // `r` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        readers.emplace_back([&, r] {
            int i = r;
            while (!stop.load()) {
                const std::string n = std::to_string(i % 300);
                const std::string text = table.GetText("TXT_K" + n);
                // Neither file defines TXT_None, so a key that vanished during a reload would read
                // as an empty string and be counted here.
                if (text != "one-" + n && text != "two-" + n)
                    ++bad;
                ++i;
            }
        });
    }
    // Starts with "two" because "one" is already loaded. The code changes in every round, so no
    // call is skipped as a repeat.
    for (int round = 0; round < 40; ++round)
        table.Load(round % 2 ? "one" : "two", dir.path().string());
    // The readers loop until this is set, so the joins would not return without it.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
