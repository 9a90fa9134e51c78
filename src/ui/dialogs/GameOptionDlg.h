#pragma once
// GameOptionDlg: the options window of one game: its name and version, its install folder with a
// button that opens it, up to three lists (game language, server, resolution) and Full Mode for
// games with option definitions, the game's own settings program, uninstall and restore. OK writes
// the choices through the game's option writer; every other way out leaves the option file alone.
// Opened for a start (fromExecute) it offers neither uninstall nor restore.
// Restore first checks maintenance and the patch state on a worker; until that check is decided the
// window does not close (its result needs the window) and Restore ignores further clicks. The
// window never waits for that worker (BackgroundCall): a quit cancels the check, which lets the
// window close, and its answer is dropped.
//
// UI thread only. Run it modally (exec(): kIdOk after OK or a started uninstall, else kIdCancel).
#include "engine/options/GameOptionFile.h"
#include "ui/SkinnedDialog.h"
#include "ui/dialogs/BackgroundCall.h"
#include "ui/model/GameOptionRules.h"

#include <QComboBox>
#include <QImage>

class CImageButton;
class CImageChkButton;
class CXColorStatic;

class GameOptionDlg : public SkinnedDialog {
    Q_OBJECT
public:
    GameOptionDlg(std::int32_t gameIndex, bool fromExecute, QWidget* parent = nullptr);

    const GameOptionRules::Layout& Layout() const { return layout_; }
    const GameOptionSelections& Selections() const { return selections_; }

    CImageButton* OkButton() const { return ok_; }
    CImageButton* CancelButton() const { return cancel_; }
    CImageButton* SettingsButton() const { return settings_; }
    CImageButton* UninstallButton() const { return uninstall_; }
    CImageButton* RestoreButton() const { return restore_; }
    CImageButton* DirButton() const { return dir_; }
    CImageButton* ExitButton() const { return exit_; }
    QComboBox* LanguageList() const { return language_; }
    QComboBox* ServerList() const { return server_; }
    QComboBox* ResolutionList() const { return resolution_; }
    CImageChkButton* FullModeBox() const { return fullMode_; }
    CXColorStatic* Title() const { return title_; }
    CXColorStatic* PathText() const { return path_; }

    // The restore check is on its way or its decision is being carried out.
    bool RestoreCheckPending() const { return check_.Busy(); }

public slots:
    void accept() override;
    void done(int result) override;

protected:
    // The skin, then the title image at (10, 7).
    void paintEvent(QPaintEvent* event) override;

private:
    void OnBnClickedUnInstall();
    void OnBnClickedRestore();
    void PlaceRow(QComboBox* list, CXColorStatic* label, const char* labelKey, int row);

    std::int32_t gameIndex_;
    bool fromExecute_;
    std::string installPath_;
    GameOptionRules::Layout layout_;
    GameOptionSelections selections_;
    QImage titleImage_;
    CImageButton* exit_;
    CImageButton* ok_;
    CImageButton* cancel_;
    CImageButton* settings_;
    CImageButton* uninstall_;
    CImageButton* restore_;
    CImageButton* dir_;
    CXColorStatic* title_;
    CXColorStatic* pathLabel_;
    CXColorStatic* path_;
    CXColorStatic* languageLabel_;
    CXColorStatic* serverLabel_;
    CXColorStatic* resolutionLabel_;
    QComboBox* language_;
    QComboBox* server_;
    QComboBox* resolution_;
    CImageChkButton* fullMode_;
    BackgroundCall check_;  // last, so destroyed first: no decision starts once the teardown began
};
