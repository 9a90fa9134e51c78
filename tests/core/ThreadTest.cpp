#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>

#include "core/Thread.h"
#include "support/Wait.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `body`; a body that has not finished after `budget` is a hang: the test process ends
// (a hung join cannot be abandoned).
void WithinBudget(std::chrono::seconds budget, const std::function<void()>& body)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, body] {
        body();
        done->set_value();
    }).detach();
    if (finished.wait_for(budget) != std::future_status::ready) {
        std::fprintf(stderr, "hang: the body did not finish within %lld s\n", static_cast<long long>(budget.count()));
        std::abort();
    }
}

// Threads of this process now.
std::size_t ThreadCount()
{
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

class ReturnsAtOnce : public cThread {
public:
    ReturnsAtOnce() : cThread("ReturnsAtOnce") {}
    ~ReturnsAtOnce() override { Stop(); }
    std::atomic<int> calls{0};

protected:
    void Run() override { ++calls; }
};

// Polls IsStopped every `poll`, like a downloader between blocks.
class Polls : public cThread {
public:
    explicit Polls(std::chrono::milliseconds poll) : poll_(poll) {}
    ~Polls() override { Stop(); }
    std::atomic<bool> sawStop{false};

protected:
    void Run() override
    {
        const auto giveUp = Clock::now() + 20s;
        while (Clock::now() < giveUp) {
            if (IsStopped()) {
                sawStop = true;
                return;
            }
            std::this_thread::sleep_for(poll_);
        }
    }

private:
    std::chrono::milliseconds poll_;
};

// One of its two threads stops the object from inside Run; the other polls.
class StopsItself : public cThread {
public:
    ~StopsItself() override { Stop(); }
    std::atomic<int> stopResults{0};  // Stop calls from inside that returned false
    std::atomic<bool> first{true};

protected:
    void Run() override
    {
        if (first.exchange(false)) {
            if (!Stop())
                ++stopResults;
            return;
        }
        while (!IsStopped())
            std::this_thread::sleep_for(1ms);
    }
};

class DeletesItself : public cThread {
public:
    explicit DeletesItself(std::atomic<bool>& gone) : gone_(gone) {}
    ~DeletesItself() override
    {
        Stop();
        gone_ = true;
    }

protected:
    void Run() override { delete this; }

private:
    std::atomic<bool>& gone_;
};

// While set, every thread this test program creates waits this long before it runs anything, as
// a thread does on a loaded machine.
std::atomic<int> g_threadStartDelayMs{0};

struct DelayedStart {
    void* (*routine)(void*);
    void* arg;
    int delayMs;
};

void* StartLate(void* p)
{
    const DelayedStart start = *static_cast<DelayedStart*>(p);
    delete static_cast<DelayedStart*>(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(start.delayMs));
    return start.routine(start.arg);
}

// Run waits until the test opens the gate.
class Gated : public cThread {
public:
    ~Gated() override { Stop(); }
    std::atomic<bool> open{false};
    std::atomic<int> calls{0};

protected:
    void Run() override
    {
        ++calls;
        while (!open)
            std::this_thread::sleep_for(1ms);
    }
};

class Counter : public core::sync::thread {
public:
    ~Counter() override { Stop(); }
    std::atomic<int> calls{0};

protected:
    void Run() override { ++calls; }
};

}  // namespace

// Interposes the thread creation of this test program (std::thread ends here), so a test can make
// new threads start late.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                              void* arg) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int delayMs = g_threadStartDelayMs.load();
    if (delayMs <= 0)
        return real(thread, attr, routine, arg);
    auto* start = new DelayedStart{routine, arg, delayMs};
    const int rc = real(thread, attr, StartLate, start);
    if (rc != 0)
        delete start;
    return rc;
}

// The owner learns that the work has ended by polling IsRunning: a thread that has not been
// scheduled yet when Start returns is still running, not finished.
TEST(cThread, IsRunningFromStartUntilRunReturnsAlsoWhenTheThreadStartsLate)
{
    Gated t;
    g_threadStartDelayMs = 300;
    t.Start(1);
    g_threadStartDelayMs = 0;
    EXPECT_EQ(t.calls, 0);  // the delay did hold the thread back past Start's pause
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.IsStopped());
    t.open = true;
    EXPECT_TRUE(WaitUntil([&] { return !t.IsRunning(); }, "Run to return"));
    EXPECT_EQ(t.calls, 1);
    EXPECT_TRUE(t.Stop());
}

