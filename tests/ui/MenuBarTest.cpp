// The menu bar: its measured layout, the signed-in look and page calls, the Login button's
// sign-in and pending-game start, the navigation buttons.
#include "support/UiTestSupport.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "engine/EngineSeam.h"
#include "engine/options/GameOptionText.h"
#include "support/SeamFakes.h"
#include "ui/CImageButton.h"
#include "ui/MenuBarDlg.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include <fstream>

namespace {

// Checks the menu bar first as plain arithmetic on rectangles, then as a live widget whose
// surroundings are recorders. A test prepares the signed-in user in the LauncherContext singleton
// and the answers of a recording host, builds a bar on that host, and clicks a button or calls the
// bar. It then compares the host's calls, in order, and the scripts sent to the recording page.
// The context, the loaded catalog, the page seam and the language outlive a single test, so the
// fixture and the loops put them back to a known state; without that, one case's sign-in would
// turn the next Login click into a sign-out.
TEST(MenuBarLayout, ButtonsByImageAndCaptionSize)
{
    const QSize nav(21, 20);
    const QSize tab(120, 34);
    // Three measured caption sizes go in and three rectangles come out. An empty QSize stands for
    // a caption with nothing to measure, and its button then takes the full tab size of 120 x 34.
    struct Case {
        const char* name;
        int width;
        QSize login, allGames, userName;
        QRect expectLogin, expectAllGames, expectUserName;
        // clang-format off
    } const cases[] = {
        {"all measured", 1138, {60, 21}, {80, 21}, {100, 21},
         QRect(1058, 5, 63, 24), QRect(184, 5, 83, 24), QRect(284, 5, 103, 24)},
        {"narrow bar", 800, {60, 21}, {80, 21}, {100, 21},
         QRect(720, 5, 63, 24), QRect(184, 5, 83, 24), QRect(284, 5, 103, 24)},
        {"signed out: empty name keeps its set-up place", 1138, {50, 21}, {80, 21}, {},
         QRect(1068, 5, 53, 24), QRect(184, 5, 83, 24), QRect(324, -2, 120, 34)},
        {"a long name stops before Login", 800, {60, 21}, {80, 21}, {900, 21},
         QRect(720, 5, 63, 24), QRect(184, 5, 83, 24), QRect(284, 5, 416, 24)},
        {"nothing measured", 1000, {}, {}, {},
         QRect(860, -10, 120, 34), QRect(184, -2, 120, 34), QRect(324, -2, 120, 34)},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A measured button is 3 px larger than its caption both ways, so 60 x 21 becomes 63 x 24.
        // The tops differ as well: 5 for a measured button, but -2 for the unmeasured All Games
        // and name buttons and -10 for an unmeasured Login.
        const MenuBarGeometry g = LayoutMenuBar(c.width, nav, tab, c.login, c.allGames, c.userName);
        // The four navigation buttons depend only on the image size: they start at 20 and advance
        // by image width plus a 20 px gap, 21 + 20 = 41, giving 20, 61, 102 and 143.
        EXPECT_EQ(g.back, QRect(20, 5, 21, 20)) << c.name;
        EXPECT_EQ(g.next, QRect(61, 5, 21, 20)) << c.name;
        EXPECT_EQ(g.reload, QRect(102, 5, 21, 20)) << c.name;
        EXPECT_EQ(g.home, QRect(143, 5, 21, 20)) << c.name;
        // Login is placed from the right edge by its caption width, not its button width: 1138 -
        // 20 - 60 = 1058. Unmeasured, the tab width takes that role: 1000 - 20 - 120 = 860.
        EXPECT_EQ(g.login, c.expectLogin) << c.name;
        EXPECT_EQ(g.allGames, c.expectAllGames) << c.name;
        // The name follows All Games by caption width plus 20: 184 + 80 + 20 = 284. An empty name
        // ignores the measured caption and uses the tab width, 184 + 120 + 20 = 324. A long name
        // is cut 20 px before Login: with Login at 720 it gets 720 - 20 - 284 = 416 instead of
        // 903.
        EXPECT_EQ(g.userName, c.expectUserName) << c.name;
    }
}

// Answers the bar's questions from public fields and logs its requests as short strings in one
// list, so a single comparison covers which calls came, their arguments and their order. The plain
// queries are not logged, which lets a test expect an empty list when a click is ignored.
class RecordingHost : public IMenuBarHost {
public:
    bool IsSiteLoaded() const override { return siteLoaded; }
    bool CanNavigateBack() const override { return canBack; }
    bool CanNavigateForward() const override { return canForward; }
    void NavigateBack() override { calls.push_back("back"); }
    void NavigateForward() override { calls.push_back("forward"); }
    void NavigateReload() override { calls.push_back("reload"); }
    void LoadUrl(const std::string& address) override { calls.push_back("load " + address); }
    void RefreshGameList() override { calls.push_back("refresh"); }
    int RunLoginDialog() override
    {
        // Logged before the answer is looked at, so a cancelled dialog leaves its entry too. Only
        // OK writes the user ID, and it does so before returning, because the caller can look for
        // the signed-in user as soon as the dialog ends. An empty loginUser therefore plays an OK
        // that signed nobody in.
        calls.push_back("login dialog");
        if (loginAnswer == kIdOk)
            LauncherContext::GetInstance().SetUserId(loginUser);
        return loginAnswer;
    }
    int RunGameOptionDialog(std::int32_t gameIndex) override
    {
        calls.push_back("options " + std::to_string(gameIndex));
        return optionAnswer;
    }
    void ClearNotInstalledMark(std::int32_t gameIndex) override
    {
        calls.push_back("mark " + std::to_string(gameIndex));
    }
    void StartGame(std::int32_t gameIndex, const std::vector<std::string>& args) override
    {
        // Only the first argument is kept, which is the service code in these tests: game 3 logs
        // "start 3 KSG03". With no arguments the entry would end in a space.
        calls.push_back("start " + std::to_string(gameIndex) + " " + (args.empty() ? "" : args[0]));
    }

