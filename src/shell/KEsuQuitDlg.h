#pragma once
// KEsuQuitDlg: asks, the first time the main window's Exit button is pressed, what that button
// shall do: hide the launcher to the tray or quit it. OK applies the choice at once and saves it
// in the user options (whose file then exists, so Exit no longer asks); Close and Escape change
// nothing. The two check boxes behave as a pair of radio buttons (tray chosen at first).
//
// UI thread only. Run it modally (exec()).
#include "ui/SkinnedDialog.h"

#include <functional>

class CImageButton;
class CImageChkButton;
class CXColorStatic;

class KEsuQuitDlg : public SkinnedDialog {
    Q_OBJECT
public:
    // What OK does to the main window for each choice.
    struct Actions {
        std::function<void()> hideMainWindow;   // tray: the window hides, the launcher keeps running
        std::function<void()> closeMainWindow;  // quit: the window closes and the launcher ends
    };

    explicit KEsuQuitDlg(Actions actions, QWidget* parent = nullptr);

    // 0 tray, 1 quit.
    int ChosenAction() const { return chosenAction_; }

    CImageButton* OkButton() const { return ok_; }
    CImageButton* CloseButton() const { return close_; }
    CImageChkButton* TrayBox() const { return tray_; }
    CImageChkButton* QuitBox() const { return quit_; }

public slots:
    void accept() override;

private:
    void Choose(int action);

    Actions actions_;
    CImageButton* ok_;
    CImageButton* close_;
    CImageChkButton* tray_;
    CImageChkButton* quit_;
    CXColorStatic* title_;
    CXColorStatic* text_;
    int chosenAction_ = 0;
};
