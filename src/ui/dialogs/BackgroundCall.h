#pragma once
// BackgroundCall: runs one blocking call (web requests, a CDN document) on a worker thread of its
// own and hands the result back to the UI thread, so the window keeps painting and answering while
// a slow service answers. One call at a time: Start refuses while a call runs or while its result
// is still being handled (a second click on the same button does nothing).
//
// The UI thread never waits for the worker (see DialogWorkers.h): the destructor cancels the call
// in flight (its web request or download ends within about a second), lets the worker end on its
// own and drops its result. `work` therefore uses only what it holds itself (copies, shared
// pointers, the process's singletons), never the owner.
//
// Thread contract: construction, Start, Busy and the destructor on the UI thread (the owner's
// thread); `work` on the worker thread; `done` on the UI thread after `work`, and only while the
// owner and this object live.
#include "ui/model/DialogWorkers.h"

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class BackgroundCall final {
public:
    explicit BackgroundCall(QObject* owner);
    ~BackgroundCall();
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    // True from Start until `done` has returned, or until the call was cancelled (a quit,
    // DialogWorkers::AbandonAll): a cancelled call's result is dropped.
    bool Busy() const { return busy_ && !Cancelled(); }

    // Starts `work` on a worker; false (and nothing runs) while Busy.
    template <typename Result> bool Start(std::function<Result()> work, std::function<void(const Result&)> done)
    {
        if (Busy())
            return false;
        busy_ = true;
        const std::uint64_t call = ++calls_;
        cancel_ = DialogWorkers::Start([this, relay = relay_, call, work = std::move(work),
                                        done = std::move(done)](const std::atomic<bool>& cancelled) {
            Result result = work();
            if (cancelled)
                return;  // the owner went away: what the call found is dropped
            // The result goes back by a queued call because `done` shows boxes and windows, which
            // belong to the UI thread; the relay's lock keeps the owner alive while it is posted.
            std::lock_guard lock(relay->mutex);
            if (!relay->owner)
                return;
            QMetaObject::invokeMethod(
                relay->owner,
                [this, relay, call, done, result = std::move(result)] {
                    // The relay is written on this thread only; null once this object is gone.
                    if (!relay->owner || call != calls_ || Cancelled())
                        return;
                    done(result);
                    if (relay->owner)  // `done` may run a modal loop in which the owner went away
                        busy_ = false;
                },
                Qt::QueuedConnection);
        });
        if (cancel_)
            return true;
        busy_ = false;
        return false;
    }

private:
    bool Cancelled() const { return cancel_ && *cancel_; }

    struct Relay {
        std::mutex mutex;
        QObject* owner = nullptr;
    };
    std::shared_ptr<Relay> relay_;
    DialogWorkers::Flag cancel_;  // of the last call
    std::uint64_t calls_ = 0;     // the last call's number
    bool busy_ = false;
};
