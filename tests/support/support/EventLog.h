#pragma once
// EventLog: what a fake saw, in order, written from any thread (workers, the UI thread) and taken
// by the test as a whole.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class EventLog {
public:
    void Add(const std::string& event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // Every event so far, leaving the log empty.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    // Every event so far; the log keeps them.
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};
