/*
 * Edits the launcher's language, close action, game-start action and auto start in member fields
 * that the controls update, and writes them out together in SaveOptions when the dialog is
 * accepted. Language is the exception: a selection loads its text table, stores the value and
 * redraws the captions immediately. The constructor loads the stored options before it fills the
 * controls, and RefreshTexts rebuilds whatever depends on the text table. While the action lists
 * are rebuilt, filling_ keeps their change signals from overwriting the player's choices.
 */
#include "ui/dialogs/OptionDlg.h"

#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "core/UserOptions.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CXColorStatic.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/model/OptionRules.h"

#include <QCoreApplication>
#include <QPainter>

namespace {

constexpr ColorRef kTextColor = 0xBCBCC2;
constexpr ColorRef kBack = 0x262524;
constexpr ColorRef kTitleBack = 0x131313;
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Live and stage launchers use separate keys, so the version read and the language written here
// stay apart for the two.
std::string_view LauncherKey()
{
    return LauncherContext::GetInstance().IsLiveMode() != 0 ? LauncherConst::RegistryKey
                                                            : LauncherConst::RegistryKeyStage;
}

QComboBox* MakeList(QWidget* parent, int y)
{
    QComboBox* list = MakeOptionList(parent);
    list->setGeometry(220, y, 250, 24);
    list->show();
    return list;
}

}  // namespace

