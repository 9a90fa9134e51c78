#include "core/Thread.h"

#include <chrono>
#include <system_error>

namespace {

// The flags of the object whose thread this is (null on other threads). Stop compares it instead
// of scanning the thread list, which Start may still be filling while a first Run calls Stop.
thread_local const void* t_ownFlags = nullptr;

// Joins every thread but the calling one; that one is detached, so destroying the object from
// its own Run (after which that thread touches only the shared flags) does not abort.
void JoinOrDetachAll(std::vector<std::thread>& threads)
{
    const auto self = std::this_thread::get_id();
    for (auto& t : threads) {
        if (!t.joinable())
            continue;
        if (t.get_id() == self)
            t.detach();
        else
            t.join();
    }
    threads.clear();
}

}  // namespace

cThread::cThread(std::string name) : name_(std::move(name)), flags_(std::make_shared<Flags>()) {}

cThread::~cThread()
{
    flags_->stopRequested = true;
    flags_->running = false;
    JoinOrDetachAll(threads_);
}

bool cThread::Start(std::int32_t count)
{
    Stop();
    flags_->stopRequested = false;
    flags_->running = count > 0;
    bool ok = true;
    for (std::int32_t i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this, flags = flags_] {
                t_ownFlags = flags.get();
                flags->running = true;
                if (!flags->stopRequested)
                    Run();
                flags->running = false;
            });
        } catch (const std::system_error&) {
            ok = false;
            break;
        }
    }
    if (threads_.empty())
        flags_->running = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    return ok;
}

bool cThread::Stop()
{
    if (t_ownFlags == flags_.get()) {
        flags_->stopRequested = true;
        flags_->running = false;
        return false;
    }
    if (threads_.empty())
        return true;
    flags_->stopRequested = true;
    flags_->running = false;
    JoinOrDetachAll(threads_);
    return true;
}

bool cThread::IsRunning() const { return flags_->running && !flags_->stopRequested; }

namespace core::sync {

thread::thread() : running_(std::make_shared<std::atomic<std::int32_t>>(0)) {}

thread::~thread()
{
    *running_ = 0;
    JoinOrDetachAll(threads_);
}

bool thread::Start(std::int32_t count)
{
    Stop();
    *running_ = 1;
    bool ok = true;
    for (std::int32_t i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this, running = running_] {
                t_ownFlags = running.get();
                do {
                    Run();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } while (running->load() == 1);
            });
        } catch (const std::system_error&) {
            ok = false;
            break;
        }
    }
    return ok;
}

bool thread::Stop()
{
    *running_ = 0;
    if (t_ownFlags == running_.get())
        return false;
    JoinOrDetachAll(threads_);
    return true;
}

}  // namespace core::sync
