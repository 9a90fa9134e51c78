// Every text of both text tables fits its box in the launcher's dialogs: each dialog is shown in
// English and in German with its longest texts, every visible text control is measured in its own
// font and wrap mode (CheckTextsFit), and a screenshot of each is left for both languages.
#include "support/UiTestSupport.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "core/UserAccounts.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/options/GameOptionDefList.h"
#include "platform/RegistryStore.h"
#include "ui/CImageButton.h"
#include "ui/CXColorStatic.h"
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
#include "ui/model/LoginRules.h"

#include <gtest/gtest.h>

#include <QTest>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// The longest text of the loaded table.
std::string LongestText(const char* code)
{
    // The path is joined at compile time, so KE_PROGRAM_DIR must be a string literal. The table
    // file is read directly, and a file that cannot be opened gives an empty result.
    std::ifstream in(std::string(KE_PROGRAM_DIR "/texttable_") + code + ".txt");
    std::string line;
    std::string longest;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        // Lines starting with a semicolon and lines without a tab hold no text. In the others, the
        // text is what follows the first tab, later tabs included.
        if (line.starts_with(';') || tab == std::string::npos)
            continue;
        // Lengths are compared as QString sizes, not UTF-8 bytes, so umlauts do not count double:
        // "Größe" is 5 here but 7 bytes in std::string. Of equally long texts the first one stays.
        if (QString::fromStdString(line.substr(tab + 1)).size() > QString::fromStdString(longest).size())
            longest = line.substr(tab + 1);
    }
    return longest;
}

// The parameter is the language code, "en" or "de". SetUp changes process-wide state (dialog host,
// message box, language id, text table), and TearDown puts it back for the tests that follow.
class TextFitTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // Set before the program info is loaded and dialogs are built, so whatever looks up its
        // config folder through this variable from here on lands in the temporary folder.
        setenv("XDG_CONFIG_HOME", (folder_.Path() / "config").c_str(), 1);
        LoadStagedProgramInfo();
        EngineSeam::SetMessageBox(box_);
        Host() = DialogHost{};
        Host().programFolder = KE_PROGRAM_DIR;
        // Must be read before the next line overwrites it, since TearDown restores this value.
        languageBefore_ = LauncherContext::GetInstance().GetLanguageId();
        // The std::string makes this a comparison of characters; two const char* would compare
        // addresses. "de" gives id 2, other codes give 1.
        LauncherContext::GetInstance().SetLanguageId(std::string(GetParam()) == "de" ? 2 : 1);
        UseLanguage(GetParam());
    }
    void TearDown() override
    {
        EngineSeam::SetMessageBox(nullptr);
        Host() = DialogHost{};
        LauncherContext::GetInstance().SetLanguageId(languageBefore_);
        UseLanguage("en");
    }
    // Screenshot name with the language's suffix: English plain, others "_<code>".
    QString Shot(const char* name) const
    {
        // For example, "text_options_dialog" stays as it is in English and becomes
        // "text_options_dialog_de" in German, so the two runs do not overwrite each other's
        // picture.
        const std::string code = GetParam();
        return QString::fromLatin1(name) +
               (code == "en" ? QString() : QStringLiteral("_") + QString::fromStdString(code));
    }
    // The window's texts all fit, none cut but those in `mayCut` (texts' first characters).
    static void ExpectFits(const QWidget* window, const std::vector<QString>& mayCut = {})
    {
        // Faults and disallowed cuts are reported without stopping, so one run lists them
        // together. With an empty `mayCut`, a single cut text is a failure.
        const TextFitReport report = CheckTextsFit(window);
        for (const std::string& fault : report.faults)
            ADD_FAILURE() << fault;
        for (const std::string& cut : report.cut) {
            bool allowed = false;
            // A cut is allowed when it contains the first 40 characters of an entry; for an ID of
            // 300 letters, 40 of them are enough. An entry must not be empty, because an empty
            // string is contained in everything and would allow each cut.
            for (const QString& prefix : mayCut)
                allowed = allowed || QString::fromStdString(cut).contains(prefix.left(40));
            EXPECT_TRUE(allowed) << "cut: " << cut;
        }
    }

    TempProgramFolder folder_;
    std::int32_t languageBefore_ = 1;
    std::shared_ptr<MessageBoxService> box_ = std::make_shared<MessageBoxService>();
};

