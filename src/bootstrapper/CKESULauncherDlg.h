#pragma once
// CKESULauncherDlg: the bootstrapper's small borderless window: the skinned background, the Start
// and Exit buttons, and (while an update runs) the status text and the progress bar with its
// "%d%%" text. A press anywhere that moves a few pixels with the button down drags it (a tap
// does not). It is the window of the program logic
// (CKESULauncherApp): it starts the logic after it is shown, shows the workers' progress and hands
// their posted messages to the logic, closing when the logic says so.
//
// Thread contract: UI thread, except the IBootstrapWindow calls, which any thread may make; they are
// queued to the UI thread (and dropped once the window is gone).
#include <QDialog>
#include <QImage>

#include "bootstrapper/BootstrapWindow.h"
#include "ui/WindowDrag.h"

class CImageButton;
class CKESULauncherApp;
class CTextProgressCtrl;
class CXColorStatic;

class CKESULauncherDlg : public QDialog, public IBootstrapWindow {
    Q_OBJECT
public:
    // The template's size: 297 x 76 dialog units of the 9-point dialog font.
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 142;

    explicit CKESULauncherDlg(CKESULauncherApp& app, QWidget* parent = nullptr);
    ~CKESULauncherDlg() override;

    // Runs the logic's start (instance tests, clean-up, Start button). Call once the window shows.
    void OnInitDialog();

    void BeginProgress(std::int32_t count) override;
    void SetProgressPos(std::int32_t position) override;
    void Post(BootstrapMessage message) override;

    CImageButton* StartButton() const { return start_; }
    CImageButton* ExitButton() const { return exit_; }
    CTextProgressCtrl* ProgressBar() const { return progress_; }
    CXColorStatic* StatusText() const { return status_; }
    // The text shown over the bar ("0%" .. "100%").
    QString ProgressText() const { return progressText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetupControls();
    void OnBnClickedStart();
    void ApplyBeginProgress(std::int32_t count);
    void ApplyProgressPos(std::int32_t position);
    void OnMessage(BootstrapMessage message);

    CKESULauncherApp& app_;
    QImage background_;
    CImageButton* start_;
    CImageButton* exit_;
    CTextProgressCtrl* progress_;
    CXColorStatic* status_;
    std::int32_t progressTotal_ = 0;
    QString progressText_;
    WindowDrag drag_;
};

// The whole program KESULauncher: program folder, language text, the skinned message box, the
// window, the event loop. SIGTERM / SIGINT, at any point, end it within seconds with nothing
// started (CKESULauncherApp::RequestQuit). Returns the exit code.
int KESULauncherMain(int argc, char** argv);