// The parameter hides the member of the same name and is moved from in the initialiser list, so
// the constructor's body must use this->textFolder; the plain name would read the emptied string.
OptionDlg::OptionDlg(QWidget* parent, std::string textFolder)
    : SkinnedDialog(418, 0xFF00FF, QSize(502, 462), parent),
      textFolder(std::move(textFolder)),
      exit_(new CImageButton(431, 432, 433, -1, this)),
      ok_(new CImageButton(423, 425, 426, -1, this)),
      cancel_(new CImageButton(419, 421, 422, -1, this)),
      reset_(new CImageButton(427, 429, 430, -1, this)),
      ip_(MakeOptionText(this, 0xA38A78, kBack, 11, false)),
      title_(MakeOptionText(this, kTextColor, kTitleBack, 12, true)),
      version_(MakeOptionText(this, kTextColor, kBack, 11, false)),
      language_(MakeList(this, 65)),
      xButton_(MakeList(this, 133)),
      gameStart_(MakeList(this, 201)),
      autoStartBox_(new CImageChkButton(345, 346, this))
{
    LauncherContext& context = LauncherContext::GetInstance();
    programPath = QCoreApplication::applicationFilePath().toStdString();
    languageId_ = context.GetLanguageId();
    CenterOnMainWindow(this);
    const int right = width();
    const int bottom = height();

    std::uint32_t launcherVersion = 0;
    ReadRegistryDword(RegistryRoot::HKCU, LauncherKey(), "VERSION", launcherVersion);
    icon_ = LoadSkinImage(434).image;
    logo_ = LoadSkinImage(379).image;

    exit_->setGeometry(right - exit_->ImageWidth() - 10, 7, exit_->ImageWidth(), exit_->ImageHeight());
    // OK sits 20 pixels left of Cancel if both images are equally wide. With a window of 502 and
    // images of 100, OK covers 262 to 362 and Cancel 382 to 482.
    ok_->setGeometry(right - 2 * ok_->ImageWidth() - 40, bottom - ok_->ImageHeight() - 20, ok_->ImageWidth(),
                     ok_->ImageHeight());
    cancel_->setGeometry(right - cancel_->ImageWidth() - 20, bottom - cancel_->ImageHeight() - 20,
                         cancel_->ImageWidth(), cancel_->ImageHeight());
    reset_->setGeometry(20, bottom - reset_->ImageHeight() - 20, reset_->ImageWidth(), reset_->ImageHeight());
    for (CImageButton* button : {ok_, cancel_, reset_})
        button->textColor = kTextColor;
    connect(exit_, &CImageButton::clicked, this, &OptionDlg::reject);
    connect(ok_, &CImageButton::clicked, this, &OptionDlg::accept);
    connect(cancel_, &CImageButton::clicked, this, &OptionDlg::reject);
    connect(reset_, &CImageButton::clicked, this, &OptionDlg::OnBnClickedReset);

    // Each label starts 11 above its row and is 44 high: row 68 covers 57 to 101 and the next
    // starts at 125, so wrapped names do not overlap.
    const int rows[4] = {68, 136, 204, 272};
    for (int i = 0; i < 4; ++i) {
        // Two lines' room around the row's line: a long name wraps beside its control.
        labels_[i] = MakeOptionText(this, kTextColor, kBack, 11, false);
        labels_[i]->singleLine = false;
        labels_[i]->setGeometry(40, rows[i] - 11, 170, 44);
    }
    ip_->SetWindowText(QString::fromStdString(context.GetPublicIp()));
    ip_->setGeometry(right - 220, bottom - reset_->ImageHeight() - 50, 200, 22);
    version_->SetWindowText(QString::fromStdString(OptionRules::VersionLabel(__DATE__, launcherVersion)));
    // Left of the logo, so the label never covers it.
    const int labelWidth = 120;
    version_->align = CXColorStatic::kRight;
    version_->SetBackgroundColor(kTitleBack, false);
    // The subtraction repeats the logo's x from paintEvent and adds a gap of 6, so the two must
    // change together. With a width of 502, an exit image of 30 and a logo of 80, the logo starts
    // at 377 and the label covers 251 to 371.
    version_->setGeometry(right - exit_->ImageWidth() - logo_.width() - 15 - labelWidth - 6, 8, labelWidth, 20);
    // The title runs up to the version label.
    title_->setGeometry(35, 8, version_->x() - 6 - 35, 20);

    // Loaded before the getters below are read, so the dialog starts from the stored options.
    context.LoadUserOptions();
    xButtonAction_ = context.GetCloseAction();
    gameStartAction_ = context.GetGameStartAction();
    autoStart_ = context.GetAutoStart();

    filling_ = true;
    const std::vector<LanguageInfo> languages = context.GetLanguageList();
    const TextTable& texts = TextTable::GetInstance();
    for (const LanguageInfo& lang : languages)
        language_->addItem(QString::fromStdString(texts.GetText(lang.nameTextKey)));
    languageIndex_ = context.FindLanguageIndex(languageId_);
    if (languageIndex_ >= 0 && languageIndex_ < language_->count()) {
        language_->setCurrentIndex(languageIndex_);
        // A selection left by an earlier Cancel may have loaded another table: the texts follow the
        // language shown.
        TextTable::GetInstance().Load(languages[static_cast<std::size_t>(languageIndex_)].code, this->textFolder);
    }
    filling_ = false;
    // Connected after the list is filled and its entry selected, so building the dialog does not
    // count as a language change and writes nothing.
    connect(language_, &QComboBox::currentIndexChanged, this, &OptionDlg::OnCbnSelchangeLanguage);
    connect(xButton_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!filling_)
            xButtonAction_ = i;
    });
    connect(gameStart_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!filling_)
            gameStartAction_ = i;
    });

    autoStartBox_->setGeometry(220, 275, right - 220 - 20, autoStartBox_->ImageHeight());
    autoStartBox_->textBackColor = kBack;
    autoStartBox_->textColor = 0xA38A78;
    autoStartBox_->SetCheck(autoStart_ == 1 ? 1 : 0);
    connect(autoStartBox_, &CImageChkButton::clicked, this, [this] {
        autoStart_ = autoStart_ ? 0 : 1;
        autoStartBox_->SetCheck(autoStart_);
        update();
    });
    language_->setFocus();
    // Runs last because it needs the widgets and the action fields set above; it also gives the
    // two action lists their first entries.
    RefreshTexts();
}

void OptionDlg::FillActionLists()
{
    // clear() and the first addItem() change the current index to -1 and then 0. Without the flag,
    // a stored action of 1 would be lost before setCurrentIndex could select it again.
    filling_ = true;
    xButton_->clear();
    // The position in the list is the stored value, so the order of these keys must not change: 0
    // is the first entry, 1 the second, and just the game-start list has a 2.
    for (const char* key : {"TXT_TrayMin", "TXT_DirectClose"})
        xButton_->addItem(TextOf(key));
    xButton_->setCurrentIndex(xButtonAction_);
    gameStart_->clear();
    for (const char* key : {"TXT_TrayMin", "TXT_DirectClose", "TXT_KEsuCurState"})
        gameStart_->addItem(TextOf(key));
    gameStart_->setCurrentIndex(gameStartAction_);
    filling_ = false;
}

