// The launcher dialogs offscreen: keys and requests of the sign-in dialog, the game list fed by a
// worker thread, the options dialog's Cancel, and a screenshot of each window.
#include "support/UiTestSupport.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/ScrambledString.h"
#include "core/TextTable.h"
#include "core/UserAccounts.h"
#include "core/UserOptions.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameOtherSettings.h"
#include "engine/options/GameOptionDefList.h"
#include "platform/RegistryStore.h"
#include "support/FailingWebApi.h"
#include "support/TempDir.h"
#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/GameListButton.h"
#include "ui/ImageLoader.h"
#include "ui/MessageBoxService.h"
#include "ui/MessageBoxWindow.h"
#include "ui/dialogs/CAccoutListDlg.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/GameDlg.h"
#include "ui/dialogs/GameOptionDlg.h"
#include "ui/dialogs/GameRestoreDlg.h"
#include "ui/dialogs/GameViewDlg.h"
#include "ui/dialogs/LoginDlg.h"
#include "ui/dialogs/OptionDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Answers sign-in requests without a network. A test sets `reply` before it starts a sign-in and
// afterwards reads from Calls() what was sent. The mutex is there because the request can be made
// off the test's thread while the test polls Calls() in a wait loop. The other web calls keep the
// behaviour of FailingWebApi.
class RecordingWebApi : public FailingWebApi {
public:
    // Notes the request as "id/password", so typing player1 and secret gives "player1/secret". The
    // third string is ignored.
    NetworkWeb::LoginCheckResult ApiLoginCheck(const std::string& id, const std::string& password, const std::string&,
                                               bool& requestFailed) override
    {
        std::lock_guard lock(mutex);
        calls.push_back(id + "/" + password);
        // The request counts as answered, so the dialog acts on the code in `reply` and not on a
        // failed connection.
        requestFailed = false;
        return reply;
    }
    // Returns a copy taken under the lock, so a test can compare the list while a request is still
    // adding to it.
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    // The default is the accepted sign-in: code 1 and the web token "token" that the success test
    // later reads from the launcher context. Tests of a refusal replace it before clicking, while
    // no request is running.
    NetworkWeb::LoginCheckResult reply{1, "token", "nick"};
};

// Gives each test its own folder, box service and recording web API. The dialog host, launcher
// context, text table and game lists are shared by the whole process, so a test that changes them
// can affect the next one unless SetUp or TearDown puts them back.
class DialogsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Moves the user's configuration folder into the test folder, so an autostart entry
        // written by the options dialog lands under "config" there and not in the real account. It
        // has to be set before a dialog writes the entry.
        setenv("XDG_CONFIG_HOME", (folder_.Path() / "config").c_str(), 1);
        LoadStagedProgramInfo();
        EngineSeam::SetMessageBox(box_);
        // Starts from an empty host before filling in the two hooks, so nothing set by an earlier
        // test remains in it.
        Host() = DialogHost{};
        Host().webApi = api_;
        // The callback holds a pointer to this fixture object, which is why TearDown replaces the
        // host before the object goes away.
        Host().updateLoginState = [this](const std::string& code) { loginStates_.push_back(code); };
        // Many tests compare with English texts, so each one starts in English even if the last
        // one ended in German.
        TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
    }
    void TearDown() override
    {
        // Takes the box service out of the engine seam before the fixture gives up its own
        // reference to it.
        EngineSeam::SetMessageBox(nullptr);
        // The launcher context outlives the test, so a sign-in left open here would make the next
        // test start signed in.
        LauncherContext::GetInstance().Logout();
        Host() = DialogHost{};
    }
    // Presses near the top left corner, at (5, 5), so the widget must be visible and larger than
    // that for the click to reach it.
    static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, {5, 5}); }
    static QImage Grab(QWidget* w) { return w->grab().toImage(); }
    // Runs `call` on a worker thread with the next box answered OK and waits for it to return; a
    // lost answer ends the box service so the test fails instead of hanging. True: it returned.
    bool ReturnsFromWorkerWithOk(const std::function<void()>& call)
    {
        // The answer is set before the thread starts, because the worker may open its box at once.
        MessageBoxWindow::SetNextAnswer(kIdOk);
        std::atomic<bool> returned{false};
        // The lambda refers to `call` and `returned` on this stack frame. That holds because the
        // thread is joined before the function returns.
        std::thread worker([&] {
            call();
            returned = true;
        });
        // Qt widgets live on this thread, so the box cannot be shown and answered if this thread
        // simply blocks in join(). Waiting for the flag first leaves it free to handle the box.
        const bool done = WaitFor([&] { return returned.load(); });
        if (!done)
            box_->BeginShutdown();
        // Needed on both paths: destroying a std::thread that is still joinable ends the whole
        // process.
        worker.join();
        return done;
    }

    // The only game of the catalog, installed in the test's folder (version 3), with a restore
    // address and the option definition `def`, and no settings program.
    static constexpr std::int32_t kInstalledGame = 17;
    // Writes both catalog files, loads them into the shared lists and registers the game. An
    // ASSERT in here leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. `def` is taken by value because its game index is
    // overwritten.
    void InstallGameWithOptions(GameOptionInfo def)
    {
        GameInfo game;
        game.gameIndex = kInstalledGame;
        game.displayName = "Seventeen";
        game.optionFileName = "UserOption/G17.dat";
        // Both modes get the same key and restore address, so the result does not depend on
        // whether the launcher runs in live or stage mode.
        for (GameModeInfo* mode : {&game.live, &game.stage}) {
            mode->registryKey = "SOFTWARE\\Tesmar\\G17";
            mode->restoreUrl = "http://127.0.0.1:9/restore/";
        }
        def.gameIndex = kInstalledGame;
        // The stream is a temporary: it is closed at the end of the statement, so the file is
        // complete before Load reads it below.
        std::ofstream(folder_.Path() / "gi.inf", std::ios::binary) << GameInfoList::Serialize({game}, ScrambleKey());
        std::ofstream(folder_.Path() / "go.inf", std::ios::binary)
            << GameOptionDefList::Serialize({def}, ScrambleKey());
        GameInfoList::GetInstance().Load((folder_.Path() / "gi.inf").string());
        GameOptionDefList::GetInstance().Load((folder_.Path() / "go.inf").string());
        ASSERT_TRUE(
            CreateGameRegistryKey(RegistryRoot::HKCU, game.live.registryKey, folder_.Path().string(), "g.bin", 3));
    }

    // Declared first and so destroyed last: the box service and the web API are released while the
    // folder still exists.
    TempProgramFolder folder_;
    std::shared_ptr<MessageBoxService> box_ = std::make_shared<MessageBoxService>();
    std::shared_ptr<RecordingWebApi> api_ = std::make_shared<RecordingWebApi>();
    // The codes passed to the host's updateLoginState, in order. A test can therefore see that the
    // call was made exactly once as well as with which code.
    std::vector<std::string> loginStates_;
};

