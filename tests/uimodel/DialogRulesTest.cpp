// The dialogs' decisions as tables: sign-in result codes, the social click rule, paging, progress,
// the Execute decision, the per-game options layout, the version label and the start-up entry.
#include "core/LauncherContext.h"
#include "support/TempDir.h"
#include "ui/model/GameListRules.h"
#include "ui/model/GameOptionRules.h"
#include "ui/model/GameTileRules.h"
#include "ui/model/LoginRules.h"
#include "ui/model/OptionRules.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Tick = std::chrono::steady_clock::time_point;

// One code goes through two lookups: ErrorLineKey names the text under the form, FailBoxKey the
// box shown before it. 100, -100 and -95 give both, with the same key; -94 shares the line of -100
// but has no box. 0, -1 and 2 end on TXT_WrongPW, the same line as -96.
TEST(LoginRules, ResultCodes)
{
    struct Case {
        std::int32_t code;
        const char* errorLine;
        const char* box;  // nullptr: no box before the error line
    };
    // clang-format off
    const Case cases[] = {
        {100, "TXT_blockIP", "TXT_blockIP"},
        {-100, "TXT_blockIP", "TXT_blockIP"},
        {-94, "TXT_blockIP", nullptr},
        {-99, "TXT_FailLogin", nullptr},
        {-96, "TXT_WrongPW", nullptr},
        {-95, "TXT_LOGIN_EMAIL_ERROR", "TXT_LOGIN_EMAIL_ERROR"},
        {0, "TXT_WrongPW", nullptr},
        {-1, "TXT_WrongPW", nullptr},
        {2, "TXT_WrongPW", nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        // EXPECT_STREQ compares the characters, not the pointers, and matches nullptr with nullptr
        // alone. A row without a box therefore fails if an empty string comes back instead.
        EXPECT_STREQ(LoginRules::ErrorLineKey(c.code), c.errorLine) << c.code;
        EXPECT_STREQ(LoginRules::FailBoxKey(c.code), c.box) << c.code;
    }
}

// The decision needs the running flag and the time between the two points passed. With nothing
// running the answer is Start whatever the time. With one running, the limit itself is still
// refused: 4000 ms gives Refuse, 4001 ms gives Restart.
TEST(LoginRules, SocialClickWithinFourSecondsIsRefused)
{
    using LoginRules::SnsClick;
    const Tick t0 = Tick{} + 100h;  // any base: only differences count
    struct Case {
        bool running;
        std::chrono::milliseconds since;
        SnsClick expected;
    };
    // clang-format off
    const Case cases[] = {
        {false, 0ms, SnsClick::Start},     {false, 1ms, SnsClick::Start},
        {true, 0ms, SnsClick::Refuse},     {true, 3000ms, SnsClick::Refuse},
        {true, 4000ms, SnsClick::Refuse},  {true, 4001ms, SnsClick::Restart},
        {true, 5000ms, SnsClick::Restart},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(LoginRules::DecideSnsClick(c.running, t0, t0 + c.since), c.expected)
            << c.running << " " << c.since.count();
}

// The command is built as separate arguments, so no shell has to split it. The blank at the end of
// the private-mode switch must be gone, because as part of an argument it would make a different
// switch.
TEST(LoginRules, BrowserCommandIsAnArgv)
{
    // The address holds '?' and '&', which a shell would interpret. As one element of its own it
    // must come through unchanged.
    const std::string url = "https://auth.kesu.invalid/login?p=google&x=1";
    EXPECT_EQ(LoginRules::BrowserCommand("firefox", "-private-window ", url),
              (std::vector<std::string>{"firefox", "-private-window", url}));
    EXPECT_EQ(LoginRules::BrowserCommand("chromium", "--incognito ", url),
              (std::vector<std::string>{"chromium", "--incognito", url}));
    // Without a switch the list is one shorter. An empty element in its place would reach the
    // browser as an argument.
    EXPECT_EQ(LoginRules::BrowserCommand("other", "", url), (std::vector<std::string>{"other", url}));
    // No program gives an empty list, not a list holding just the address, so a caller can tell
    // that there is nothing to run.
    EXPECT_TRUE(LoginRules::BrowserCommand("", "", url).empty());
}

// Four rules build on each other: the height gives the tiles per page, tiles and page size give
// the page count, a page gives its range of tiles, and clamping keeps the page number valid when
// the count shrinks.
TEST(GameListRules, Paging)
{
    struct SizeCase {
        std::int32_t bottom, pageSize;
    };
    // The pairs sit on both sides of each step. Seven tiles is the least, even for height 0. From
    // 577 on, each further 52 px adds one tile: 577 gives 8, 628 is still 8, 629 gives 9, and 1045
    // = 577 + 9 * 52 gives 17.
    for (const auto& c : {SizeCase{0, 7}, SizeCase{300, 7}, SizeCase{525, 7}, SizeCase{576, 7}, SizeCase{577, 8},
                          SizeCase{628, 8}, SizeCase{629, 9}, SizeCase{1045, 17}})
        EXPECT_EQ(GameListRules::PageSize(c.bottom), c.pageSize) << c.bottom;

    struct CountCase {
        std::int32_t tiles, pageSize, pages;
    };
    // The division rounds up, so a partly filled page counts: 14 tiles at 7 are 2 pages, 15 are 3.
    // No tiles means 0 pages, not 1, which is why clamping has to deal with a count of 0.
    for (const auto& c : {CountCase{0, 7, 0}, CountCase{1, 7, 1}, CountCase{7, 7, 1}, CountCase{8, 7, 2},
                          CountCase{14, 7, 2}, CountCase{15, 7, 3}, CountCase{15, 8, 2}})
        EXPECT_EQ(GameListRules::PageCount(c.tiles, c.pageSize), c.pages) << c.tiles << "/" << c.pageSize;

    // 15 tiles, 7 a page: page 3 shows the 15th tile alone.
    const auto third = GameListRules::VisibleRange(3, 7, 15);
    // The range is half-open: first is (3 - 1) * 7 = 14, counted from 0, and last is one past the
    // end, cut from 21 to the 15 tiles there are.
    EXPECT_EQ(third.first, 14);
    EXPECT_EQ(third.last, 15);
    const auto first = GameListRules::VisibleRange(1, 7, 15);
    EXPECT_EQ(first.first, 0);
    EXPECT_EQ(first.last, 7);

    // After removals the page stays within the pages left (1 when none are left).
    struct ClampCase {
        std::int32_t page, pages, shown;
    };
    // The lower bound wins over the upper one: page 3 of 0 pages becomes 1, not 0. Page 0 is
    // raised to 1 as well, since pages count from 1.
    for (const auto& c :
         {ClampCase{3, 3, 3}, ClampCase{3, 2, 2}, ClampCase{3, 0, 1}, ClampCase{0, 2, 1}, ClampCase{4, 5, 4}})
        EXPECT_EQ(GameListRules::ClampPage(c.page, c.pages), c.shown) << c.page << "/" << c.pages;
}

// Bytes and file counts have a percent rule each, and the resulting percent also decides whether
// the progress texts may be redrawn yet.
TEST(GameListRules, PercentAndTextThrottle)
{
    struct Case {
        std::uint64_t done, total;
        std::int32_t percent;
    };
    // Percentages are cut, not rounded. UINT64_MAX is odd, so UINT64_MAX / 2 is slightly less than
    // half of it and gives 49, not 50. The two largest rows would come out wrong if done * 100
    // were worked out in 64 bits.
    const Case cases[] = {
        {0, 0, 0},
        {5, 0, 0},  // no total: 0, never a division by zero
        {0, 100, 0},
        {1572864, 3145728, 50},  // 1.5 MiB of 3 MiB
        {99, 100, 99},
        {100, 100, 100},
        {150, 100, 100},                            // more than announced: kept at 100
        {6'000'000'000ull, 12'000'000'000ull, 50},  // beyond 32 bits
        {UINT64_MAX / 2, UINT64_MAX, 49},           // done * 100 does not wrap
        {UINT64_MAX, UINT64_MAX, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GameListRules::ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    // File counts are signed, unlike the byte counts, so a negative count is possible here and
    // must give 0, as a total of 0 does.
    EXPECT_EQ(GameListRules::FileProgressPercent(3, 10), 30);
    EXPECT_EQ(GameListRules::FileProgressPercent(3, 0), 0);
    EXPECT_EQ(GameListRules::FileProgressPercent(-3, 10), 0);
    // INT32_MAX * 100 does not fit 32 bits, so the product has to be formed in a wider type for
    // this to reach 100.
    EXPECT_EQ(GameListRules::FileProgressPercent(INT32_MAX, INT32_MAX), 100);

    const Tick last = Tick{} + 100h;
    struct ThrottleCase {
        std::chrono::milliseconds since;
        std::int32_t percent;
        bool due;
    };
    // The period must be exceeded, not just reached: 300 ms is too early, 301 ms is due. 0 and 100
    // percent ignore the period, so the start and the end of a download show at once; 99 percent
    // has no such right.
    for (const auto& c : {ThrottleCase{10ms, 50, false}, ThrottleCase{300ms, 50, false}, ThrottleCase{301ms, 50, true},
                          ThrottleCase{0ms, 0, true}, ThrottleCase{0ms, 100, true}, ThrottleCase{1ms, 99, false}})
        EXPECT_EQ(GameListRules::TextRefreshDue(last + c.since, last, c.percent), c.due)
            << c.since.count() << "ms " << c.percent << "%";
}

// The order of the questions is what matters here. Several rows break two facts at once, and the
// expected action shows which is asked first: a busy tile before the catalog, a failed maintenance
// request before the permission, the permission before the installation, installation and patch
// before the sign-in, and the sign-in before the options.
TEST(GameTileRules, ExecuteDecision)
{
    using GameTileRules::ExecuteAction;
    using Facts = GameTileRules::ExecuteFacts;
    // Starts from default Facts, which the first row shows to mean Start, and applies the row's
    // change. A row thus names just the facts that differ; changing a default in ExecuteFacts
    // changes the meaning of the whole table.
    auto with = [](auto change) {
        Facts f;
        change(f);
        return f;
    };
    // The options dialog comes first when two facts meet: options are wanted before the start and
    // the option file is not in order. The last three rows of the table show that either one alone
    // does not hold up the start.
    struct Case {
        const char* what;
        Facts facts;
        ExecuteAction action;
    };
    // clang-format off
    const Case cases[] = {
        {"ready, installed, signed in", Facts{}, ExecuteAction::Start},
        {"busy tile", with([](Facts& f) { f.tileReady = false; f.inCatalog = false; }), ExecuteAction::Cancel},
        {"not in the catalog", with([](Facts& f) { f.inCatalog = false; }), ExecuteAction::Nothing},
        {"maintenance request failed",
         with([](Facts& f) { f.maintenanceRequestFailed = true; f.playPermitted = false; }),
         ExecuteAction::NetworkErrorBox},
        {"play not permitted", with([](Facts& f) { f.playPermitted = false; f.installed = false; }),
         ExecuteAction::AccessErrorBox},
        {"not installed", with([](Facts& f) { f.installed = false; f.signedIn = false; }), ExecuteAction::Install},
        {"patch due, signed out", with([](Facts& f) { f.patchDue = true; f.signedIn = false; }),
         ExecuteAction::Patch},
        {"signed out", with([](Facts& f) { f.signedIn = false; f.optionsBeforeStart = true; f.optionFileOk = false; }),
         ExecuteAction::SignIn},
        {"options first, no option file",
         with([](Facts& f) { f.optionsBeforeStart = true; f.optionFileOk = false; }),
         ExecuteAction::OptionsThenStart},
        {"options first, option file present", with([](Facts& f) { f.optionsBeforeStart = true; }),
         ExecuteAction::Start},
        {"no option file, options not needed", with([](Facts& f) { f.optionFileOk = false; }), ExecuteAction::Start},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(GameTileRules::DecideExecute(c.facts), c.action) << c.what;
}

// Arrange takes the open and busy flags, then the name button's height, the common width and the
// Option button's height. The checks cover the four combinations of the two flags.
TEST(GameTileRules, TileGeometryAndIcon)
{
    // Program skin: name button 360 x 50, Option button 360 x 42.
    const auto collapsed = GameTileRules::Arrange(false, false, 50, 360, 42);
    EXPECT_EQ(collapsed.height, GameListRules::kCollapsedTileHeight);
    EXPECT_FALSE(collapsed.barVisible);
    EXPECT_FALSE(collapsed.executeVisible);
    const auto collapsedBusy = GameTileRules::Arrange(false, true, 50, 360, 42);
    EXPECT_TRUE(collapsedBusy.barVisible);
    EXPECT_EQ(collapsedBusy.bar, (GameTileRules::Rect{0, 51, 360, 1}));
    const auto open = GameTileRules::Arrange(true, false, 50, 360, 42);
    EXPECT_EQ(open.height, 133);
    EXPECT_TRUE(open.executeVisible);
    EXPECT_FALSE(open.barVisible);
    // Execute begins at 50 + 1 = 51 and ends at 51 + 42 = 93. One pixel of gap puts Option at 94.
    EXPECT_EQ(open.execute, (GameTileRules::Rect{2, 51, 360, 42}));
    EXPECT_EQ(open.option, (GameTileRules::Rect{2, 94, 360, 42}));
    const auto openBusy = GameTileRules::Arrange(true, true, 50, 360, 42);
    EXPECT_FALSE(openBusy.executeVisible);  // the bar takes Execute's place
    EXPECT_TRUE(openBusy.barVisible);
    // The bar is lower than the button it replaces but ends at the same height, 57 + 36 = 93, so
    // Option need not move when a download starts.
    EXPECT_EQ(openBusy.bar, (GameTileRules::Rect{0, 57, 360, 36}));

    // IconPath looks at the disk, so the test needs a real folder. NoImage.png is never written
    // here and is still the answer for KSG02: the fallback path is returned whether or not that
    // file exists.
    TempDir dir;
    dir.Write("Icon/KSG01.png", "png");
    EXPECT_EQ(GameTileRules::IconPath(dir.path(), "KSG01"), dir.path() / "Icon/KSG01.png");
    EXPECT_EQ(GameTileRules::IconPath(dir.path(), "KSG02"), dir.path() / "Icon/NoImage.png");
    // This file lies exactly where Icon/../secret.png leads. The fallback below is therefore
    // caused by the name itself and not by a missing file.
    dir.Write("secret.png", "png");
    EXPECT_EQ(GameTileRules::IconPath(dir.path(), "../secret"), dir.path() / "Icon/NoImage.png");
}

// Builds a definition from the four counts. The full mode text travels in `name`, and MakeLayout
// has to find it there, as nothing else in the definition holds it: "true" gives a ticked check
// box, "false" an unticked one, and the empty default none.
GameOptionInfo Def(std::int32_t servers, std::int32_t stageServers, std::int32_t languages, std::int32_t resolutions,
                   std::string fullMode = "")
{
    GameOptionInfo def;
    def.gameIndex = 9;
    def.name = std::move(fullMode);
    // Makes n entries that name their list and position, such as "stage0:a:b", so a check can tell
    // which list was picked. A count of 0 gives an empty list.
    auto fill = [](std::int32_t n, const char* prefix) {
        std::vector<std::string> list;
        for (std::int32_t i = 0; i < n; ++i)
            list.push_back(std::string(prefix) + std::to_string(i) + ":a:b");
        return list;
    };
    // Each count is stored beside a list of just that length, so the two agree whichever of them
    // the layout rules read.
    def.serverCount = servers;
    def.serverList = fill(servers, "live");
    def.stageServerCount = stageServers;
    def.stageServerList = fill(stageServers, "stage");
    def.languageCount = languages;
    def.languageList = fill(languages, "lang");
    def.resolutionCount = resolutions;
    def.resolutionList = fill(resolutions, "res");
    return def;
}

// Rules behind the rows: Cancel holds slot 1 and OK, when there are options, slot 2. Uninstall and
// restore disappear when the dialog was opened for a start or the game is not installed. Restore
// then takes what is free: slot 3 without options, slot 4 without a settings button, otherwise a
// raised place above slot 1.
TEST(GameOptionRules, ButtonsAndRows)
{
    using GameOptionRules::ButtonPlace;
    using Facts = GameOptionRules::Facts;
    // A default ButtonPlace is a hidden button. In the rows the braces hold shown, the slot and,
    // for the restore button alone, the flag that raises it by one line.
    const ButtonPlace hidden{};
    struct Case {
        const char* what;
        Facts facts;
        GameOptionInfo def;
        ButtonPlace ok, settings, uninstall, restore;
        const char* cancel;
    };
    // These are bare flags in the order of the fields of Facts. Reordering those fields would
    // still compile and quietly change what the rows mean. The two sets differ in their first two
    // flags.
    const Facts plain{false, false, true, false, true, true};
    const Facts options{true, true, true, false, true, true};
    // The variants copy a base and change one fact, so a differing layout can be put down to that
    // fact.
    Facts noRestore = options;
    noRestore.hasRestoreUrl = false;
    // Without a settings program the button still shows while all four counts are 0. One entry in
    // any list, even a stage list in live mode, removes it and frees slot 4 for restore.
    Facts noSettings = options;
    noSettings.hasSettingsProgram = false;
    Facts noSettingsNotInstalled = noSettings;
    noSettingsNotInstalled.installed = false;
    Facts fromStart = options;
    fromStart.fromExecute = true;
    Facts plainFromStart = plain;
    plainFromStart.fromExecute = true;
    Facts notInstalled = options;
    notInstalled.installed = false;
    // clang-format off
    const Case cases[] = {
        {"no options: uninstall, restore, close", plain, {}, hidden, hidden, {true, 2}, {true, 3}, "TXT_Close"},
        {"no options, opened for a start", plainFromStart, {}, hidden, hidden, hidden, hidden, "TXT_Close"},
        {"options and settings program", options, Def(1, 0, 1, 1), {true, 2}, {true, 4}, {true, 3}, {true, 1, true},
         "TXT_Cancel"},
        {"options without restore address", noRestore, Def(1, 0, 0, 0), {true, 2}, {true, 4}, {true, 3}, hidden,
         "TXT_Cancel"},
        {"lists, no settings program: restore takes slot 4", noSettings, Def(1, 0, 0, 0), {true, 2}, hidden,
         {true, 3}, {true, 4}, "TXT_Cancel"},
        {"stage list only, no settings program", noSettings, Def(0, 1, 0, 0), {true, 2}, hidden, {true, 3},
         {true, 4}, "TXT_Cancel"},
        {"four zero counts, no settings program: the button stays", noSettings, Def(0, 0, 0, 0), {true, 2},
         {true, 4}, {true, 3}, {true, 1, true}, "TXT_Cancel"},
        {"four zero counts, no settings program, not installed", noSettingsNotInstalled, Def(0, 0, 0, 0),
         {true, 2}, {true, 4}, hidden, hidden, "TXT_Cancel"},
        {"options, opened for a start", fromStart, Def(1, 0, 0, 0), {true, 2}, {true, 4}, hidden, hidden,
         "TXT_Cancel"},
        {"options, not installed", notInstalled, Def(1, 0, 0, 0), {true, 2}, {true, 4}, hidden, hidden, "TXT_Cancel"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto l = GameOptionRules::MakeLayout(c.facts, c.def);
        EXPECT_EQ(l.ok, c.ok) << c.what;
        // Cancel's place is the same in all rows, so it is no column of the table. Its caption
        // does vary: TXT_Close without options, TXT_Cancel with them.
        EXPECT_EQ(l.cancel, (ButtonPlace{true, 1})) << c.what;
        EXPECT_EQ(l.settings, c.settings) << c.what;
        EXPECT_EQ(l.uninstall, c.uninstall) << c.what;
        EXPECT_EQ(l.restore, c.restore) << c.what;
        EXPECT_STREQ(l.cancelCaption, c.cancel) << c.what;
    }

    // Slot positions in a 502 x 462 client area with 100 x 30 buttons.
    EXPECT_EQ(GameOptionRules::PlaceButton({true, 1}, 502, 462, 100, 30), (GameOptionRules::Point{382, 412}));
    // Slots count from the right edge, each 100 px of button and 20 px of gap: x = 502 - 120 *
    // slot, so slot 4 is at 22. The top is 462 - 30 - 20 = 412.
    EXPECT_EQ(GameOptionRules::PlaceButton({true, 4}, 502, 462, 100, 30), (GameOptionRules::Point{22, 412}));
    // The raised place keeps the x of its slot and lies 40 px higher, 412 - 40 = 372.
    EXPECT_EQ(GameOptionRules::PlaceButton({true, 1, true}, 502, 462, 100, 30), (GameOptionRules::Point{382, 372}));
}

// Rows are handed out from the top in the order language, server, resolution. An empty list takes
// no row, so the lists after it move up; row 0 means that the list is not shown.
TEST(GameOptionRules, ListRowsAndFullMode)
{
    GameOptionRules::Facts live{true, true, true, false, true, true};
    GameOptionRules::Facts stage = live;
    stage.liveMode = false;
    {
        const auto l = GameOptionRules::MakeLayout(live, Def(2, 1, 3, 4, "true"));
        EXPECT_EQ(l.languageRow, 1);
        EXPECT_EQ(l.serverRow, 2);
        EXPECT_EQ(l.resolutionRow, 3);
        EXPECT_TRUE(l.fullModeShown);
        // Rows are 68 px apart, as this value and the 204 of row 2 show: (340 - 204) / 2 = 68.
        EXPECT_EQ(l.fullModeY, 340);  // three lists: the check box's row 4
        EXPECT_TRUE(l.fullModeChecked);
        EXPECT_TRUE(l.runReader);
        // Two entries show that live mode took the live list; the stage list of this definition
        // has one.
        EXPECT_EQ(l.serverEntries.size(), 2u);
    }
    {
        const auto l = GameOptionRules::MakeLayout(stage, Def(2, 1, 0, 0, "false"));
        EXPECT_EQ(l.languageRow, 0);
        EXPECT_EQ(l.serverRow, 1);
        EXPECT_EQ(l.serverEntries, std::vector<std::string>{"stage0:a:b"});
        EXPECT_EQ(l.fullModeY, 204);  // one list: row 2
        EXPECT_FALSE(l.fullModeChecked);
    }
    {
        // Stage mode without stage servers falls back to the live list.
        const auto l = GameOptionRules::MakeLayout(stage, Def(2, 0, 0, 1));
        EXPECT_EQ(l.serverRow, 1);
        EXPECT_EQ(l.serverEntries.size(), 2u);
        EXPECT_EQ(l.resolutionRow, 2);
        // Here the full mode text is empty, so the check box is left out altogether instead of
        // being shown unticked.
        EXPECT_FALSE(l.fullModeShown);
    }
    {
        // A definition whose four counts are all 0: no lists, no check box, no reader.
        const auto l = GameOptionRules::MakeLayout(live, Def(0, 0, 0, 0, "true"));
        // A sum of 0 stands for three lists without a row. The text "true" does not bring the
        // check box back.
        EXPECT_EQ(l.languageRow + l.serverRow + l.resolutionRow, 0);
        EXPECT_FALSE(l.fullModeShown);
        EXPECT_FALSE(l.runReader);
        EXPECT_TRUE(l.ok.shown);
    }

    // A stored selection counts from 0 and is kept while it is below the number of lines. 3 of 3
    // is one too far and falls back to the first line, as a negative value does; with no lines the
    // result is 0 too.
    for (auto [stored, lines, shown] : {std::tuple{0, 3, 0}, {2, 3, 2}, {3, 3, 0}, {-1, 3, 0}, {5, 0, 0}})
        EXPECT_EQ(GameOptionRules::ShownSelection(stored, lines), shown) << stored << "/" << lines;
    EXPECT_TRUE(GameOptionRules::IsTextKeyLabel("TXT_Server1"));
    // The label must begin with "TXT_" in capitals: "TXT" lacks the underscore, and the empty
    // label must not be read past its end.
    for (const char* label : {"TXT", "Asia", "txt_x", ""})
        EXPECT_FALSE(GameOptionRules::IsTextKeyLabel(label)) << label;
    EXPECT_EQ(GameOptionRules::Title("Game", 0), "Game");
    // Version 0 adds nothing to the title, as the line above shows; any number in brackets is a
    // real version.
    EXPECT_EQ(GameOptionRules::Title("Game", 57), "Game ( Ver : 57 )");
}

TEST(OptionRules, VersionLabelStartupEntryAndLanguageScript)
{
    struct Case {
        const char* date;
        std::uint32_t version;
        const char* label;
    };
    // The date has the form of the compiler's __DATE__, which pads a one-digit day with a blank,
    // hence the two blanks in "Jan  4 2026". It becomes yymmdd: Jul 24 2024 gives 240724. An
    // unknown month or an empty date gives 0, and the version is still appended.
    for (const auto& c : {Case{"Jul 24 2024", 57, "240724.57"}, Case{"Jan  4 2026", 0, "260104.0"},
                          Case{"Dec 31 1999", 3, "991231.3"}, Case{"Xyz 01 2024", 1, "0.1"}, Case{"", 2, "0.2"}})
        EXPECT_EQ(OptionRules::VersionLabel(c.date, c.version), c.label) << c.date;

    struct PathCase {
        const char* program;
        const char* entry;
    };
    // Just the last part of the path is replaced, and only for the two exact launcher names. The
    // folder called KeLauncher in the third row stays, and the lower-case name is another file and
    // comes back as it is.
    for (const auto& c : {PathCase{"/opt/KESU/KeLauncher", "/opt/KESU/KESUStart"},
                          PathCase{"/opt/KESU/KESULauncher", "/opt/KESU/KESUStart"},
                          PathCase{"/home/u/KeLauncher/KeLauncher", "/home/u/KeLauncher/KESUStart"},
                          PathCase{"/opt/KESU/kelauncher", "/opt/KESU/kelauncher"},
                          PathCase{"/opt/KESU/OtherName", "/opt/KESU/OtherName"}})
        EXPECT_EQ(OptionRules::AutostartProgram(c.program), std::filesystem::path(c.entry)) << c.program;

    LanguageInfo lang;
    lang.code = "ko";
    lang.pageText1 = "ko-KR";
    lang.pageText2 = "it's";
    // The quote in pageText2 would end the JavaScript string early, so it gets a backslash. The
    // arguments are both page texts first and the code last.
    EXPECT_EQ(OptionRules::LangChangeScript(lang), "kesuLangChange('ko-KR', 'it\\'s', 'ko')");
}

}  // namespace