void OptionDlg::RefreshTexts()
{
    const char* keys[4] = {"TXT_Language", "TXT_XButton", "TXT_AtGameStart", "TXT_AutoStart"};
    for (int i = 0; i < 4; ++i) {
        labels_[i]->SetWindowText(TextOf(keys[i]));
        labels_[i]->FitFont(11);
    }
    for (auto [button, key] : {std::pair{ok_, "TXT_Ok"}, {cancel_, "TXT_Cancel"}, {reset_, "TXT_Undo"}})
        FitCaption(button, key, 16);
    FitCaption(autoStartBox_, "TXT_AutoStart", 16, {20, 0});
    // The entries hold translated strings, so the lists are built anew; the selection survives
    // because it is kept in the fields.
    FillActionLists();
    title_->SetWindowText(TextOf("TXT_Setting"));
    update();
}

void OptionDlg::OnCbnSelchangeLanguage(int index)
{
    // The list reports -1 when nothing is selected, and choosing the current language again would
    // only reload the same table.
    if (filling_ || index == languageIndex_ || index < 0)
        return;
    const std::vector<LanguageInfo> languages = LauncherContext::GetInstance().GetLanguageList();
    if (static_cast<std::size_t>(index) >= languages.size())
        return;
    languageIndex_ = index;
    const LanguageInfo& lang = languages[static_cast<std::size_t>(index)];
    // The table must be loaded before RefreshTexts, which reads the captions from it.
    TextTable::GetInstance().Load(lang.code, textFolder);
    languageId_ = lang.id;
    // The language takes effect for the launcher at once, whatever button closes the dialog.
    WriteLanguageValue(RegistryRoot::HKCU, LauncherKey(), languageId_);
    RefreshTexts();
}

void OptionDlg::OnBnClickedReset()
{
    LauncherContext& context = LauncherContext::GetInstance();
    const int index = context.FindLanguageIndex(context.GetLanguageId());
    // Changing the list's index calls OnCbnSelchangeLanguage, which loads the table and stores the
    // value, so nothing more is needed for the language here.
    if (index != languageIndex_ && index >= 0 && index < language_->count())
        language_->setCurrentIndex(index);  // applied like a selection
    // The fields are restored first because FillActionLists selects its entries from them.
    xButtonAction_ = context.GetCloseAction();
    gameStartAction_ = context.GetGameStartAction();
    FillActionLists();
}

void OptionDlg::SaveOptions()
{
    LauncherContext& context = LauncherContext::GetInstance();
    const UserOptions options{languageId_, xButtonAction_, gameStartAction_, autoStart_};
    std::string error;
    // A failed write is logged and the remaining steps still run, so the dialog closes as usual.
    if (!WriteUserOptionsFile(kUserOptionsFile, options, &error))
        KLOG("%s", error.c_str());
    const std::vector<LanguageInfo> languages = context.GetLanguageList();
    if (languageIndex_ >= 0 && static_cast<std::size_t>(languageIndex_) < languages.size())
        EngineSeam::ExecuteJavaScript(
            OptionRules::LangChangeScript(languages[static_cast<std::size_t>(languageIndex_)]));
    // Reads back the file written above, so the context's getters give the new options without a
    // restart.
    context.LoadUserOptions();
    // With auto start on, the command is built from programPath, which the constructor set to the
    // running executable; otherwise an empty command is passed on.
    const std::string command = autoStart_ == 1 ? OptionRules::AutostartProgram(programPath).string() : std::string();
    WriteRegistryString(RegistryRoot::HKCU, kRunKey, LauncherConst::BootstrapperExe, command);
}

void OptionDlg::accept()
{
    // Saving belongs to OK alone: Cancel and the exit button go to reject(), which leaves the
    // action and auto-start choices unsaved.
    SaveOptions();
    SkinnedDialog::accept();
}

void OptionDlg::paintEvent(QPaintEvent* event)
{
    SkinnedDialog::paintEvent(event);
    QPainter painter(this);
    if (!icon_.isNull())
        DrawTransparent(painter, 10, 7, icon_, 0xFF00FF);
    if (!logo_.isNull())
        DrawTransparent(painter, width() - exit_->ImageWidth() - logo_.width() - 15, 4, logo_, 0xFF00FF);
}