TEST_F(DialogsTest, SignInKeysAndAnEmptyPasswordSendNothing)
{
    LoginDlg dlg;
    dlg.show();
    dlg.activateWindow();
    // hasFocus() is true only in the active window, so without this wait the focus checks below
    // could fail for reasons unrelated to the dialog.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(dlg.size(), QSize(422, 542));
    EXPECT_TRUE(dlg.IdEdit()->hasFocus());
    QTest::keyClicks(dlg.IdEdit(), "player1");
    QTest::keyClick(dlg.IdEdit(), Qt::Key_Return);
    EXPECT_TRUE(dlg.PasswordEdit()->hasFocus());  // Enter moves on, it does not sign in
    QTest::keyClick(dlg.PasswordEdit(), Qt::Key_Return);
    EXPECT_TRUE(dlg.IdEdit()->hasFocus());  // empty password: back to the ID, nothing sent
    EXPECT_FALSE(dlg.LoginInProgress());
    EXPECT_TRUE(api_->Calls().empty());
    // A plain QDialog is rejected by Escape, so the dialog has to handle this key itself to stay
    // open.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());  // Escape does not close it
    // No _stagemode.txt was made in this test, so the marker stays hidden. The next test creates
    // the file and expects the opposite.
    EXPECT_FALSE(dlg.StageMarker()->isVisible());
}

// In stage mode the sign-in dialog's red marker shows the whole word in either language.
TEST_F(DialogsTest, SignInStageMarkerShowsTheWholeWord)
{
    // An empty file is enough, as its presence alone turns stage mode on. It must exist before the
    // dialog is built.
    std::ofstream("_stagemode.txt").close();
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        UseLanguage(language);
        // Built anew in each pass, after the language change, so that its layout and texts are
        // those of the language under test.
        LoginDlg dlg;
        dlg.show();
        const CXColorStatic* marker = dlg.StageMarker();
        ASSERT_TRUE(marker->isVisible());
        EXPECT_EQ(marker->WindowText(), QStringLiteral("STAGE"));
        // WindowText() gives the text that was set, while Fitted() gives the lines that are drawn.
        // In a box too narrow for the word the first would still say STAGE but the second would be
        // elided.
        const FittedText shown = marker->Fitted();
        EXPECT_FALSE(shown.elided) << "shown as " << shown.lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(shown.lines, QStringList{QStringLiteral("STAGE")});
        EXPECT_TRUE(dlg.rect().contains(marker->geometry()));
        SaveScreenshot(Grab(&dlg), QStringLiteral("sign_in_dialog_stage_%1").arg(QLatin1String(language)));
    }
    fs::remove("_stagemode.txt");
    UseLanguage("en");
}

TEST_F(DialogsTest, SignInIsWorkedByTheKeyboardAndClosedByTheWindowSystem)
{
    LoginDlg dlg;
    dlg.show();
    // Checked before the Tab walk, because a hidden control takes no part in the Tab order and its
    // absence would go unnoticed there.
    for (QWidget* w : std::initializer_list<QWidget*>{dlg.LoginButton(), dlg.SaveIdBox(), dlg.JoinButton(),
                                                      dlg.FindIdButton(), dlg.FindPasswordButton(), dlg.GoogleButton(),
                                                      dlg.FacebookButton(), dlg.AppleButton()})
        ASSERT_TRUE(w->isVisible()) << "LOGIN, ID SAVE, the links and the social buttons are shown";
    // Tab from the ID (where it opens) through every control as they stand, and back to the ID.
    EXPECT_EQ(TabOrderFaults(&dlg), std::vector<std::string>{});
    // The walk ends where it began, which shows that the Tab order closes into a ring.
    EXPECT_TRUE(dlg.IdEdit()->hasFocus());

    // Space ticks "ID SAVE"; Enter on LOGIN signs in.
    dlg.SaveIdBox()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dlg.SaveIdBox(), Qt::Key_Space);
    EXPECT_EQ(dlg.SaveIdBox()->GetCheck(), 1);
    dlg.IdEdit()->setText("player1");
    dlg.PasswordEdit()->setText("secret");
    // This code refuses the sign-in with the error line alone. No box opens, so no answer has to
    // be prepared, and the dialog stays open for the close test below.
    api_->reply = {-96, "", ""};
    dlg.LoginButton()->setFocus(Qt::TabFocusReason);
    SaveScreenshot(Grab(&dlg), QStringLiteral("sign_in_dialog_focus_login"));
    QTest::keyClick(dlg.LoginButton(), Qt::Key_Return);
    // Both conditions are needed: the count shows that the request was made, and LoginInProgress()
    // turning false shows that its answer was handled.
    ASSERT_TRUE(WaitFor([&] { return api_->Calls().size() == 1 && !dlg.LoginInProgress(); }));
    EXPECT_EQ(api_->Calls(), std::vector<std::string>{"player1/secret"});

    // Alt+F4 (the window system's close) ends the dialog as EXIT does.
    EXPECT_TRUE(dlg.close());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), kIdCancel);
    // The listener for social sign-ins must not outlive the dialog, whichever way the dialog is
    // closed.
    EXPECT_FALSE(dlg.ListenerRunning());
}

TEST_F(DialogsTest, RejectedSignInShowsItsBoxThenTheErrorLine)
{
    // This code leads to a message box, and the same text then stays in the error line.
    api_->reply = {100, "", ""};
    LoginDlg dlg;
    dlg.show();
    dlg.IdEdit()->setText("player1");
    dlg.PasswordEdit()->setText("secret");
    // Must come before the click: the box opens while the sign-in is being handled, and an
    // unanswered one would keep LoginInProgress() true.
    MessageBoxWindow::SetNextAnswer(kIdOk);
    Click(dlg.LoginButton());
    ASSERT_TRUE(WaitFor([&] { return !dlg.LoginInProgress(); }));
    EXPECT_EQ(api_->Calls(), std::vector<std::string>{"player1/secret"});
    // Takes the boxes out of the record, so the check after the second attempt sees only boxes
    // opened since then.
    const auto boxes = MessageBoxWindow::TakeAnsweredBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, TextTable::GetInstance().GetText("TXT_blockIP"));
    EXPECT_EQ(dlg.ErrorLine()->WindowText().toStdString(), TextTable::GetInstance().GetText("TXT_blockIP"));
    EXPECT_FALSE(LauncherContext::GetInstance().IsSignedIn());

    // -96: the error line alone, and the button works again.
    api_->reply = {-96, "", ""};
    Click(dlg.LoginButton());
    // The record still holds the first request, so the second one brings the count to 2.
    ASSERT_TRUE(WaitFor([&] { return api_->Calls().size() == 2 && !dlg.LoginInProgress(); }));
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
    EXPECT_EQ(dlg.ErrorLine()->WindowText().toStdString(), TextTable::GetInstance().GetText("TXT_WrongPW"));
}

