#include "ui/MessageBoxService.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <mutex>

struct MessageBoxService::Shared {
    MessageBoxSkin skin;
    std::mutex mutex;
    std::condition_variable answered;  // a queued box was answered, or the shutdown began
    bool shutdown = false;
    // UI thread only:
    QPointer<QWidget> mainWindow;
    QList<QPointer<MessageBoxWindow>> open;

    bool ShutdownBegun()
    {
        std::lock_guard lock(mutex);
        return shutdown;
    }

    // UI thread.
    int Show(const MessageBoxDlg& box)
    {
        if (ShutdownBegun())
            return kIdCancel;
        // Owned by the main window (it blocks that window, not the others); made on the heap, so
        // an owner that goes while the box is open takes the box with it.
        QPointer<MessageBoxWindow> window = new MessageBoxWindow(box, mainWindow.data(), skin);
        if (box.centerOnMainWindow && mainWindow)
            window->CenterOnWindow(mainWindow);
        open.append(window);
        const int answer = window->DoModal();
        open.removeAll(window);
        delete window.data();
        // A box closed by the shutdown answers Cancel whatever ended it.
        return ShutdownBegun() ? kIdCancel : (answer == kIdOk ? kIdOk : kIdCancel);
    }

    // UI thread.
    void CloseOpenBoxes()
    {
        for (const auto& window : open) {
            if (window)
                window->done(kIdCancel);
        }
    }
};

namespace {

bool OnUiThread()
{
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

MessageBoxService::MessageBoxService(const MessageBoxSkin& skin) : shared_(std::make_shared<Shared>())
{
    shared_->skin = skin;
}

MessageBoxService::~MessageBoxService() { BeginShutdown(); }

int MessageBoxService::ShowMessageBox(const MessageBoxDlg& box)
{
    auto* app = QCoreApplication::instance();
    if (!app || shared_->ShutdownBegun())
        return kIdCancel;
    if (OnUiThread())
        return shared_->Show(box);

    struct Call {
        bool done = false;
        int answer = kIdCancel;
    };
    auto call = std::make_shared<Call>();
    auto shared = shared_;
    // Queued to the UI thread; the lambda owns what it touches, so it may run after this call
    // returned (shutdown) or after the service is gone.
    QMetaObject::invokeMethod(
        app,
        [shared, call, box] {
            const int answer = shared->Show(box);
            {
                std::lock_guard lock(shared->mutex);
                call->done = true;
                call->answer = answer;
            }
            shared->answered.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(shared->mutex);
    shared->answered.wait(lock, [&] { return call->done || shared->shutdown; });
    return call->done && !shared->shutdown ? call->answer : kIdCancel;
}

void MessageBoxService::SetMainWindow(QWidget* window) { shared_->mainWindow = window; }

void MessageBoxService::BeginShutdown()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->shutdown = true;
    }
    shared_->answered.notify_all();
    if (OnUiThread()) {
        shared_->CloseOpenBoxes();
    } else if (auto* app = QCoreApplication::instance()) {
        auto shared = shared_;
        QMetaObject::invokeMethod(
            app, [shared] { shared->CloseOpenBoxes(); }, Qt::QueuedConnection);
    }
}

bool MessageBoxService::ShutdownBegun() const { return shared_->ShutdownBegun(); }