    bool siteLoaded = true;
    bool canBack = true;
    // False by default, unlike canBack, so a click on Next is ignored unless a test changes this.
    bool canForward = false;
    int loginAnswer = kIdOk;
    std::string loginUser = "player1";
    int optionAnswer = kIdOk;
    std::vector<std::string> calls;
};

// A program folder with the demo catalog where game 17 became game 12 (the one game whose options
// are shown before its first start while its option file is missing).
class MenuBarTest : public testing::Test {
protected:
    void SetUp() override
    {
        QFile source(QStringLiteral(KE_SOURCE_DIR "/resources/data/gameinfo.json"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QByteArray json = source.readAll();
        // Both the index and the service code must change together, since the tests expect game 12
        // to start with KSG12. The replacement matches exact text, spacing included, and does
        // nothing when the text is absent; the FindGame check below catches that.
        json.replace("\"gameIndex\": 17,", "\"gameIndex\": 12,");
        json.replace("KSG17", "KSG12");
        QFile edited(QStringLiteral("catalog.json"));
        ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
        edited.write(json);
        // Closing writes out the buffered bytes before the separate kesutool process opens the
        // file.
        edited.close();
        // Runs the tool synchronously and expects exit code 0, so the packed list is complete
        // before Load reads it. A failed assertion here ends SetUp, and the test body is then not
        // run.
        ASSERT_EQ(QProcess::execute(QStringLiteral(KE_TOOLS_DIR "/kesutool"),
                                    {"inf", "write", "gameinfo", "catalog.json", "gl_gameinfo.inf"}),
                  0);
        GameInfoList::GetInstance().Load("gl_gameinfo.inf");
        ASSERT_EQ(GameInfoList::GetInstance().FindGame(12).serviceCode, "KSG12");

        // The context is a process-wide singleton, so a user left by an earlier test would make a
        // new bar start from the wrong state.
        LauncherContext::GetInstance().Logout();
        EngineSeam::SetPageScript(page_);
    }
    void TearDown() override
    {
        // Takes the recording page out of the seam again, so that later tests do not send scripts
        // to the page of a finished one.
        EngineSeam::SetPageScript(nullptr);
        LauncherContext::GetInstance().Logout();
    }

    // Fills the context only. A bar that already exists shows the new user after UpdateLoginState,
    // so tests call that next.
    void SignIn(const std::string& user, const std::string& nickname, const std::string& token)
    {
        LauncherContext& context = LauncherContext::GetInstance();
        context.SetUserId(user);
        context.SetNickname(nickname);
        context.SetWebToken(token);
    }

    TempProgramFolder folder_;
    std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
    // Bars hold the address of this member. Loops assign a fresh RecordingHost to it, which clears
    // the log and the answers but keeps the address the same.
    RecordingHost host_;
};

TEST_F(MenuBarTest, SignedInLookAndPageCalls)
{
    MenuBarDlg bar(&host_);
    EXPECT_EQ(bar.LoginButton()->CaptionText(), QStringLiteral("Log in"));

    SignIn("player1", "", "to'ken");
    bar.UpdateLoginState("KESU");
    EXPECT_TRUE(bar.IsLoggedIn());
    EXPECT_EQ(bar.UserNameButton()->CaptionText(), QStringLiteral("player1")) << "no nickname: the user ID";
    EXPECT_EQ(bar.LoginButton()->CaptionText(), QStringLiteral("Log out"));
    ASSERT_EQ(page_->Scripts().size(), 1u);
    // The token goes into a single-quoted script string, so its own quote must be escaped: to'ken
    // arrives as to\'ken. Unescaped, the quote would end the string early and break the call.
    EXPECT_EQ(page_->Scripts()[0], "kesuLogin('to\\'ken','KESU')");
    // The gap is counted from the measured caption of All Games, not from its button, which is 3
    // px wider. This is the rule of the layout table, applied to real font metrics.
    EXPECT_EQ(bar.UserNameButton()->geometry().left(),
              bar.AllGamesButton()->geometry().left() + 20 + bar.AllGamesButton()->MeasureCaption().width());

    SignIn("player1", "Nick", "t");
    bar.UpdateLoginState("KESU");
    EXPECT_EQ(bar.UserNameButton()->CaptionText(), QStringLiteral("Nick"));

    bar.Logout();
    EXPECT_FALSE(bar.IsLoggedIn());
    EXPECT_EQ(bar.LoginButton()->CaptionText(), QStringLiteral("Log in"));
    EXPECT_TRUE(bar.UserNameButton()->CaptionText().isEmpty());
    // The page has had login scripts before this, so only the last one is compared.
    EXPECT_EQ(page_->Scripts().back(), "kesuLogout()");
    EXPECT_TRUE(LauncherContext::GetInstance().GetUserId().empty());
}

TEST_F(MenuBarTest, UpdateWithoutUserKeepsTheSignedOutLook)
{
    MenuBarDlg bar(&host_);
    bar.UpdateLoginState("KESU");
    EXPECT_FALSE(bar.IsLoggedIn());
    EXPECT_EQ(bar.LoginButton()->CaptionText(), QStringLiteral("Log in"));
    // Without a user ID the page is not told anything, not even a logout.
    EXPECT_TRUE(page_->Scripts().empty());
}

TEST_F(MenuBarTest, LoginButtonAndPendingGame)
{
    // Game 12's option file: its path in the program folder; missing unless a case writes it.
    const std::string optionFile = GetGameOptionFilePath(12);
    // The cases below delete and create this file, so an empty path must stop the test first.
    ASSERT_FALSE(optionFile.empty());
    // One row is one click on Login. A pending index of 0 means no game is waiting, and
    // pendingAfter shows whether the click used it up.
    struct Case {
        const char* name;
        bool siteLoaded;
        int pending;
        int loginAnswer;
        std::string loginUser;
        bool optionFileExists;
        int optionAnswer;
        std::vector<std::string> calls;
        int pendingAfter;
        // clang-format off
    } const cases[] = {
        {"site not loaded: nothing", false, 0, kIdOk, "p", false, kIdOk, {}, 0},
        {"sign-in without a pending game", true, 0, kIdOk, "p", false, kIdOk, {"login dialog"}, 0},
        {"cancel drops the pending game", true, 3, kIdCancel, "p", false, kIdOk, {"login dialog"}, 0},
        {"pending game starts", true, 3, kIdOk, "p", false, kIdOk, {"login dialog", "mark 3", "start 3 KSG03"}, 0},
        {"game not in the catalog stays pending", true, 9, kIdOk, "p", false, kIdOk, {"login dialog"}, 9},
        {"no user after the dialog", true, 3, kIdOk, "", false, kIdOk, {"login dialog"}, 0},
        {"options first, OK starts", true, 12, kIdOk, "p", false, kIdOk,
         {"login dialog", "options 12", "mark 12", "start 12 KSG12"}, 0},
        {"options first, cancel starts nothing", true, 12, kIdOk, "p", false, kIdCancel,
         {"login dialog", "options 12"}, 0},
        {"option file present: no options", true, 12, kIdOk, "p", true, kIdCancel,
         {"login dialog", "mark 12", "start 12 KSG12"}, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A successful case leaves user "p" in the context; without this the next click would sign
        // out instead of opening the dialog. It must come before the new bar is built.
        LauncherContext::GetInstance().Logout();
        // Removing a file that is not there is no error, so the first case needs no check.
        // Starting from a missing file makes game 12 show its options unless the case writes one.
        std::filesystem::remove(optionFile);
        if (c.optionFileExists)
            std::ofstream(optionFile) << "x";
        host_ = RecordingHost();
        host_.siteLoaded = c.siteLoaded;
        host_.loginAnswer = c.loginAnswer;
        host_.loginUser = c.loginUser;
        host_.optionAnswer = c.optionAnswer;
        MenuBarDlg bar(&host_);
        bar.SetPendingGameIndex(c.pending);
        // The point is in the button's own coordinates. Two pixels from the corner stays inside
        // however narrow the caption makes the button.
        QTest::mouseClick(bar.LoginButton(), Qt::LeftButton, {}, {2, 2});
        // The order matters: sign-in, then options where needed, then the mark is cleared, then
        // the start. In the last row the options dialog would answer Cancel, so the start proves
        // that it was not asked.
        EXPECT_EQ(host_.calls, c.calls) << c.name;
        EXPECT_EQ(bar.PendingGameIndex(), c.pendingAfter) << c.name;
    }
}

TEST_F(MenuBarTest, LoginWhileSignedInSignsOut)
{
    MenuBarDlg bar(&host_);
    SignIn("p", "", "t");
    bar.UpdateLoginState("KESU");
    QTest::mouseClick(bar.LoginButton(), Qt::LeftButton, {}, {2, 2});
    EXPECT_FALSE(bar.IsLoggedIn());
    // The same button signs out when a user is present, and the host is not involved at all.
    EXPECT_TRUE(host_.calls.empty()) << "no sign-in dialog";
    EXPECT_EQ(page_->Scripts().back(), "kesuLogout()");
}

TEST_F(MenuBarTest, NavigationWaitsForTheSite)
{
    struct Case {
        const char* name;
        bool siteLoaded, canBack;
        // A pointer to the accessor, not to a button, because the bar is built anew for every row;
        // it is applied to that row's bar at the click.
        CImageButton* (MenuBarDlg::*button)() const;
        std::vector<std::string> calls;
    } const cases[] = {
        {"back", true, true, &MenuBarDlg::BackButton, {"back"}},
        {"back without history", true, false, &MenuBarDlg::BackButton, {}},
        {"back before the site", false, true, &MenuBarDlg::BackButton, {}},
        {"next without history", true, true, &MenuBarDlg::NextButton, {}},
        {"reload", true, true, &MenuBarDlg::ReloadButton, {"reload", "refresh"}},
        {"reload before the site", false, true, &MenuBarDlg::ReloadButton, {}},
        {"home before the site", false, true, &MenuBarDlg::HomeButton, {}},
    };
    for (const Case& c : cases) {
        host_ = RecordingHost();
        // Reload expects two entries, since it refreshes the game list along with the page.
        host_.siteLoaded = c.siteLoaded;
        host_.canBack = c.canBack;
        MenuBarDlg bar(&host_);
        QTest::mouseClick((bar.*c.button)(), Qt::LeftButton, {}, {5, 5});
        EXPECT_EQ(host_.calls, c.calls) << c.name;
    }

    // Home and All Games load the pages of the mode (live here); All Games needs no loaded site.
    host_ = RecordingHost();
    host_.siteLoaded = false;
    MenuBarDlg bar(&host_);
    QTest::mouseClick(bar.AllGamesButton(), Qt::LeftButton, {}, {2, 2});
    ASSERT_EQ(host_.calls.size(), 1u);
    EXPECT_NE(host_.calls[0].find("/game/all_games"), std::string::npos) << host_.calls[0];
    // Changed on the host that the existing bar already points to. Home works afterwards, so the
    // bar asks at the click and does not keep the answer from its construction.
    host_.siteLoaded = true;
    QTest::mouseClick(bar.HomeButton(), Qt::LeftButton, {}, {5, 5});
    ASSERT_EQ(host_.calls.size(), 2u);
    // Only the path is compared, as the start of the address belongs to the mode.
    EXPECT_NE(host_.calls[1].find("/home"), std::string::npos) << host_.calls[1];
}

TEST_F(MenuBarTest, Screenshot)
{
    QWidget window;
    window.resize(1138, 30);
    // Declared after the window so that it is destroyed first. A parent deletes the children it
    // still has, which must not happen to an object on the stack.
    MenuBarDlg bar(&host_, &window);
    SignIn("player1", "Nick", "t");
    bar.UpdateLoginState("KESU");
    window.show();
    SaveScreenshot(window.grab().toImage(), QStringLiteral("menu_bar"));
}

// Both languages, signed out and signed in with a name that fills the bar: every caption fits,
// the name is cut before Login and shows whole as its tooltip.
TEST_F(MenuBarTest, TextsFitInBothLanguages)
{
    const std::string longName(200, 'W');
    for (const char* code : {"en", "de"}) {
        SCOPED_TRACE(code);
        // Set before the bar is built, so its captions are created in this language.
        UseLanguage(code);
        QWidget window;
        window.resize(1138, 30);
        MenuBarDlg bar(&host_, &window);
        window.show();
        // Signed out, nothing may be cut either. This holds in the second round too, because the
        // first one ends with a logout.
        TextFitReport report = CheckTextsFit(&window);
        EXPECT_TRUE(report.faults.empty() && report.cut.empty()) << testing::PrintToString(report.faults);

        SignIn("player1", longName, "t");
        bar.UpdateLoginState("KESU");
        bar.Redraw();
        report = CheckTextsFit(&window);
        EXPECT_TRUE(report.faults.empty()) << testing::PrintToString(report.faults);
        // Exactly one cut text is allowed, the name; a second would mean that a caption of the bar
        // itself no longer fits.
        ASSERT_EQ(report.cut.size(), 1u) << testing::PrintToString(report.cut);
        EXPECT_NE(report.cut[0].find("WWW"), std::string::npos);
        // QRect::right() is left + width - 1, so a name from 284 with width 416 has its right at
        // 699, and 699 + 20 stays within a Login at 720.
        EXPECT_LE(bar.UserNameButton()->geometry().right() + 20, bar.LoginButton()->geometry().left());
        EXPECT_GT(bar.LoginButton()->geometry().left(), bar.AllGamesButton()->geometry().right());
        SaveScreenshot(window.grab().toImage(), std::string(code) == "en" ? QStringLiteral("menu_bar_long_name")
                                                                          : QStringLiteral("menu_bar_long_name_de"));
        // Signed out again: the name's place is empty, Login's caption back.
        bar.Logout();
        EXPECT_TRUE(CheckTextsFit(&window).faults.empty());
    }
    // The language is shared by the whole process, and other tests compare English captions such
    // as "Log in".
    UseLanguage("en");
}

}  // namespace
