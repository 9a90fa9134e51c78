#pragma once
// DialogWorkers: the threads windows start for work that can wait on the network or on a message
// box (sign-in checks, the restore, the start and status checks). The rule they serve: the UI
// thread never waits for such a worker, because the worker may itself wait for the UI thread (a
// box, a queued call) or for a service that does not answer. So nobody joins them. A window that
// goes away (closed, Escape, a quit) calls Cancel: the worker's web request or download ends
// within about a second (NetworkWeb::ThreadCancel), the worker ends on its own, and whatever it
// reports afterwards is dropped by the window's own guard. A worker must therefore own, or share,
// everything it uses; it never points into its window.
//
// At the application's end, AbandonAll cancels every worker still running and waits a bounded
// time for them, so none is left inside the libraries while the process's statics go away. The
// teardown calls it after the message-box service has begun its shutdown (which answers a box a
// worker waits on) and after the last window has gone.
//
// Thread contract: Start, Cancel, Running and AbandonAll from any thread; `work` runs on the new
// thread with the worker's cancel flag (poll it between steps).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace DialogWorkers {

using Flag = std::shared_ptr<std::atomic<bool>>;

// Runs `work(cancel)` on a new thread that nobody joins; the returned flag is its cancel flag
// (null when the thread could not be created: then nothing runs).
Flag Start(std::function<void(const std::atomic<bool>& cancel)> work);
// Sets the flag: the worker's transfer in flight ends and later ones fail. Null does nothing.
void Cancel(const Flag& flag);
// Workers started and not yet returned.
std::size_t Running();
// Cancels every running worker and waits up to `bound` for them to return; true when none is left.
bool AbandonAll(std::chrono::milliseconds bound);

}  // namespace DialogWorkers
