/*
 * Builds a game's options dialog, edits its options in memory and runs the uninstall and restore
 * actions. The constructor gathers facts from the catalog, the registry and the option
 * definitions, lets GameOptionRules::MakeLayout decide what appears where, fills the lists, and
 * then has the game's reader load selections_ where the layout asks for it. Signal handlers keep
 * selections_ current, and accept hands it to the game's writer. Restore runs its slow checks
 * through check_; while that is busy, OK, uninstall, restore and closing are refused, so the
 * result comes back to an open dialog.
 */
#include "ui/dialogs/GameOptionDlg.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameOtherSettings.h"
#include "engine/options/GameOptionDefList.h"
#include "engine/options/GameOptionText.h"
#include "engine/patch/GameManager.h"
#include "net/WebApi.h"
#include "platform/Process.h"
#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CXColorStatic.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/GameRestoreDlg.h"

#include <QPainter>

namespace {

constexpr ColorRef kTextColor = 0xBCBCC2;
constexpr ColorRef kTitleBack = 0x131313;
constexpr ColorRef kBack = 0x262524;

CXColorStatic* MakeLabel(QWidget* parent, int points, bool bold, ColorRef back)
{
    return MakeOptionText(parent, kTextColor, back, points, bold);
}

}  // namespace

GameOptionDlg::GameOptionDlg(std::int32_t gameIndex, bool fromExecute, QWidget* parent)
    : SkinnedDialog(418, 0x000000, QSize(502, 462), parent),
      gameIndex_(gameIndex),
      fromExecute_(fromExecute),
      exit_(new CImageButton(431, 432, 433, -1, this)),
      ok_(new CImageButton(423, 425, 426, -1, this)),
      cancel_(new CImageButton(419, 421, 422, -1, this)),
      settings_(new CImageButton(427, 429, 430, -1, this)),
      uninstall_(new CImageButton(427, 429, 430, -1, this)),
      restore_(new CImageButton(427, 429, 430, -1, this)),
      dir_(new CImageButton(462, 463, 464, -1, this)),
      title_(MakeLabel(this, 11, true, kTitleBack)),
      pathLabel_(MakeLabel(this, 11, false, kBack)),
      path_(MakeLabel(this, 10, false, kBack)),
      languageLabel_(MakeLabel(this, 11, false, kBack)),
      serverLabel_(MakeLabel(this, 11, false, kBack)),
      resolutionLabel_(MakeLabel(this, 11, false, kBack)),
      language_(MakeOptionList(this)),
      server_(MakeOptionList(this)),
      resolution_(MakeOptionList(this)),
      fullMode_(new CImageChkButton(345, 346, this)),
      check_(this)
{
    const int right = width();
    const int bottom = height();
    titleImage_ = LoadSkinImage(434).image;
    CenterOnMainWindow(this);
    exit_->setGeometry(right - exit_->ImageWidth() - 10, 7, exit_->ImageWidth(), exit_->ImageHeight());
    connect(exit_, &CImageButton::clicked, this, &GameOptionDlg::reject);

    const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    const std::string key = game.GetRegistryKey(live);
    const TextTable& texts = TextTable::GetInstance();
    const std::string name = !game.nameTextKey.empty() && texts.HasText(game.nameTextKey)
                                 ? texts.GetText(game.nameTextKey)
                                 : game.displayName;
    // Starts at 0 so that Title gets a defined value when nothing is read.
    std::uint32_t version = 0;
    ReadRegistryDword(RegistryRoot::HKCU, key, "VERSION", version);
    title_->SetWindowText(QString::fromStdString(GameOptionRules::Title(name, version)));
    title_->setGeometry(35, 6, 390, 20);

    pathLabel_->SetWindowText(TextOf("TXT_Install_dir"));
    pathLabel_->setGeometry(40, 68, 200, 22);
    // An empty key counts as not present without asking the registry. The result decides both
    // whether a path is read and whether the game counts as installed.
    const bool keyExists = !key.empty() && RegistryKeyExists(RegistryRoot::HKCU, key);
    if (game.gameIndex != 0 && keyExists)
        ReadRegistryString(RegistryRoot::HKCU, key, "PATH", installPath_);
    path_->singleLine = false;
    path_->SetWindowText(QString::fromStdString(installPath_));
    path_->setGeometry(220, 58, 220, 44);
    dir_->setGeometry(right - dir_->ImageWidth() - 30, 70, dir_->ImageWidth(), dir_->ImageHeight());
    connect(dir_, &CImageButton::clicked, this, [this] {
        if (!installPath_.empty())
            platform::OpenFolder(installPath_);
    });

    GameOptionRules::Facts facts;
    facts.hasSettingsProgram = !game.settingsProgram.empty();
    // Needs hasSettingsProgram from the line above: a game with only a settings program still has
    // options.
    facts.hasOptions = GameOptionDefList::GetInstance().Contains(gameIndex) || facts.hasSettingsProgram;
    facts.installed = !game.displayName.empty() && keyExists;
    facts.fromExecute = fromExecute;
    facts.hasRestoreUrl = !game.GetRestoreUrl(live).empty();
    facts.liveMode = live;
    const GameOptionInfo def = GameOptionDefList::GetInstance().Find(gameIndex);
    layout_ = GameOptionRules::MakeLayout(facts, def);

    struct Button {
        CImageButton* button;
        const GameOptionRules::ButtonPlace& place;
        const char* caption;
    };
    for (const Button& b :
         {Button{ok_, layout_.ok, "TXT_Ok"}, Button{cancel_, layout_.cancel, layout_.cancelCaption},
          Button{settings_, layout_.settings, "TXT_Option"}, Button{uninstall_, layout_.uninstall, "TXT_Uninstall"},
          Button{restore_, layout_.restore, "TXT_GameRestore"}}) {
        const auto at =
            GameOptionRules::PlaceButton(b.place, right, bottom, b.button->ImageWidth(), b.button->ImageHeight());
        // Geometry comes before FitCaption, which measures the placed button. With an image 100
        // pixels wide a long caption may widen it to 116, to the left, so the right edge stays
        // put.
        b.button->setGeometry(at.x, at.y, b.button->ImageWidth(), b.button->ImageHeight());
        // The slots are 20 pixels apart: a long caption may take 16 of them.
        FitCaption(b.button, b.caption, 15, b.button->ImageWidth() + 16);
        b.button->textColor = kTextColor;
        b.button->setVisible(b.place.shown);
    }
    connect(ok_, &CImageButton::clicked, this, &GameOptionDlg::accept);
    connect(cancel_, &CImageButton::clicked, this, &GameOptionDlg::reject);
    connect(settings_, &CImageButton::clicked, this, [this] {
        if (layout_.settings.shown)
            GameOtherSettings::GetInstance().Open(gameIndex_);
    });
    connect(uninstall_, &CImageButton::clicked, this, &GameOptionDlg::OnBnClickedUnInstall);
    connect(restore_, &CImageButton::clicked, this, &GameOptionDlg::OnBnClickedRestore);

    // The lists, each in its row, filled from the definition; a row the game does not have shows
    // neither its list nor its label.
    for (CXColorStatic* label : {languageLabel_, serverLabel_, resolutionLabel_})
        label->hide();
    selections_.languageList = def.languageList;
    // Row 0 stands for no such row; the list then stays hidden and empty, which the selection loop
    // further down detects by its count.
    if (layout_.languageRow) {
        PlaceRow(language_, languageLabel_, "TXT_OPTION_LANG", layout_.languageRow);
        for (const std::string& entry : def.languageList) {
            std::string label, code;
            // Only the label is shown; the choice is kept as the index of the line, so the lines
            // must stay in the definition's order.
            SplitOptionPair(entry, label, code);
            // A label the text table does not know is shown as it stands.
            language_->addItem(QString::fromStdString(texts.HasText(label) ? texts.GetText(label) : label));
        }
    }
    if (layout_.serverRow) {
        PlaceRow(server_, serverLabel_, "TXT_OPTION_SERVER", layout_.serverRow);
        // Server lines come from the layout, not from def, so serverSelection counts positions in
        // layout_.serverEntries.
        for (const std::string& entry : layout_.serverEntries) {
            std::string label, first, second;
            SplitOptionTriple(entry, label, first, second);
            server_->addItem(
                QString::fromStdString(GameOptionRules::IsTextKeyLabel(label) ? texts.GetText(label) : label));
        }
    }
    if (layout_.resolutionRow) {
        PlaceRow(resolution_, resolutionLabel_, "TXT_OPTION_RESOLUTION", layout_.resolutionRow);
        for (const std::string& entry : def.resolutionList) {
            std::string label, w, h;
            SplitOptionTriple(entry, label, w, h);
            resolution_->addItem(QString::fromStdString(label));
        }
    }
    // The layout's default goes in first, so that a reader run below can replace it with the
    // stored value.
    selections_.fullMode = layout_.fullModeChecked;
    if (layout_.fullModeShown) {
        fullMode_->setGeometry(40, layout_.fullModeY, right - 40 - 20, 22);
        FitCaption(fullMode_, "TXT_OPTION_FULLMODE", 16, {20, -3});
        fullMode_->textColor = kTextColor;
        fullMode_->textBackColor = kBack;
    }
    fullMode_->setVisible(layout_.fullModeShown);
    // The reader must run before the check box and the lists are set from selections_. The modulo
    // keeps the table index below kGameIndexCount.
    if (layout_.runReader)
        GameOptionReaders()[static_cast<std::size_t>(gameIndex) % kGameIndexCount](selections_);
    fullMode_->SetCheck(selections_.fullMode ? 1 : 0);
    connect(fullMode_, &CImageChkButton::clicked, this, [this] {
        // selections_ holds the state and the box is set from it, so both agree after a click.
        selections_.fullMode = !selections_.fullMode;
        fullMode_->SetCheck(selections_.fullMode ? 1 : 0);
        fullMode_->update();
    });
    // A stored line the list does not have shows line 0, and line 0 is what OK then stores.
    struct Sel {
        QComboBox* list;
        // Points into the member selections_, so it stays valid in the handlers after this
        // constructor returns.
        std::int32_t* selection;
    };
    for (const Sel& s : {Sel{language_, &selections_.languageSelection}, Sel{server_, &selections_.serverSelection},
                         Sel{resolution_, &selections_.resolutionSelection}}) {
        // A list without lines leaves its selection as it was, so the writer gets that value back
        // unchanged.
        if (s.list->count() > 0) {
            *s.selection = GameOptionRules::ShownSelection(*s.selection, s.list->count());
            s.list->setCurrentIndex(*s.selection);
        }
        // s is captured by value, because the loop's table is gone once the constructor ends.
        connect(s.list, &QComboBox::currentIndexChanged, this, [s](int index) { *s.selection = index; });
    }
    dir_->setFocus();
}