TEST_F(DialogsTest, SuccessfulSignInSavesTheIdOnlyWhenTicked)
{
    // The pass without the tick must leave no saved ID, the pass with it exactly one. Each pass
    // uses a new dialog.
    for (bool tick : {false, true}) {
        // Removes the saved IDs and, below, the recorded states, so each pass is judged only by
        // what it wrote itself.
        fs::remove_all("UserOption");
        loginStates_.clear();
        LoginDlg dlg;
        dlg.show();
        dlg.IdEdit()->setText("player1");
        dlg.PasswordEdit()->setText("secret");
        if (tick)
            Click(dlg.SaveIdBox());
        Click(dlg.LoginButton());
        // An accepted sign-in closes the dialog by itself, so its disappearance is the sign that
        // the answer has been handled.
        ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
        EXPECT_EQ(dlg.result(), kIdOk);
        EXPECT_EQ(loginStates_, std::vector<std::string>{"kesu"});
        EXPECT_EQ(LauncherContext::GetInstance().GetUserId(), "player1");
        EXPECT_EQ(LauncherContext::GetInstance().GetWebToken(), "token");
        // In the first pass no account is expected, and reading the accounts must then give an
        // empty list.
        EXPECT_EQ(LoadUserAccounts(kUserAccountFile),
                  tick ? std::vector<std::string>{"player1"} : std::vector<std::string>{});
        // Clears the user and the token, so that the second pass has to set them again for its
        // checks to hold.
        LauncherContext::GetInstance().Logout();
    }
}

TEST_F(DialogsTest, SavedIdPopupPicksAndRemoves)
{
    // Saved before the dialog is used. Three IDs at 40 pixels a row give the popup height of 120
    // checked below.
    ASSERT_TRUE(SaveUserAccounts(kUserAccountFile, {"alice", "bob_the_builder", "carol"}));
    LoginDlg dlg;
    dlg.show();
    Click(dlg.AccountListButton());
    ASSERT_TRUE(dlg.PopupShown());
    CAccoutListDlg* popup = dlg.AccountPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(301, 120));
    ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }));
    SaveScreenshot(Grab(&dlg), QStringLiteral("sign_in_dialog_saved_ids"));

    // Rows count from 0, so row 1 is bob_the_builder. Removal writes the file at once, and the
    // popup shrinks by one row, from 120 to 80 pixels.
    Click(popup->RemoveButton(1));
    EXPECT_EQ(LoadUserAccounts(kUserAccountFile), (std::vector<std::string>{"alice", "carol"}));
    EXPECT_EQ(popup->height(), 80);
    // After the removal row 1 is carol, so this also shows that the rows were renumbered. Picking
    // a row fills in the ID and closes the popup.
    Click(popup->AccountButton(1));
    EXPECT_EQ(dlg.IdEdit()->text(), QStringLiteral("carol"));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(dlg.PopupShown());
}

TEST_F(DialogsTest, WithoutSavedIdsTheListButtonHides)
{
    LoginDlg dlg;
    dlg.show();
    // The fresh test folder has no saved IDs. The click then opens no popup and takes the button
    // away.
    Click(dlg.AccountListButton());
    EXPECT_FALSE(dlg.AccountListButton()->isVisible());
    EXPECT_FALSE(dlg.PopupShown());
}

TEST_F(DialogsTest, SocialClicksWithinFourSecondsAreRefused)
{
    LoginDlg dlg;
    // Port 0 lets the system choose a free port, so the test cannot collide with another listener.
    // ListenerPort() must then report the port really chosen, which is not 0.
    dlg.snsSettings.port = 0;
    std::vector<std::string> opened;
    // Collects the address instead of starting a browser on the machine that runs the tests.
    dlg.browserOpener = [&](const std::string& url) { opened.push_back(url); };
    dlg.OnBnClickedSocial(kServerLoginGoogle);
    EXPECT_TRUE(dlg.ListenerRunning());
    EXPECT_NE(dlg.ListenerPort(), 0);
    MessageBoxWindow::SetNextAnswer(kIdOk);
    // Follows the first click without any delay, so it falls within the four seconds even though
    // it asks for a different service. The refusal is a box, whose answer was prepared on the line
    // before.
    dlg.OnBnClickedSocial(kServerLoginApple);
    const auto boxes = MessageBoxWindow::TakeAnsweredBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, TextTable::GetInstance().GetText("TXT_SNS_LoginStateError"));
}

// A catalog of `count` games made from the staged first game (names "Game <n>", codes KSG<nn>).
void LoadCatalog(const fs::path& folder, int count)
{
    const fs::path json = folder / "catalog.json";
    std::string games = "[";
    for (int g = 1; g <= count; ++g) {
        // Room for seven characters and the terminator. "KSG" with two digits takes five, as in
        // KSG09.
        char code[8];
        std::snprintf(code, sizeof code, "KSG%02d", g);
        // Game 2 gives a leading comma, index 2, "Game 2" and KSG02. The four backslashes in the
        // source become two in the JSON, which stand for one in the registry key.
        games += std::string(g > 1 ? "," : "") + "{\"gameIndex\": " + std::to_string(g) + ", \"displayName\": \"Game " +
                 std::to_string(g) + "\", \"serviceCode\": \"" + code +
                 "\", \"live\": {\"registryKey\": \"SOFTWARE\\\\Tesmar\\\\" + code + "\"}, \"stage\": {}}";
    }
    games += "]";
    // The temporary stream closes at the end of the statement, so the tool started below finds the
    // whole text.
    std::ofstream(json) << games;
    // The command goes through the shell with its paths unquoted, so `folder` must be a path
    // without spaces.
    const std::string command = std::string(KE_TOOLS_DIR "/kesutool inf write gameinfo ") + json.string() + " " +
                                (folder / "gl_gameinfo.inf").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    GameInfoList::GetInstance().Load((folder / "gl_gameinfo.inf").string());
}

