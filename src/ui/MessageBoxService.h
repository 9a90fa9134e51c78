#pragma once
// MessageBoxService: the message box of the engine seam (IMessageBox) over MessageBoxWindow.
// Construct it on the UI thread once the QApplication exists.
//
// The rule this service and every window that owns a worker keep: the UI thread never waits for
// a worker that can itself wait for the UI thread (a box asked here, a queued call) or for the
// network. Closing a window, Escape or a quit asks the worker to stop and aborts its transfer
// (DialogWorkers, NetworkWeb::ThreadCancel); the worker ends on its own, and what it finds
// afterwards is dropped. A worker's box therefore never deadlocks with the window that started it.
//
// Thread contract:
// - ShowMessageBox from any thread. On the UI thread the box runs modally at once. From another
//   thread the call is queued to the UI thread (boxes appear in the order one thread asked) and
//   only the asking thread waits for the answer; the UI thread keeps running.
// - BeginShutdown from any thread: every waiting and every later ShowMessageBox answers kIdCancel
//   at once and open boxes close with kIdCancel, so a worker waiting on a box and the UI thread
//   joining that worker never wait for each other. The destructor begins the shutdown too.
#include "engine/EngineSeam.h"
#include "ui/MessageBoxWindow.h"

#include <memory>

class QWidget;

class MessageBoxService : public IMessageBox {
public:
    explicit MessageBoxService(const MessageBoxSkin& skin = MessageBoxSkin::Launcher());
    ~MessageBoxService() override;

    int ShowMessageBox(const MessageBoxDlg& box) override;
    // The window that boxes asking for CenterOnMainWindow are centred on, and that every box is
    // opened over, as its owner (UI thread).
    void SetMainWindow(QWidget* window);
    void BeginShutdown();
    bool ShutdownBegun() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
