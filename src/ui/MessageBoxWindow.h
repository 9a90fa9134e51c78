#pragma once
// MessageBoxWindow: the skinned modal message box (a borderless window at its skin's size with a
// title line, a message area and OK and Cancel, or OK alone). It shows a MessageBoxDlg of the
// engine seam. Enter answers kIdOk, Escape kIdCancel (also with OK alone; SkinnedDialog).
//
// Test seam: SetNextAnswer queues answers; while one is queued DoModal takes it instead of showing
// the box and records the box (TakeAnsweredBoxes). Both may be called from any thread.
//
// UI thread only otherwise. Workers ask through MessageBoxService.
#include "engine/EngineSeam.h"
#include "ui/SkinnedDialog.h"

#include <QPointer>

#include <string>
#include <vector>

class CImageButton;
class CXColorStatic;

// Skin ids and layout of a box: the launcher's or the update bootstrapper's.
struct MessageBoxSkin {
    int backgroundId = 459;
    int okImages[3] = {423, 425, 426};      // normal, hover, pressed
    int cancelImages[3] = {419, 421, 422};  // normal, hover, pressed
    // Bootstrapper layout: title at (7, 6) in 12 points.
    bool bootstrapperLayout = false;

    static MessageBoxSkin Launcher() { return {}; }
    static MessageBoxSkin Bootstrapper() { return {137, {144, 146, 147}, {140, 142, 143}, true}; }
};

class MessageBoxWindow : public SkinnedDialog {
    Q_OBJECT
public:
    static constexpr ColorRef kNormalTextColor = 0xD57A57;
    static constexpr ColorRef kErrorTextColor = 0x0000FF;
    static constexpr ColorRef kBackColor = 0x262524;
    static constexpr ColorRef kTitleBackColor = 0x131313;

    explicit MessageBoxWindow(const MessageBoxDlg& box, QWidget* parent = nullptr,
                              const MessageBoxSkin& skin = MessageBoxSkin::Launcher());
    ~MessageBoxWindow() override;

    // Centres the box on `window` (now when shown, else when it is shown), kept on the screen
    // (WindowPlacement).
    void CenterOnWindow(QWidget* window);
    // Shows the box modally: kIdOk or kIdCancel.
    int DoModal();

    CImageButton* OkButton() const { return ok_; }
    CImageButton* CancelButton() const { return cancel_; }
    CXColorStatic* TitleStatic() const { return title_; }
    CXColorStatic* MessageStatic() const { return message_; }

    static void SetNextAnswer(int answer);
    static std::vector<MessageBoxDlg> TakeAnsweredBoxes();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Center();

    MessageBoxDlg box_;
    CImageButton* ok_;
    CImageButton* cancel_;
    CXColorStatic* message_;
    CXColorStatic* title_;
    QPointer<QWidget> centerWindow_;
};