// A worker thread installs, patches and finishes games; the tiles follow in its order.
TEST_F(DialogsTest, GameListFollowsAWorkerThread)
{
    LoadCatalog(folder_.Path(), 9);
    Host().programFolder = KE_PROGRAM_DIR;
    auto model = std::make_shared<GameViewModel>(GameViewModel::Clock{}, [](std::int32_t g) {
        return std::int64_t{1700000000} + g;  // the higher index started last: shown first
    });
    QWidget main;
    main.resize(366, 600);
    GameViewDlg list(&main, model);
    list.setGeometry(3, 0, 360, 600);
    main.show();
    // The tiles are added before any progress is reported, because calls for a game without a tile
    // are ignored. Games 2 to 5 are then each left in a different state.
    std::thread worker([&] {
        for (int g = 1; g <= 9; ++g)
            model->AddGame(g);
        // The total is 4 << 20, or 4,194,304 bytes. The loop adds 1000 times 1536, or 1,536,000
        // bytes, which is 36.6 percent and 1.46 MB.
        model->BeginGameProgress(2, 4u << 20, kTileInstalling);
        for (int i = 0; i < 1000; ++i)
            model->AddGameDownloadedBytes(2, "data.pak", 1536);
        model->BeginGameProgress(3, 100, kTilePatching);
        model->SetGamePatchProgress(3, 7, 10);
        model->SetGameMerging(3);
        model->BeginGameProgress(4, 100, kTileInstalling);
        model->SetGameInstalling(4);
        model->SetGameStatusText(5, "TXT_GameInstall");
    });
    // Joining before any event is handled here also shows that no call of the model waits for the
    // user interface thread. The tiles appear only in the wait that follows.
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return list.Tile(9) != nullptr; }));
    EXPECT_EQ(list.PageSize(), 8);  // 600 pixels: one tile more than the base 7
    // Nine tiles at eight to a page: the second page holds a single tile.
    EXPECT_EQ(list.PageCount(), 2);
    const auto sorted = list.SortedTiles();
    ASSERT_EQ(sorted.size(), 9u);
    EXPECT_EQ(sorted.front()->GameIndex(), 9);
    EXPECT_EQ(list.Tile(2)->Data().doneBytes, 1536000u);
    // 1,536,000 of 4,194,304 bytes is 36.6 percent, and the fraction is cut off, not rounded.
    EXPECT_EQ(list.Tile(2)->Data().barPercent, 36);
    // The burst ended between two text periods: its last step still reaches the texts.
    ASSERT_TRUE(WaitFor([&] { return list.Tile(2)->Data().detailText == "36 %"; }));
    EXPECT_EQ(list.Tile(2)->Data().rightText, "1.46 MB / 4.00 MB");
    // Merging was the last step reported for game 3, so its tile still counts as busy.
    EXPECT_TRUE(list.Tile(3)->Data().busy);

    list.SelectGame(3, true);
    // SelectGame takes effect on the tile only later, so each change of the open tile is waited
    // for and not read straight away.
    ASSERT_TRUE(WaitFor([&] { return list.Tile(3)->Data().expanded; }));
    list.SelectGame(6, true);  // opening another closes the first
    ASSERT_TRUE(WaitFor([&] { return list.Tile(6)->Data().expanded && !list.Tile(3)->Data().expanded; }));
    model->SetNotInstalledMark(1, true);
    SaveScreenshot(Grab(&list), QStringLiteral("game_list_tiles_ready_expanded"));
    list.SelectGame(2, true);
    // 133 pixels is the height of an open tile with work in progress. Such a tile shows the
    // progress bar in place of the execute button.
    ASSERT_TRUE(WaitFor([&] { return list.Tile(2)->TileHeight() == 133; }));
    EXPECT_TRUE(list.Tile(2)->ProgressBar()->isVisible());
    EXPECT_FALSE(list.Tile(2)->ExecuteButton()->isVisible());
    SaveScreenshot(Grab(&list), QStringLiteral("game_list_tiles_installing_expanded"));

    // Next shows the ninth tile alone; removing tiles brings the page back within the list.
    list.OnBnClickedNext();
    EXPECT_EQ(list.CurrentPage(), 2);
    list.OnBnClickedNext();
    // Next on the last page stays there and does not wrap round or run past the end.
    EXPECT_EQ(list.CurrentPage(), 2);
    // Eight games remain and fit on one page, so the current page 2 no longer exists and must fall
    // back to 1.
    model->RemoveGame(1);
    model->LayoutTiles();
    ASSERT_TRUE(WaitFor([&] { return list.Tile(1) == nullptr; }));
    EXPECT_EQ(list.PageCount(), 1);
    EXPECT_EQ(list.CurrentPage(), 1);
    EXPECT_EQ(list.PageLabel()->WindowText(), QStringLiteral("1 / 1"));

    // Calls for a game without a tile change nothing.
    model->AddGameDownloadedBytes(30, "x", 5);
    EXPECT_FALSE(model->IsGameDownloadCancelled(30));
    // With no tile left, the page label disappears and the text for an empty list takes over.
    list.RemoveAllGames();
    ASSERT_TRUE(WaitFor([&] { return list.SortedTiles().empty(); }));
    EXPECT_FALSE(list.PageLabel()->isVisible());
    EXPECT_TRUE(list.EmptyText()->isVisible());
    SaveScreenshot(Grab(&list), QStringLiteral("game_list_empty"));
}

// WCAG relative luminance of an sRGB colour.
double Luminance(const QColor& c)
{
    // Turns an 8-bit channel into linear light, with a straight line near black and a power curve
    // above it: 0 gives 0 and 255 gives 1. Grey 19 gives about 0.0065.
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so the result runs from 0 for black to 1 for white.
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// A tile's name reads against its band in every look: the brightest pixel of the drawn name and
// the band around it have a contrast ratio of at least 4.5 (WCAG AA for text).
TEST_F(DialogsTest, TileNamesReadAgainstTheirBand)
{
    LoadCatalog(folder_.Path(), 1);
    Host().programFolder = KE_PROGRAM_DIR;
    GameDlg tile(1);
    struct Look {
        const char* name;
        bool expanded, notInstalled;
    } const looks[] = {{"collapsed", false, false}, {"open", true, false}, {"not installed", false, true}};
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        // A fresh record for each look, so only the two flags set below differ and nothing carries
        // over from the look before.
        GameTileData data;
        data.expanded = look.expanded;
        data.notInstalled = look.notInstalled;
        tile.Apply(data);
        const QImage image = tile.NameButton()->grab().toImage();
        // This point lies outside the area searched for the name, which spans x 51 to 249 and y 5
        // to 44, so it samples the band and not a letter.
        const double band = Luminance(image.pixelColor(300, 3));
        double brightest = 0;
        for (int y = 5; y < 45; ++y)
            for (int x = 51; x < 250; ++x)
                brightest = std::max(brightest, Luminance(image.pixelColor(x, y)));
        // Adding 0.05 to both sides is part of the contrast formula and keeps a black band from
        // dividing by zero. With a band of 0.01 the name needs at least 4.5 * 0.06 - 0.05 = 0.22.
        // The order of the terms assumes a light name on a darker band.
        EXPECT_GE((brightest + 0.05) / (band + 0.05), 4.5);
    }
}

TEST_F(DialogsTest, DownloadFailBoxReturnsToItsWorker)
{
    GameViewDlg list;
    // The worker gets the list through its interface, which is the path an install worker would
    // take to report a failure.
    std::shared_ptr<IGameView> view = list.View();
    ASSERT_TRUE(ReturnsFromWorkerWithOk([&] { view->ShowDownloadFailMessage(); }));
    const auto boxes = MessageBoxWindow::TakeAnsweredBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, TextTable::GetInstance().GetText("TXT_Install_Download_Fail"));
    EXPECT_FALSE(boxes[0].twoButtons);
}

// The restore's disk-space result: the box shows the worker's text as it is (already taken from
// the text table and filled in), titled as every failure, and the window ends with the answer.
TEST_F(DialogsTest, RestoreDiskFailureShowsTheWorkersTextAndEndsTheWindow)
{
    GameRestoreDlg restore(3, nullptr, false);  // no worker: the test plays it
    restore.show();
    const std::string text = "No room on /games: 41MB needed";
    // The call must block the worker until the box is answered and then return. The helper reports
    // false if it does not.
    ASSERT_TRUE(ReturnsFromWorkerWithOk([&] { restore.View().ShowDiskFailure(text); }));
    const auto boxes = MessageBoxWindow::TakeAnsweredBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, text);
    EXPECT_EQ(boxes[0].title, TextTable::GetInstance().GetText("TXT_Error"));
    EXPECT_FALSE(boxes[0].twoButtons);
    // The window closes a little after the worker's call has returned, so this is waited for.
    ASSERT_TRUE(WaitFor([&] { return !restore.isVisible(); }));
    EXPECT_EQ(restore.result(), kIdOk);
}

