#pragma once
// GameRestoreDlg: the small window of a game's file restore: a title, the file being worked on and
// a bar with the step text and "done/total" bytes. It starts the restore worker when it opens and
// ends when the player confirmed the worker's success or failure box (or at once when the worker
// ends without one: a game without a restore address).
//
// While the worker runs the window cannot be closed: Escape, Enter and the window's close do
// nothing (every way to end a dialog goes through done(), which refuses). The UI thread never
// waits for the worker, which waits for the network and for its result box (see
// DialogWorkers.h): the worker reports through a shared link, not through the window, and the
// window leaves it when it goes. A quit cancels the worker (DialogWorkers::AbandonAll, which aborts
// its download); from then on the window can be closed, and the destructor returns at once, the
// worker ends on its own between files and whatever it reports afterwards is dropped.
//
// Thread contract: the window on the UI thread; the link's IGameRestoreView methods on the
// worker's thread (they change a locked state and ask for one queued repaint; the result boxes
// block the worker until answered).
#include "engine/install/GameRestoreWorker.h"
#include "ui/SkinnedDialog.h"
#include "ui/model/DialogWorkers.h"

#include <memory>

class CTextProgressCtrl;
class CXColorStatic;

class GameRestoreDlg : public SkinnedDialog {
    Q_OBJECT
public:
    GameRestoreDlg(std::int32_t gameIndex, QWidget* parent = nullptr, bool startWorker = true);
    ~GameRestoreDlg() override;

    // What the worker reports to (any thread); it outlives the window while the worker holds it.
    IGameRestoreView& View();

    // Brings the controls in line with the state now (the queued repaint does the same).
    void Refresh();
    // True from the worker's start until it ended or showed its result box; false once cancelled.
    bool WorkerHoldsWindow() const;

    CXColorStatic* Title() const { return title_; }
    CXColorStatic* FileName() const { return fileName_; }
    CTextProgressCtrl* ProgressBar() const { return bar_; }

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Link;
    std::shared_ptr<Link> link_;
    std::int32_t gameIndex_;
    bool startWorker_;
    DialogWorkers::Flag worker_;
    CXColorStatic* title_;
    CXColorStatic* fileName_;
    CTextProgressCtrl* bar_;
};
