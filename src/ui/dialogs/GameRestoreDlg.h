#pragma once
// GameRestoreDlg: the small window of a game's file restore: a title, the file being worked on and
// a bar with the step text and "done/total" bytes. It starts the restore worker when it opens and
// ends when the player confirmed the worker's success or failure box (or at once when the worker
// ends without one: a game without a restore address). While the worker runs the
// window cannot be closed (Escape and the window's close are ignored), so the worker never reports
// to a window that is gone.
//
// Thread contract: the window on the UI thread; the IGameRestoreView methods on the worker's thread
// (they change a locked state and ask for one queued repaint; the result boxes block the worker
// until answered).
#include "engine/install/GameRestoreWorker.h"
#include "ui/SkinnedDialog.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class CTextProgressCtrl;
class CXColorStatic;

class GameRestoreDlg : public SkinnedDialog, public IGameRestoreView {
    Q_OBJECT
public:
    GameRestoreDlg(std::int32_t gameIndex, QWidget* parent = nullptr, bool startWorker = true);
    ~GameRestoreDlg() override;

    // ---- IGameRestoreView (worker thread) ----
    void AddProgress(std::uint64_t bytes) override;
    void SetTotalBytes(std::uint64_t total) override;
    void SetStatusText(const std::string& fileName, const std::string& stepText) override;
    void ShowSuccess() override;
    void ShowFailure() override;

    // Brings the controls in line with the state now (the queued repaint does the same).
    void Refresh();

    CXColorStatic* Title() const { return title_; }
    CXColorStatic* FileName() const { return fileName_; }
    CTextProgressCtrl* ProgressBar() const { return bar_; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RequestRefresh();
    void ShowResult(const char* titleKey, const char* messageKey);

    struct State {
        std::mutex mutex;
        GameRestoreDlg* window = nullptr;
        bool refreshPending = false;
        bool finished = false;     // the worker ended
        bool resultShown = false;  // it ended with its success or failure box
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        std::string fileName;
        std::string stepKey;
    };
    std::shared_ptr<State> state_;
    std::int32_t gameIndex_;
    bool startWorker_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    CXColorStatic* title_;
    CXColorStatic* fileName_;
    CTextProgressCtrl* bar_;
};
