#pragma once
// OptionDlg: the launcher's settings window: language (applied at once, kept after Cancel), what
// the close button and a game start do, and the start with the session (the XDG autostart entry
// pointing at KESUStart). It shows the public IP and the version label. OK writes the 13-byte
// options file atomically, tells the page the language and writes or clears the start-up entry.
// Opening it loads the text table of the language it shows, so its texts and its Language box
// agree even after an earlier Cancel left another language's table loaded.
//
// UI thread only. Run it modally (exec(): kIdOk after OK, kIdCancel after Cancel, Exit, Escape).
#include "ui/SkinnedDialog.h"

#include <QComboBox>
#include <QImage>

#include <filesystem>
#include <string>

class CImageButton;
class CImageChkButton;
class CXColorStatic;

class OptionDlg : public SkinnedDialog {
    Q_OBJECT
public:
    // `textFolder`: the program folder of the text tables.
    explicit OptionDlg(QWidget* parent = nullptr, std::string textFolder = ".");

    // The running program (its folder holds KESUStart) and the program folder of the text tables.
    std::filesystem::path programPath;
    std::string textFolder;

    void SaveOptions();
    void RefreshTexts();
    void OnBnClickedReset();
    void OnCbnSelchangeLanguage(int index);

    std::int32_t LanguageId() const { return languageId_; }
    int XButtonAction() const { return xButtonAction_; }
    int GameStartAction() const { return gameStartAction_; }
    bool AutoStart() const { return autoStart_ != 0; }

    QComboBox* LanguageList() const { return language_; }
    QComboBox* XButtonList() const { return xButton_; }
    QComboBox* GameStartList() const { return gameStart_; }
    CImageChkButton* AutoStartBox() const { return autoStartBox_; }
    CImageButton* OkButton() const { return ok_; }
    CImageButton* CancelButton() const { return cancel_; }
    CImageButton* ResetButton() const { return reset_; }
    CImageButton* ExitButton() const { return exit_; }
    CXColorStatic* VersionLabel() const { return version_; }
    CXColorStatic* LanguageLabel() const { return labels_[0]; }

public slots:
    void accept() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void FillActionLists();

    CImageButton* exit_;
    CImageButton* ok_;
    CImageButton* cancel_;
    CImageButton* reset_;
    CXColorStatic* ip_;
    CXColorStatic* title_;
    CXColorStatic* labels_[4];
    CXColorStatic* version_;
    QComboBox* language_;
    QComboBox* xButton_;
    QComboBox* gameStart_;
    CImageChkButton* autoStartBox_;
    QImage icon_;
    QImage logo_;
    int xButtonAction_ = 0;
    int gameStartAction_ = 0;
    std::uint8_t autoStart_ = 1;
    int languageIndex_ = 0;
    std::int32_t languageId_ = 1042;
    bool filling_ = false;
};