TEST_P(TextFitTest, SignInDialogWithEachErrorLine)
{
    LoginDlg dlg;
    dlg.show();
    ExpectFits(&dlg);
    // One dialog is reused, with its error line replaced in turn. The trace adds the text's key to
    // a failure, which tells the codes apart.
    for (const std::int32_t code : {100, -94, -95, -96, -99}) {
        const char* key = LoginRules::ErrorLineKey(code);
        SCOPED_TRACE(key);
        dlg.ErrorLine()->SetWindowText(TextOf(key));
        ExpectFits(&dlg);
    }
    // Sets a fixed text again, so the screenshot does not depend on which code the loop ended
    // with.
    dlg.ErrorLine()->SetWindowText(TextOf("TXT_LOGIN_EMAIL_ERROR"));
    SaveScreenshot(dlg.grab().toImage(), Shot("text_sign_in_error"));
}

TEST_P(TextFitTest, SignInLinksShareOneSize)
{
    LoginDlg dlg;
    dlg.show();
    // Both checks compare with the password button, so together they prove that the three sizes
    // are equal.
    EXPECT_EQ(dlg.FindIdButton()->CaptionFont().pixelSize(), dlg.FindPasswordButton()->CaptionFont().pixelSize());
    EXPECT_EQ(dlg.JoinButton()->CaptionFont().pixelSize(), dlg.FindPasswordButton()->CaptionFont().pixelSize());
}

TEST_P(TextFitTest, SavedIdsOfAnyLengthShowCutWithTheirTooltip)
{
    // The ID has no spaces, so there is no word boundary to wrap at. The accounts are saved before
    // the dialog is constructed, so it can find them whenever it loads them.
    const std::string longId(300, 'w');
    ASSERT_TRUE(SaveUserAccounts(kUserAccountFile, {"alice", longId}));
    LoginDlg dlg;
    dlg.show();
    QTest::mouseClick(dlg.AccountListButton(), Qt::LeftButton, {}, {5, 5});
    ASSERT_TRUE(dlg.PopupShown());
    CAccoutListDlg* popup = dlg.AccountPopup();
    ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }));
    // The short ID does not contain the allowed prefix, so a cut "alice" would still fail.
    ExpectFits(popup, {QString::fromStdString(longId)});
    // The start of the ID shows: it is cut at its end only.
    const FittedText shown = popup->AccountButton(1)->FittedCaption();
    // Fatal on purpose, because the next line reads the first element.
    ASSERT_EQ(shown.lines.size(), 1);
    EXPECT_TRUE(shown.lines[0].startsWith(QStringLiteral("www"))) << shown.lines[0].toStdString();
    EXPECT_EQ(popup->AccountButton(1)->toolTip().toStdString(), longId);
    SaveScreenshot(dlg.grab().toImage(), Shot("text_sign_in_long_id"));
}

TEST_P(TextFitTest, OptionsDialog)
{
    OptionDlg dlg(nullptr, KE_PROGRAM_DIR);
    dlg.show();
    ExpectFits(&dlg);
    SaveScreenshot(dlg.grab().toImage(), Shot("text_options_dialog"));
}

TEST_P(TextFitTest, PerGameOptionsAndRestore)
{
    const std::int32_t game = FirstGameWithOptionRows();
    // Zero means that no game with option rows was found, and the restore window and the
    // screenshot below need one.
    ASSERT_NE(game, 0);
    // Every game of the catalog installed in a deep folder: all its buttons show; the folder may
    // be cut (its tooltip holds it whole).
    const std::string path =
        (folder_.Path() / "Spiele" / "Sammlung der installierten Spiele" / "Ein sehr langer Ordnername").string();
    for (const GameInfo& info : GameInfoList::GetInstance().GetGames()) {
        SCOPED_TRACE(info.displayName);
        // The key depends on the live mode, so it is asked for with the context's current mode.
        const std::string key = info.GetRegistryKey(LauncherContext::GetInstance().IsLiveMode() != 0);
        ASSERT_TRUE(platform::Registry().CreateKey(RegistryRoot::HKCU, key));
        ASSERT_TRUE(WriteRegistryString(RegistryRoot::HKCU, key, "PATH", path));
        GameOptionDlg options(info.gameIndex, false);
        options.show();
        ExpectFits(&options, {QString::fromStdString(path)});
        if (info.gameIndex == game)
            SaveScreenshot(options.grab().toImage(), Shot("text_per_game_options_dialog"));
    }

    GameRestoreDlg restore(game, nullptr, false);
    restore.show();
    // 3u << 20 is 3,145,728 bytes, or 3 MiB. The total and the status are set on the view first,
    // and Refresh follows before the controls are measured.
    restore.View().SetTotalBytes(3u << 20);
    // As the worker sends it: the file's name and the step's text from the table.
    restore.View().SetStatusText("level1.pak", TextOf("TXT_GameRestore_downloading").toStdString());
    restore.Refresh();
    ExpectFits(&restore);
    SaveScreenshot(restore.grab().toImage(), Shot("text_restore_dialog"));
}