TEST(cThread, RunThatReturnsAtOnceIsNotRunningAfterStart)
{
    // Start gives a thread a short moment to run; a loaded machine may need longer, so the test
    // waits (bounded) for the run to be over instead of trusting that moment.
    ReturnsAtOnce t;
    EXPECT_TRUE(t.Start(1));
    EXPECT_TRUE(WaitUntil([&] { return t.calls == 1 && t.IsStopped(); }, "the one run to end"));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_TRUE(t.IsStopped());
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.Name(), "ReturnsAtOnce");
}

TEST(cThread, EachThreadRunsOnceAndTheObjectCanStartAgain)
{
    // A Stop before a thread got to run keeps it from running (by design), so the test lets every
    // thread run before it stops them: a loaded machine may start them late.
    const auto waitForCalls = [](const ReturnsAtOnce& t, int n) {
        EXPECT_TRUE(WaitUntil([&] { return t.calls >= n; }, std::to_string(n) + " calls of Run"));
    };
    ReturnsAtOnce t;
    t.Start(3);
    waitForCalls(t, 3);
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(t.calls, 3);
    t.Start(2);
    waitForCalls(t, 5);
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(t.calls, 5);
}

TEST(cThread, StopOnANeverStartedObjectDoesNothing)
{
    ReturnsAtOnce t;
    EXPECT_TRUE(t.Stop());
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.calls, 0);
}

TEST(cThread, StopReturnsWithinAboutOnePollingPeriod)
{
    Polls t(5ms);
    t.Start(1);
    EXPECT_TRUE(t.IsRunning());
    const auto before = Clock::now();
    WithinBudget(30s, [&] { EXPECT_TRUE(t.Stop()); });
    EXPECT_TRUE(t.sawStop);
    EXPECT_FALSE(t.IsRunning());
    // Loose bound: one 5 ms period plus scheduling, far below the body's own 20 s give-up.
    EXPECT_LT(Clock::now() - before, 2s);
}

TEST(cThread, StopFromItsOwnThreadOnlyRequestsTheStop)
{
    StopsItself t;
    WithinBudget(30s, [&] {
        t.Start(2);
        EXPECT_TRUE(t.Stop());
    });
    EXPECT_EQ(t.stopResults, 1);
}

TEST(cThread, RunMayDestroyItsOwnObject)
{
    const std::size_t threadsBefore = ThreadCount();
    std::atomic<bool> gone{false};
    auto* t = new DeletesItself(gone);
    t->Start(1);
    EXPECT_TRUE(WaitUntil([&] { return gone.load(); }, "the object to destroy itself"));
    // The detached thread's epilogue still runs on the shared flags: the test ends after it.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, "the detached thread to end"));
}

TEST(SyncThread, StopRightAfterStartIsNeverLost)
{
    WithinBudget(60s, [] {
        for (int i = 0; i < 200; ++i) {
            Counter t;
            t.Start(i % 3 + 1);
            EXPECT_TRUE(t.Stop());
            EXPECT_FALSE(t.IsRunning());
        }
    });
}

TEST(SyncThread, RunIsCalledAboutEveryTenMilliseconds)
{
    Counter t;
    EXPECT_TRUE(t.Stop());  // never started: nothing to do
    const auto start = Clock::now();
    t.Start(1);
    EXPECT_TRUE(WaitUntil([&] { return t.calls >= 3; }, "three calls of Run"));
    t.Stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // At most one call per 10 ms pause (plus the first); at least a few on a loaded machine.
    EXPECT_LE(t.calls, ms / 10 + 1);
    EXPECT_GE(t.calls, 3);
}

TEST(SyncThread, StopFromItsOwnThreadDoesNotDeadlock)
{
    struct SelfStop : core::sync::thread {
        ~SelfStop() override { Stop(); }
        std::atomic<int> falseResults{0};
        void Run() override
        {
            if (!Stop())
                ++falseResults;
        }
    } t;
    WithinBudget(30s, [&] {
        t.Start(1);
        EXPECT_TRUE(WaitUntil([&] { return !t.IsRunning(); }, "Run to return"));
        EXPECT_TRUE(t.Stop());
    });
    EXPECT_EQ(t.falseResults, 1);
}
