#pragma once
// Worker thread bases over std::thread.
//
// cThread runs the virtual Run once on each of its threads (the downloaders); core::sync::thread calls
// Run again and again, pausing 10 ms between calls, until it is stopped (the logger).
//
// Thread contract:
// - Start, Stop and the destructor are called by the owner, on a thread that is not one of the
//   object's own threads. Stop called from one of the object's own threads cannot join itself: it
//   only requests the stop and returns false (the owner's Stop or destructor joins later).
//   A Run may destroy its own object: the destructor then detaches the calling thread, which
//   touches nothing of the object after Run returns.
// - IsRunning / IsStopped may be read from any thread; Run bodies poll IsStopped (or the running
//   flag) often, because Stop blocks until every thread has returned from Run.
// - A stop requested at any time after Start - even before a new thread has entered Run - is seen
//   by that Run, so Stop never waits for a Run that missed the request.
// - A subclass must call Stop in its own destructor: the base destructor runs after the subclass
//   part is gone, when Run can no longer be called safely.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class cThread {
public:
    // `name` labels the object (subclasses pass their class name or an agent name).
    explicit cThread(std::string name = {});
    virtual ~cThread();
    cThread(const cThread&) = delete;
    cThread& operator=(const cThread&) = delete;

    // Starts `count` threads; each sets running, calls Run once and clears running when Run
    // returns. Running is also set here, before the threads exist, so an owner that polls
    // IsRunning to learn that the work has ended never takes a thread that has not been scheduled
    // yet (a loaded machine) for one that finished. The caller then sleeps 33 ms. An object that
    // still has threads is stopped first. Returns false when a thread could not be created (the
    // threads already started run on; Stop joins them; with none started, running is cleared).
    bool Start(std::int32_t count);
    // Requests the stop, then joins every thread. Returns true when the object has no threads left
    // (also when it was never started); false when called from one of its own threads.
    bool Stop();

    bool IsRunning() const;
    bool IsStopped() const { return !IsRunning(); }
    const std::string& Name() const { return name_; }

protected:
    virtual void Run() = 0;

private:
    // Shared with the threads, so a Run that ends with the object (delete this) does not make the
    // thread's epilogue write into freed memory.
    struct Flags {
        std::atomic<bool> running{false};
        std::atomic<bool> stopRequested{false};
    };

    std::string name_;
    std::shared_ptr<Flags> flags_;
    std::vector<std::thread> threads_;
};

// Inside `core`: POSIX declares a global function sync(), so a global namespace of that name
// cannot exist.
namespace core::sync {

class thread {
public:
    thread();
    virtual ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Starts `count` threads, each running the worker loop: { Run(); sleep 10 ms } while running.
    // The running flag is set here, before the threads exist, so a Stop right after Start is kept.
    // An object that still has threads is stopped first. Returns false when a thread could not be
    // created (the threads already started run on; Stop joins them).
    bool Start(std::int32_t count);
    // Clears running, then joins every thread: returns after the current Run and pause end.
    // Returns true when no thread is left; false when called from one of the object's own threads
    // (the stop is then only requested).
    bool Stop();

    bool IsRunning() const { return running_->load() != 0; }

protected:
    virtual void Run() = 0;

private:
    std::shared_ptr<std::atomic<std::int32_t>> running_;
    std::vector<std::thread> threads_;
};

}  // namespace core::sync
