#pragma once
// BackgroundCall: runs one blocking call (web requests, a CDN document) on a worker thread of its
// own and hands the result back to the UI thread, so the window keeps painting and answering while
// a slow service answers. One call at a time: Start refuses while a call runs or while its result
// is still being handled (a second click on the same button does nothing).
//
// Thread contract: construction, Start, Busy and the destructor on the UI thread (the owner's
// thread); `work` on the worker thread; `done` on the UI thread after `work`, and only while the
// owner lives. The destructor joins the worker, so `work` may use anything that outlives the
// owner; it waits for a request in flight, which every request's time-outs bound and the
// application's shutdown ends early (NetworkWeb::AbortRequests).
#include "core/Thread.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class BackgroundCall final : private cThread {
public:
    explicit BackgroundCall(QObject* owner);
    ~BackgroundCall() override;

    // True from Start until `done` has returned.
    bool Busy() const { return busy_; }

    // Starts `work` on the worker; false (and nothing runs) while Busy.
    template <typename Result> bool Start(std::function<Result()> work, std::function<void(const Result&)> done)
    {
        if (busy_)
            return false;
        busy_ = true;
        cThread::Stop();  // the last call's thread has posted its result; it is joined before job_ changes
        job_ = [this, relay = relay_, work = std::move(work), done = std::move(done)] {
            Result result = work();
            // The result goes back by a queued call because `done` shows boxes and windows, which
            // belong to the UI thread; the relay's lock keeps the owner alive while it is posted.
            std::lock_guard lock(relay->mutex);
            if (!relay->owner)
                return;
            QMetaObject::invokeMethod(
                relay->owner,
                [this, relay, done, result = std::move(result)] {
                    if (!relay->owner)  // written on this thread only
                        return;
                    done(result);
                    if (relay->owner)  // `done` may run a modal loop in which the owner went away
                        busy_ = false;
                },
                Qt::QueuedConnection);
        };
        if (cThread::Start(1))
            return true;
        busy_ = false;
        return false;
    }

private:
    void Run() override;

    struct Relay {
        std::mutex mutex;
        QObject* owner = nullptr;
    };
    std::shared_ptr<Relay> relay_;
    std::function<void()> job_;
    bool busy_ = false;
};