void GameOptionDlg::PlaceRow(QComboBox* list, CXColorStatic* label, const char* labelKey, int row)
{
    // Rows are 68 pixels apart. Row 1 puts the list at y 133 to 157 and the label at y 125 to 169,
    // so their middles, 145 and 147, nearly line up.
    list->setGeometry(220, row * 68 + 65, 250, 24);
    list->show();
    label->SetWindowText(TextOf(labelKey));
    label->singleLine = false;  // two lines' room around the row's line
    label->setGeometry(40, row * 68 + 68 - 11, 175, 44);
    // Comes after text and geometry, since the fit depends on both.
    label->FitFont(11);
    label->show();
}

void GameOptionDlg::paintEvent(QPaintEvent* event)
{
    SkinnedDialog::paintEvent(event);
    if (titleImage_.isNull())
        return;
    QPainter painter(this);
    DrawTransparent(painter, 10, 7, titleImage_, 0x000000);
}

void GameOptionDlg::accept()
{
    // The test in done alone would keep the dialog open, but the options would already have been
    // written.
    if (check_.Busy())
        return;
    GameOptionWriters()[static_cast<std::size_t>(gameIndex_) % kGameIndexCount](selections_);
    SkinnedDialog::accept();
}

void GameOptionDlg::OnBnClickedUnInstall()
{
    if (check_.Busy())
        return;
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex_);
    // Either name can be missing from the catalog; an empty one is skipped, not searched for. One
    // running match blocks the uninstall and leaves this dialog open.
    const bool running = (!game.live.executableFileName.empty() && IsProcessRunning(game.live.executableFileName)) ||
                         (!game.processName.empty() && IsProcessRunning(game.processName));
    if (running) {
        const TextTable& texts = TextTable::GetInstance();
        MessageBoxDlg box;
        box.SetText("KESULauncher_" + texts.GetText("TXT_Error"), texts.GetText("TXT_AlreadyRun"));
        box.UseErrorColor();
        box.SetOkOnly();
        box.DoModal();
        return;
    }
    if (Host().executeNative)
        Host().executeNative("kEsuGameUnInstall", {game.serviceCode});
    // The base accept is called directly, so changed options are not written for a game being
    // uninstalled.
    SkinnedDialog::accept();
}