TEST_F(DialogsTest, ExecuteOnABusyTileOnlyCancels)
{
    auto model = std::make_shared<GameViewModel>(GameViewModel::Clock{}, [](std::int32_t) { return 0; });
    GameViewDlg list(nullptr, model);
    list.resize(360, 600);
    model->AddGame(2);
    model->BeginGameProgress(2, 100, kTileInstalling);
    // Brings the model's changes to the tiles now. Without it the tile might not yet know that it
    // is busy when the click arrives.
    list.Refresh();
    list.OnExecuteClicked(2);
    EXPECT_TRUE(model->IsGameDownloadCancelled(2));
    // The cancel is carried out without asking first, so no box may have been opened.
    EXPECT_TRUE(MessageBoxWindow::TakeAnsweredBoxes().empty());
}

TEST_F(DialogsTest, OptionsCancelKeepsTheLanguageButWritesNoFile)
{
    const auto languages = LauncherContext::GetInstance().GetLanguageList();
    ASSERT_GE(languages.size(), 2u);
    ASSERT_TRUE(platform::Registry().CreateKey(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Kelauncher"));
    OptionDlg dlg(nullptr, KE_PROGRAM_DIR);
    dlg.show();
    EXPECT_EQ(dlg.size(), QSize(502, 462));
    EXPECT_TRUE(dlg.VersionLabel()->WindowText().endsWith(QStringLiteral(".0")));
    SaveScreenshot(Grab(&dlg), QStringLiteral("options_dialog"));
    // Selecting the line already shown would send no change signal in Qt, so the test picks one
    // that is not current.
    const int other = dlg.LanguageList()->currentIndex() == 0 ? 1 : 0;
    dlg.LanguageList()->setCurrentIndex(other);
    EXPECT_EQ(dlg.LanguageId(), languages[static_cast<std::size_t>(other)].id);
    std::uint32_t stored = 0;
    // The choice is in the registry before any button is pressed. That is why Cancel cannot take
    // the language back, although it writes no options file.
    EXPECT_TRUE(ReadRegistryDword(RegistryRoot::HKCU, "SOFTWARE\\Tesmar\\Kelauncher", "Language", stored));
    EXPECT_EQ(static_cast<std::int32_t>(stored), languages[static_cast<std::size_t>(other)].id);
    Click(dlg.CancelButton());
    EXPECT_EQ(dlg.result(), kIdCancel);
    EXPECT_FALSE(fs::exists(kUserOptionsFile));
    // The selection switched the shared text table to the other language.
    TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
}

TEST_F(DialogsTest, OptionsAreWorkedByTheKeyboard)
{
    OptionDlg dlg(nullptr, KE_PROGRAM_DIR);
    dlg.show();
    EXPECT_EQ(TabOrderFaults(&dlg), std::vector<std::string>{});
    EXPECT_TRUE(dlg.LanguageList()->hasFocus()) << "opens on the language list";

    // A list with the focus shows it; "Start KESU" ticks with Space.
    dlg.XButtonList()->setFocus(Qt::TabFocusReason);
    // Taken while the list has the focus and compared below with a picture taken after the focus
    // has moved on. Equal pictures would mean that the user cannot see where the focus is.
    const QImage focused = dlg.XButtonList()->grab().toImage();
    dlg.GameStartList()->setFocus(Qt::TabFocusReason);
    EXPECT_NE(dlg.XButtonList()->grab().toImage(), focused) << "no focus mark on the option list";
    dlg.AutoStartBox()->setFocus(Qt::TabFocusReason);
    // The starting state is read and not assumed, so the test checks that Space toggles the box
    // from either state.
    const bool before = dlg.AutoStart();
    QTest::keyClick(dlg.AutoStartBox(), Qt::Key_Space);
    EXPECT_NE(dlg.AutoStart(), before);
    EXPECT_EQ(dlg.AutoStartBox()->GetCheck(), dlg.AutoStart() ? 1 : 0);
    SaveScreenshot(Grab(&dlg), QStringLiteral("options_dialog_focus_start_kesu"));
    dlg.CancelButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dlg.CancelButton(), Qt::Key_Space);
    EXPECT_EQ(dlg.result(), kIdCancel);
    EXPECT_FALSE(fs::exists(kUserOptionsFile));
}

// The texts of `dialog` that hide something of `skin` (drawn at the dialog's origin): a text box
// must stand on plain skin, never over a line or a picture of it.
std::vector<std::string> TextsOverSkinDetail(const QWidget& dialog, const QImage& skin)
{
    std::vector<std::string> faults;
    // Direct children only, because a nested label's geometry is relative to its own parent and
    // would not match the skin's coordinates.
    for (const CXColorStatic* text : dialog.findChildren<CXColorStatic*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!text->isVisible())
            continue;
        // Clipped to the skin, since reading a pixel outside an image is not valid in Qt.
        const QRect box = text->geometry() & skin.rect();
        // The top left pixel serves as the reference: the skin under the box counts as plain if
        // every other pixel there equals it.
        const QRgb plain = skin.pixel(box.topLeft());
        // The bounds are inclusive because QRect::bottom() and right() name the last row and
        // column inside the rectangle.
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (skin.pixel(x, y) != plain) {
                    faults.push_back("'" + text->WindowText().toStdString() + "' covers the skin at " +
                                     std::to_string(x) + "," + std::to_string(y));
                    // Moves the outer loop to its last row, so that the break below ends both
                    // loops and each text is reported once at most.
                    y = box.bottom();
                    break;
                }
    }
    return faults;
}

// The pixel of `shot` at the corner of an image drawn at `at`: the title strip's colour, not a box.
void ExpectTitleStripAt(const QImage& shot, QPoint at, const char* what)
{
    // The mask drops the alpha byte, so only the colour is compared, whatever image format the
    // screenshot has.
    EXPECT_EQ(shot.pixel(at) & 0xFFFFFF, 0x131313u)
        << what << ": a box of colour #" << std::hex << (shot.pixel(at) & 0xFFFFFF);
}

