/*
 * Runs Tick on a background thread and sleeps on a condition variable for the rest of the period.
 * The mutex guards stop_, which Start clears before creating the thread and Stop sets before
 * waking and joining it. lastSend_ needs no lock, because Start writes it only while no thread
 * runs.
 */
#include "net/WatchSender.h"

#include "core/LauncherContext.h"
#include "net/NetworkWeb.h"

WatchSender::WatchSender(Step step, Clock clock) : step_(std::move(step)), clock_(std::move(clock))
{
    if (!step_)
        step_ = [] { LauncherContext::GetInstance().SendNextWatchRecord(); };
    if (!clock_)
        clock_ = [] { return std::chrono::steady_clock::now(); };
    lastSend_ = clock_();
}

WatchSender::~WatchSender() { Stop(); }

bool WatchSender::Start()
{
    if (thread_.joinable())
        return false;
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    lastSend_ = clock_();
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void WatchSender::Stop(bool abortRequests)
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (abortRequests)
        NetworkWeb::AbortRequests();
    thread_.join();
}

bool WatchSender::Tick()
{
    if (clock_() - lastSend_ < kPeriod)
        return false;
    step_();
    lastSend_ = clock_();
    return true;
}

void WatchSender::Loop()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Released during the step, so that Stop can set stop_ and abort a send in flight rather
        // than wait for the lock.
        lock.unlock();
        Tick();
        const auto wait = kPeriod - (clock_() - lastSend_);
        lock.lock();
        if (wait > std::chrono::steady_clock::duration::zero())
            wake_.wait_for(lock, wait, [this] { return stop_; });
    }
}