void GameOptionDlg::OnBnClickedRestore()
{
    if (check_.Busy())
        return;
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex_);
    if (game.displayName.empty())
        return;
    // The defaults matter: after an early return installed and patchDue stay false without having
    // been looked up, so the handler must test failed and play before them.
    struct Checked {
        bool failed = false;
        bool play = false;
        bool installed = false;
        bool patchDue = false;
    };
    // The maintenance check and the version document may take as long as the service does: they
    // run on the worker, in the order of the decisions below, which are made on this thread.
    check_.Start<Checked>(
        [gameIndex = gameIndex_, game, api = HostWebApi()] {
            // This lambda holds copies and a shared pointer, not the dialog, since the dialog may
            // be destroyed while it runs.
            Checked c;
            api->ApiCheckMaintenance(gameIndex, c.play, c.failed);
            if (c.failed || !c.play)
                return c;
            const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
            c.installed = RegistryKeyExists(RegistryRoot::HKCU, game.GetRegistryKey(live));
            c.patchDue = c.installed && GameManager::GetInstance().IsPatchDue(gameIndex, false);
            return c;
        },
        [this](const Checked& c) {
            // Failure is tested first: a failed check can also leave play false, which would
            // otherwise end without a message.
            if (c.failed) {
                ShowErrorBox("TXT_Error", "TXT_NETWORK_ERROR");
                return;
            }
            if (!c.play || !c.installed)
                return;
            if (c.patchDue) {
                ShowErrorBox("TXT_Error", "TXT_PatchGame");
                return;
            }
            // exec returns only when the restore dialog closes, and check_ stays busy until this
            // handler returns, so the options dialog beneath cannot be closed under its child.
            GameRestoreDlg restore(gameIndex_, this);
            restore.exec();
        });
}

void GameOptionDlg::done(int result)
{
    // QDialog's accept and reject both end in done, so this one test also stops the exit and
    // cancel buttons during a check. A cancelled call no longer counts as busy, so closing works
    // again once a quit has cancelled it.
    if (!check_.Busy())
        SkinnedDialog::done(result);
}