TEST_F(DialogsTest, OptionTextsStandClearOfTheSkinsLinesAndTheTitleImagesShowNoBox)
{
    const QImage skin = LoadSkinImage(418).image;
    ASSERT_FALSE(skin.isNull());
    LauncherContext& context = LauncherContext::GetInstance();
    // Kept because the loop changes the language of the shared context, and the following tests
    // expect to find the earlier one.
    const std::int32_t languageBefore = context.GetLanguageId();
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        context.SetLanguageId(std::string(language) == "de" ? 2 : 1);  // the dialog shows the saved language
        UseLanguage(language);
        OptionDlg settings(nullptr, KE_PROGRAM_DIR);
        settings.show();
        EXPECT_EQ(TextsOverSkinDetail(settings, skin), std::vector<std::string>{});
        const QImage shot = Grab(&settings);
        const QImage logo = LoadSkinImage(379).image;
        ASSERT_FALSE(logo.isNull());
        // Counted from the right edge: the exit button, a gap of 15 pixels and the logo's own
        // width, at 4 pixels from the top. If the dialog's layout changes, this has to follow.
        const QPoint logoAt(settings.width() - settings.ExitButton()->ImageWidth() - logo.width() - 15, 4);
        ExpectTitleStripAt(shot, logoAt, "settings logo");
        // The opposite corner of the logo, width - 1 and height - 1 away. Testing both ends shows
        // a box even if it hides only part of the strip.
        ExpectTitleStripAt(shot, logoAt + QPoint(logo.width() - 1, logo.height() - 1), "settings logo");
        ExpectTitleStripAt(shot, QPoint(10, 7), "settings icon");
        SaveScreenshot(shot, QStringLiteral("options_dialog_%1").arg(QLatin1String(language)));

        GameOptionDlg options(FirstGameWithOptionRows(), false);
        options.show();
        EXPECT_EQ(TextsOverSkinDetail(options, skin), std::vector<std::string>{});
        ExpectTitleStripAt(Grab(&options), QPoint(10, 7), "per-game options icon");
        SaveScreenshot(Grab(&options), QStringLiteral("per_game_options_dialog_%1").arg(QLatin1String(language)));
    }
    context.SetLanguageId(languageBefore);
    UseLanguage("en");
}

TEST_F(DialogsTest, PerGameOptionsAreWorkedByTheKeyboard)
{
    const std::int32_t game = FirstGameWithOptionRows();
    // 0 stands for no such game in the catalog, in which case the rest would test nothing.
    ASSERT_NE(game, 0);
    GameOptionDlg options(game, false);
    options.show();
    EXPECT_EQ(TabOrderFaults(&options), std::vector<std::string>{});
    EXPECT_TRUE(options.DirButton()->hasFocus()) << "opens on Dir...";
    // Whether the box is shown depends on the game found, so this part runs only when its
    // definition offers Full Mode.
    if (options.FullModeBox()->isVisible()) {
        options.FullModeBox()->setFocus(Qt::TabFocusReason);
        const int before = options.FullModeBox()->GetCheck();
        QTest::keyClick(options.FullModeBox(), Qt::Key_Space);
        EXPECT_NE(options.FullModeBox()->GetCheck(), before);
    }
    options.CancelButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(options.CancelButton(), Qt::Key_Return);
    EXPECT_EQ(options.result(), kIdCancel);
}

// Tab walks each dialog's controls in the order they stand on the screen, in either language:
// rows top down, each row from the left. The per-game options of an installed game with a restore
// address show Repair left of Uninstall in the bottom row.
TEST_F(DialogsTest, TabGoesThroughEveryDialogAsItsControlsStand)
{
    static constexpr std::int32_t kGame = kInstalledGame;
    GameOptionInfo def;
    def.languageList = {"English:EN", "Deutsch:DE"};
    def.resolutionList = {"1280 x 720:1280:720", "1920 x 1080:1920:1080"};
    // The counts are stored apart from the lists and have to match their lengths, two each.
    def.languageCount = def.resolutionCount = 2;
    def.name = "true";  // Full Mode shown
    ASSERT_NO_FATAL_FAILURE(InstallGameWithOptions(def));

    // Factories and not finished dialogs: each one is built after the language has been set, and
    // is destroyed before the next one is made.
    struct Dialog {
        const char* what;
        std::function<std::unique_ptr<QWidget>()> make;
    } const dialogs[] = {
        {"sign-in", []() -> std::unique_ptr<QWidget> { return std::make_unique<LoginDlg>(); }},
        {"launcher options",
         []() -> std::unique_ptr<QWidget> { return std::make_unique<OptionDlg>(nullptr, KE_PROGRAM_DIR); }},
        {"per-game options",
         []() -> std::unique_ptr<QWidget> { return std::make_unique<GameOptionDlg>(kGame, false); }},
        {"per-game options for a start",
         []() -> std::unique_ptr<QWidget> { return std::make_unique<GameOptionDlg>(kGame, true); }},
        {"restore",
         []() -> std::unique_ptr<QWidget> { return std::make_unique<GameRestoreDlg>(kGame, nullptr, false); }},
        {"two-button box",
         []() -> std::unique_ptr<QWidget> {
             MessageBoxDlg box;
             box.SetText("Title", "Message");
             box.SetTwoButtons();
             return std::make_unique<MessageBoxWindow>(box);
         }},
    };
    for (const char* language : {"en", "de"}) {
        UseLanguage(language);
        for (const Dialog& d : dialogs) {
            // Names the dialog and the language in a failure message, since all twelve
            // combinations share the one check below.
            SCOPED_TRACE(std::string(d.what) + ", " + language);
            const std::unique_ptr<QWidget> dialog = d.make();
            EXPECT_EQ(TabOrderFaults(dialog.get()), std::vector<std::string>{});
        }
    }
    for (const char* language : {"en", "de"}) {
        UseLanguage(language);
        GameOptionDlg options(kGame, false);
        options.show();
        ASSERT_TRUE(options.RestoreButton()->isVisible());
        ASSERT_TRUE(options.UninstallButton()->isVisible());
        // The Tab walk only compares the order with the positions, so it would also accept the two
        // buttons swapped. This fixes which of them stands on the left.
        EXPECT_LT(options.RestoreButton()->x(), options.UninstallButton()->x());
        SaveScreenshot(Grab(&options),
                       QStringLiteral("per_game_options_dialog_repair_%1").arg(QLatin1String(language)));
    }
    UseLanguage("en");
}

