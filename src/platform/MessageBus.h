#pragma once
// Registered messages between programs of one user, standing in for a registered window message
// broadcast: one local datagram socket per message text in the runtime folder. A listener binds
// it; a sender writes "<name> <wParam>" to it. Only one listener per message text exists at a
// time; a socket file left by a dead listener is replaced.
#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// Sends "<name> <wParam>" to the listener of `name`. No listener is not an error of the caller:
// the result is false with "nobody listened". `folder` empty: the runtime folder.
Result Broadcast(const std::string& name, std::uint64_t wParam, const std::filesystem::path& folder = {});

// The socket path of `name` in `folder` (runtime folder when empty; empty path when none).
std::filesystem::path MessageSocketPath(const std::string& name, const std::filesystem::path& folder = {});

// Receives one message text on its own thread.
//
// Thread contract: Start/Stop from one owning thread; the callback runs on the listener's thread
// once per received message, in arrival order. Stop (and the destructor) wakes the thread at once
// and returns after it ended; the callback is not called after Stop returned.
class MessageListener {
public:
    using Callback = std::function<void(std::uint64_t wParam)>;

    MessageListener(std::string name, Callback callback, std::filesystem::path folder = {});
    ~MessageListener();
    MessageListener(const MessageListener&) = delete;
    MessageListener& operator=(const MessageListener&) = delete;

    // Binds the socket and starts the thread. Fails when another live listener holds the name.
    Result Start();
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

private:
    void Run();

    std::string name_;
    Callback callback_;
    std::filesystem::path folder_;
    std::filesystem::path socketPath_;
    unsigned long socketInode_ = 0;  // of the file we bound, so Stop removes only our own
    int socket_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace platform
