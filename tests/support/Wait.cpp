/*
 * Bounds the waits of tests so that a hang becomes a failed assertion. WaitUntil polls a condition
 * against a steady clock, and the file, process and thread waits build on it. On a time-out,
 * WaitForExit kills and reaps the child, and RunBounded calls stop before joining.
 */
#include "support/Wait.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

::testing::AssertionResult WaitUntil(const std::function<bool()>& ready, const std::string& what,
                                     std::chrono::milliseconds limit, const std::function<void()>& between)
{
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + limit;
    auto interval = std::chrono::milliseconds(1);
    while (!ready()) {
        // Checked after ready, so the condition is tested at least once even with a zero limit.
        if (Clock::now() > giveUp) {
            return ::testing::AssertionFailure() << "gave up after " << limit.count() << " ms waiting for: " << what;
        }
        // A given between replaces the sleep, so it sets the polling pace.
        if (between) {
            between();
        } else {
            std::this_thread::sleep_for(interval);
            // Pauses grow 1, 2, 4, 8, 16, then stay at 20 ms.
            interval = std::min(interval * 2, std::chrono::milliseconds(20));
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit)
{
    return WaitUntil([&] { return std::filesystem::exists(file); }, "the file " + file.string(), limit);
}

::testing::AssertionResult WaitForExit(pid_t pid, int& status, std::chrono::milliseconds limit)
{
    status = 0;
    if (pid <= 0)
        return ::testing::AssertionFailure() << "no child to wait for (pid " << pid << ")";
    auto ended = WaitUntil(
        [&] {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno != EINTR);
        },
        "process " + std::to_string(pid) + " to end", limit);
    if (!ended) {
        ::kill(pid, SIGKILL);
        // Collects the killed child so no zombie remains, retrying when a signal interrupts the
        // call.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return ended;
}

::testing::AssertionResult RunBounded(const std::function<void()>& work, const std::function<void()>& stop,
                                      const std::string& what, std::chrono::milliseconds limit)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        work();
        done = true;
    });
    auto ended = WaitUntil([&] { return done.load(); }, what + " to end", limit);
    if (!ended)
        stop();
    // The join has no limit, so stop must make work return.
    runner.join();
    return ended;
}