// A game whose option definition has no list and which names no settings program still offers the
// settings button in slot 4 (Repair stands above Cancel); its click starts nothing and leaves the
// dialog open.
TEST_F(DialogsTest, SettingsButtonOfADefinitionWithoutListsStaysWithoutASettingsProgram)
{
    static constexpr std::int32_t kGame = kInstalledGame;
    // A default definition has no lists, which is what leaves slot 4 to the settings button.
    ASSERT_NO_FATAL_FAILURE(InstallGameWithOptions(GameOptionInfo{}));
    std::vector<std::string> started;
    GameOtherSettings& other = GameOtherSettings::GetInstance();
    // Records the program instead of starting it and returns a default result. The list must stay
    // empty to the end of the test.
    other.SetProcessStarter([&started](const platform::ProcessStart& start) {
        started.push_back(start.program);
        return platform::Result{};
    });

    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        UseLanguage(language);
        GameOptionDlg options(kGame, false);
        options.show();
        CImageButton* settings = options.SettingsButton();
        ASSERT_TRUE(settings->isVisible());
        EXPECT_EQ(settings->CaptionText(), QString::fromStdString(TextTable::GetInstance().GetText("TXT_Option")));
        const int w = settings->ImageWidth(), h = settings->ImageHeight();
        // Slots count from the right, each taking one image width and 20 pixels: slot 4 starts at
        // 4 * w + 80 from the right edge. With a width of 502 and an image 90 wide, x would be 502
        // - 360 - 80 = 62.
        EXPECT_EQ(settings->pos(), QPoint(options.width() - 4 * w - 80, options.height() - h - 20)) << "slot 4";
        ASSERT_TRUE(options.RestoreButton()->isVisible());
        // 60 pixels from the bottom, against 20 for the bottom row, puts Repair in the row above.
        // Its right edge keeps the same 20 pixel margin.
        EXPECT_EQ(options.RestoreButton()->pos(),
                  QPoint(options.width() - options.RestoreButton()->ImageWidth() - 20,
                         options.height() - options.RestoreButton()->ImageHeight() - 60))
            << "above Cancel";
        EXPECT_FALSE(options.LanguageList()->isVisible());
        EXPECT_FALSE(options.FullModeBox()->isVisible());
        SaveScreenshot(Grab(&options),
                       QStringLiteral("per_game_options_dialog_settings_%1").arg(QLatin1String(language)));

        // Sets the index to 0 first, so finding kGame after the click proves that this click set
        // it and not the pass before.
        other.Open(0);
        Click(settings);
        EXPECT_EQ(other.GetGameIndex(), kGame) << "the click did not reach the game's settings";
        EXPECT_TRUE(options.isVisible());
        Click(options.CancelButton());
        EXPECT_EQ(options.result(), kIdCancel);
    }
    // The starter refers to the local list `started` but sits in an object that outlives the test,
    // so it has to be removed before the list goes away.
    other.SetProcessStarter(nullptr);
    EXPECT_EQ(started, std::vector<std::string>{}) << "a settings program was started";
    UseLanguage("en");
}

// The staged catalog's game with option rows keeps what the player chose: its option file is one
// the dialog reads and writes.
TEST_F(DialogsTest, TheStagedGamesOptionChoicesAreThereOnReopening)
{
    const std::int32_t game = FirstGameWithOptionRows();
    ASSERT_NE(game, 0);
    int lists = 0;
    bool fullMode = false;
    {
        // This dialog lives in its own block, so it is gone before the second one opens. The
        // choices can then come back only through what OK stored.
        GameOptionDlg options(game, false);
        options.show();
        for (QComboBox* list : {options.LanguageList(), options.ServerList(), options.ResolutionList()})
            if (list->isVisible() && list->count() > 1) {
                list->setCurrentIndex(list->count() - 1);
                ++lists;
            }
        if (options.FullModeBox()->isVisible()) {
            Click(options.FullModeBox());
            fullMode = options.FullModeBox()->GetCheck() == 1;
        }
        Click(options.OkButton());
        EXPECT_EQ(options.result(), kIdOk);
    }
    // Without at least one changed list the comparison below would pass without having tested
    // anything.
    ASSERT_GT(lists, 0) << "no list with a choice to make";
    GameOptionDlg again(game, false);
    again.show();
    for (QComboBox* list : {again.LanguageList(), again.ServerList(), again.ResolutionList()})
        if (list->isVisible() && list->count() > 1)
            EXPECT_EQ(list->currentIndex(), list->count() - 1) << "a choice was lost";
    EXPECT_EQ(again.FullModeBox()->GetCheck() == 1, fullMode);
}

TEST_F(DialogsTest, TheEmptyGameListSaysThatNoGameIsInstalled)
{
    // The expected texts are written out here and not taken from the text table, so a missing or
    // swapped translation is noticed.
    struct Case {
        const char* language;
        const char* says;
    } const cases[] = {{"en", "No game is installed."}, {"de", "Kein Spiel ist installiert."}};
    for (const Case& c : cases) {
        UseLanguage(c.language);
        GameViewDlg list;
        list.resize(360, 600);
        list.show();
        EXPECT_TRUE(list.EmptyText()->isVisible()) << c.language;
        EXPECT_EQ(list.EmptyText()->WindowText().toStdString(), c.says) << c.language;
        SaveScreenshot(Grab(&list), QStringLiteral("game_list_empty_%1").arg(QLatin1String(c.language)));
    }
    UseLanguage("en");
}

