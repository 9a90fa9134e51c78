#pragma once
// WatchSender: the watch thread. It sends the oldest queued watch or webhook record
// (LauncherContext::SendNextWatchRecord) at most once per period (500 ms), the period counted from
// the end of the previous send, sleeping in between. Stop ends a send in flight at once (it aborts
// the process's requests, see NetworkWeb::AbortRequests), so a server that never answers cannot
// hold up the exit; records still queued are dropped with the process.
//
// Thread contract: Start and Stop are called by the owner (the UI thread); the step runs on the
// sender's own thread. Tick is the step itself, for tests that drive time by hand.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WatchSender {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Step = std::function<void()>;

    static constexpr std::chrono::milliseconds kPeriod{500};

    // `step` defaults to LauncherContext::GetInstance().SendNextWatchRecord, `clock` to steady_clock.
    explicit WatchSender(Step step = {}, Clock clock = {});
    ~WatchSender();  // stops
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;

    // Remembers now as the last send and starts the thread. False when it already runs.
    bool Start();
    // Wakes the thread, aborts the requests in flight, joins. With `abortRequests` false a send in
    // flight is waited for (tests).
    void Stop(bool abortRequests = true);

    // One check: runs the step when at least one period has passed since the last send; the last
    // send is then the clock's time after the step. Returns whether the step ran.
    bool Tick();

private:
    void Loop();

    Step step_;
    Clock clock_;
    std::chrono::steady_clock::time_point lastSend_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};
