#pragma once
// What the bootstrapper's engine and application need from their window: the progress bar and the
// window's message queue. The Qt window implements it; tests and headless runs use a queue of
// their own.
#include <cstdint>

// The window's private messages and the two ways it ends.
enum class BootstrapMessage {
    StartLauncher,  // start KeLauncher, then close
    RestartPrompt,  // a new bootstrapper was swapped in: ask for the restart, open the registered program
    StartRecovery,  // the player chose the full file recovery
    AppExit,        // end the program
    Close,          // close the window (the program ends)
};

class IBootstrapWindow {
public:
    virtual ~IBootstrapWindow() = default;
    // Called on the worker thread. Shows the bar and the status text; range 0..count, "0%".
    virtual void BeginProgress(std::int32_t count) = 0;
    // Called on the worker thread. "%d%%" of position / count (0 when count is 0).
    virtual void SetProgressPos(std::int32_t position) = 0;
    // Any thread: queues the message for the UI thread and returns at once.
    virtual void Post(BootstrapMessage message) = 0;
};