TEST_F(DialogsTest, OptionsOkWritesTheFileAndTheStartupEntry)
{
    OptionDlg dlg(nullptr, KE_PROGRAM_DIR);
    // The folder name contains a space, which the path in the autostart entry has to keep. The
    // entry must name KESUStart in that folder and not the launcher program given here.
    dlg.programPath = folder_.Path() / "My Games" / "KeLauncher";
    dlg.show();
    dlg.XButtonList()->setCurrentIndex(1);
    // Clicked only when it is off, since a click on a ticked box would switch autostart off again.
    if (!dlg.AutoStart())
        Click(dlg.AutoStartBox());
    Click(dlg.OkButton());
    EXPECT_EQ(dlg.result(), kIdOk);
    std::ifstream in(kUserOptionsFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The size is checked before decoding, so a short or overlong file stops the test here.
    ASSERT_EQ(bytes.size(), kUserOptionsFileSize);
    UserOptions read;
    DecodeUserOptions(bytes, read);
    EXPECT_EQ(read.closeAction, 1);
    EXPECT_EQ(read.autoStart, 1);
    const std::string entry = TempDir::Read(folder_.Path() / "config" / "autostart" / "KESULauncher.desktop");
    EXPECT_NE(entry.find("My Games/KESUStart"), std::string::npos) << entry;
}

TEST_F(DialogsTest, OptionsReopenedAfterCancelShowTheTextsOfTheLanguageShown)
{
    // The saved options say English; a Deutsch selection is cancelled, then the dialog reopens.
    LauncherContext& context = LauncherContext::GetInstance();
    const std::int32_t before = context.GetLanguageId();
    // Languages are stored by id, while the list works by line. The lines are looked up because an
    // id need not equal its position.
    const int english = context.FindLanguageIndex(1);
    const int german = context.FindLanguageIndex(2);
    ASSERT_GE(english, 0);
    ASSERT_GE(german, 0);
    // The folder must exist before the options file can be written into it.
    fs::create_directories(fs::path(kUserOptionsFile).parent_path());
    ASSERT_TRUE(WriteUserOptionsFile(kUserOptionsFile, UserOptions{1, 0, 0, 1}));
    context.SetLanguageId(1);
    {
        // The first dialog is closed and destroyed before the second one opens, so the second has
        // to find its language from the saved options.
        OptionDlg dlg(nullptr, KE_PROGRAM_DIR);
        dlg.show();
        dlg.LanguageList()->setCurrentIndex(german);
        EXPECT_EQ(dlg.LanguageLabel()->WindowText().toStdString(), "Sprache");
        Click(dlg.CancelButton());
    }
    // This leaves the two sources in disagreement: the text table holds German while the saved
    // options say English. The reopened dialog must load English again, or its list and its texts
    // would not match.
    EXPECT_EQ(TextTable::GetInstance().GetLoadedCode(), "de");  // Cancel keeps the language

    OptionDlg dlg(nullptr, KE_PROGRAM_DIR);
    dlg.show();
    EXPECT_EQ(dlg.LanguageList()->currentIndex(), english);
    EXPECT_EQ(TextTable::GetInstance().GetLoadedCode(), "en");
    EXPECT_EQ(dlg.LanguageLabel()->WindowText().toStdString(), "Language");
    // Deutsch is a change again.
    dlg.LanguageList()->setCurrentIndex(german);
    EXPECT_EQ(dlg.LanguageLabel()->WindowText().toStdString(), "Sprache");
    Click(dlg.CancelButton());
    // The context and the text table are shared, so both are put back.
    context.SetLanguageId(before);
    TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
}

// The title image sits at (10, 7); a stored line the list does not have shows line 0, and OK
// stores the lines shown.
TEST_F(DialogsTest, PerGameOptionsDrawTheirIconAndSaveTheLinesShown)
{
    constexpr std::int32_t kGame = 17;  // language, resolution, Full Mode in its own file
    GameInfo game;
    game.gameIndex = kGame;
    game.displayName = "Seventeen";
    game.optionFileName = "UserOption/G17.dat";
    game.live.registryKey = game.stage.registryKey = "SOFTWARE\\Tesmar\\G17";
    GameOptionInfo def;
    def.gameIndex = kGame;
    def.languageList = {"English:EN", "Deutsch:DE"};
    def.resolutionList = {"1280 x 720:1280:720", "1920 x 1080:1920:1080"};
    def.languageCount = def.resolutionCount = 2;
    std::ofstream(folder_.Path() / "gi.inf", std::ios::binary) << GameInfoList::Serialize({game}, ScrambleKey());
    std::ofstream(folder_.Path() / "go.inf", std::ios::binary) << GameOptionDefList::Serialize({def}, ScrambleKey());
    GameInfoList::GetInstance().Load((folder_.Path() / "gi.inf").string());
    GameOptionDefList::GetInstance().Load((folder_.Path() / "go.inf").string());
    fs::create_directories(folder_.Path() / "UserOption");
    std::string stored;
    for (std::int32_t v : {7, 1})  // language line 7 of 2, resolution line 1
        AppendInt32(stored, v);
    // The file is the two numbers followed by one zero byte, and the same layout is expected after
    // OK.
    stored += '\0';
    std::ofstream(folder_.Path() / game.optionFileName, std::ios::binary) << stored;

    GameOptionDlg options(kGame, false);
    options.show();
    EXPECT_EQ(options.LanguageList()->currentIndex(), 0);
    EXPECT_EQ(options.ResolutionList()->currentIndex(), 1);
    const QImage shot = Grab(&options);
    // Brought to a format without transparency, so that its pixels can be compared directly with
    // those of the screenshot.
    const QImage icon = LoadSkinImage(434).image.convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(icon.isNull());
    int drawn = 0;
    int wrong = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if ((icon.pixel(x, y) & 0xFFFFFF) != 0) {  // black is the image's transparent colour
                ++drawn;
                // Adds 1 for each pixel that differs. The offset (10, 7) is the place where the
                // image has to be drawn.
                wrong += shot.pixel(10 + x, 7 + y) != icon.pixel(x, y);
            }
    // Guards the next check: an image that is black throughout would give no wrong pixels without
    // showing anything.
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(wrong, 0) << "of " << drawn << " pixels of the title image";
    SaveScreenshot(shot, QStringLiteral("per_game_options_dialog_title_icon"));

    Click(options.OkButton());
    EXPECT_EQ(options.result(), kIdOk);
    // The stored 7 has become 0, the line that was shown, and the resolution line stays 1.
    std::string expected;
    for (std::int32_t v : {0, 1})
        AppendInt32(expected, v);
    expected += '\0';
    EXPECT_EQ(TempDir::Read(folder_.Path() / game.optionFileName), expected);
}

TEST_F(DialogsTest, PerGameOptionsAndRestoreWindows)
{
    // The first game of the staged catalog that has option definitions.
    const std::int32_t game = FirstGameWithOptionRows();
    ASSERT_NE(game, 0);
    // A game with no option rows: the dialog shows only its folder and buttons.
    std::int32_t plain = 0;
    // A game with a settings program is passed over as well, because it could have something to
    // show besides its folder and the buttons.
    for (const GameInfo& info : GameInfoList::GetInstance().GetGames())
        if (!GameOptionDefList::GetInstance().Contains(info.gameIndex) && info.settingsProgram.empty()) {
            plain = info.gameIndex;
            break;
        }
    ASSERT_NE(plain, 0);
    for (const auto& [index, shot] :
         {std::pair{game, "per_game_options_dialog"}, std::pair{plain, "per_game_options_dialog_no_options"}}) {
        GameOptionDlg options(index, false);
        options.show();
        EXPECT_EQ(options.size(), QSize(502, 462));
        // The first pass is the game with options and the second the one without, so OK must be
        // there in the first and missing in the second.
        EXPECT_EQ(options.OkButton()->isVisible(), index == game) << shot;  // OK stores options
        EXPECT_TRUE(options.CancelButton()->isVisible());
        // Nothing shown is left where Qt puts an unplaced child (over the title).
        for (const QWidget* child : options.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            EXPECT_FALSE(child->isVisible() && child->geometry() == QRect(0, 0, 100, 30))
                << shot << ": " << child->metaObject()->className();
        SaveScreenshot(Grab(&options), QString::fromLatin1(shot));
        Click(options.CancelButton());
        EXPECT_EQ(options.result(), kIdCancel);
    }

    // Opened with no worker, as in the disk failure test, so the calls below take the worker's
    // part.
    GameRestoreDlg restore(game, nullptr, false);
    restore.show();
    // 3 << 20 is 3,145,728 bytes, and the 3 << 19 added below is 1,572,864, exactly half. That
    // gives position 50 and the text "1.50 MB/3.00 MB".
    restore.View().SetTotalBytes(3u << 20);
    // The step text as the worker sends it: already taken from the text table.
    const std::string downloading = TextTable::GetInstance().GetText("TXT_GameRestore_downloading");
    ASSERT_FALSE(downloading.empty());
    restore.View().SetStatusText("data/level1.pak", downloading);
    restore.View().AddProgress(3u << 19);
    // Applies the reported values now, so the checks below need not wait for the window's own
    // update.
    restore.Refresh();
    EXPECT_EQ(restore.FileName()->WindowText(), QStringLiteral("data/level1.pak"));
    EXPECT_EQ(restore.ProgressBar()->LeftText(), QString::fromStdString(downloading));
    EXPECT_EQ(restore.ProgressBar()->RightText(), QStringLiteral("1.50 MB/3.00 MB"));
    EXPECT_EQ(restore.ProgressBar()->GetPos(), 50);
    SaveScreenshot(Grab(&restore), QStringLiteral("restore_dialog"));
}

}  // namespace