TEST_P(TextFitTest, MessageBoxWithTheLongestText)
{
    for (const bool two : {false, true}) {
        // The box is filled in completely before the window is constructed from it, once with a
        // single button and once with two.
        MessageBoxDlg box;
        box.SetText(TextOf("TXT_Error").toStdString(), LongestText(GetParam()));
        if (two)
            box.SetTwoButtons();
        else
            box.SetOkOnly();
        MessageBoxWindow window(box);
        window.show();
        ExpectFits(&window);
        SaveScreenshot(window.grab().toImage(), Shot(two ? "text_message_box_two" : "text_message_box_one"));
    }
}

// The box of an install folder that cannot be written names the folder, a long one too.
TEST_P(TextFitTest, InstallFolderBoxWithItsFolder)
{
    std::string message = TextOf("TXT_Install_Folder_Error").toStdString();
    ReplaceAll(message, "{0}", "/home/player/Games/KESU/download/KSG01");
    MessageBoxDlg box;
    box.SetText(TextOf("TXT_Error").toStdString(), message);
    box.SetOkOnly();
    MessageBoxWindow window(box);
    window.show();
    ExpectFits(&window);
    SaveScreenshot(window.grab().toImage(), Shot("text_install_folder_box"));
}

TEST_P(TextFitTest, GameListTilesInEveryState)
{
    // The list and the test share this model: the test changes game states here and then measures
    // the tiles that show them.
    auto model = std::make_shared<GameViewModel>(GameViewModel::Clock{}, [](std::int32_t) { return 0; });
    QWidget main;
    main.resize(366, 600);
    GameViewDlg list(&main, model);
    // 360 wide at x = 3 in a window of 366 leaves 3 pixels on both sides.
    list.setGeometry(3, 0, 360, 600);
    main.show();
    std::vector<std::int32_t> games;
    for (const GameInfo& info : GameInfoList::GetInstance().GetGames())
        games.push_back(info.gameIndex);
    // The indexes 0 to 2 below need at least three games.
    ASSERT_GE(games.size(), 3u);
    for (std::int32_t g : games)
        model->AddGame(g);
    // The first game gets 1 MiB of 4 MiB, a quarter done. The second is at 7 of 10 patch steps and
    // then merging, and the third has a status text and the not-installed mark.
    model->BeginGameProgress(games[0], 4u << 20, kTileInstalling);
    model->AddGameDownloadedBytes(games[0], "data.pak", 1u << 20);
    model->BeginGameProgress(games[1], 100, kTilePatching);
    model->SetGamePatchProgress(games[1], 7, 10);
    model->SetGameMerging(games[1]);
    model->SetGameStatusText(games[2], "TXT_GameInstall");
    model->SetNotInstalledMark(games[2], true);
    // Tiles do not have to exist as soon as a game is added, so wait for the last one added before
    // selecting.
    ASSERT_TRUE(WaitFor([&] { return list.Tile(games.back()) != nullptr; }));
    for (const std::int32_t g : {games[0], games[1], games[2]}) {
        list.SelectGame(g, true);
        // Measure after the selected tile reports itself expanded; earlier, its collapsed form
        // could be measured instead.
        ASSERT_TRUE(WaitFor([&] { return list.Tile(g)->Data().expanded; }));
        list.Refresh();
        ExpectFits(&list);
        if (g == games[0])
            SaveScreenshot(list.grab().toImage(), Shot("text_game_list"));
    }
}

// The generator uses the code as the suffix, giving names such as
// Languages/TextFitTest.OptionsDialog/de. A new code must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Languages, TextFitTest, testing::Values("en", "de"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
