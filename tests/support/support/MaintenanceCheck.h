#pragma once
// The web API's maintenance check as tests script it on the loopback service: its path, the usual
// answers, and a reply the service holds until the test opens a gate.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "LoopbackService.h"

inline constexpr const char* kMaintenancePath = "/v1/kelauncher/check_maintenance";
inline constexpr const char* kPlayable = "{\"result_code\":1,\"play\":true,\"isMT\":false}";
inline constexpr const char* kNotPlayable = "{\"result_code\":1,\"play\":false,\"isMT\":false}";
inline constexpr const char* kUnderMaintenance = "{\"result_code\":1,\"play\":true,\"isMT\":true}";

// Held replies wait for Open; bounded (30 s), so a test that fails before Open keeps no server thread.
class ReplyGate {
public:
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The maintenance check answers `reply` (200, JSON) only once `gate` opens.
inline void HoldMaintenanceCheck(LoopbackService& service, const std::string& reply, std::shared_ptr<ReplyGate> gate)
{
    service.Handle("POST", kMaintenancePath, [gate, reply](const LoopbackService::Request&) {
        gate->Wait();
        return LoopbackService::Reply{200, reply, "application/json", {}};
    });
}

// Requests for `path` are answered `body` (200) at once for the first `answered` of them; the later
// ones wait for `gate` first, and `replied` counts those that were answered.
inline void AnswerThenHold(LoopbackService& service, const std::string& method, const std::string& path,
                           const std::string& body, int answered, std::shared_ptr<ReplyGate> gate,
                           std::shared_ptr<std::atomic<int>> replied)
{
    auto seen = std::make_shared<std::atomic<int>>(0);
    const std::string type = method == "POST" ? "application/json" : "text/plain";
    service.Handle(method, path, [=](const LoopbackService::Request&) {
        if (seen->fetch_add(1) >= answered) {
            gate->Wait();
            ++*replied;
        }
        return LoopbackService::Reply{200, body, type, {}};
    });
}
