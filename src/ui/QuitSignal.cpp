/*
 * Carries SIGTERM and SIGINT from a signal handler into the Qt event loop through a pipe. The
 * handler writes to one end, and the notifier of a QuitSignal object watches the other. Install
 * has to run before such an object is built, since the constructor looks at the pipe only once.
 */
#include "ui/QuitSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
// Set in the handler, read by any thread: lock-free, so async-signal-safe.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnQuitSignal(int)
{
    // Set before the write, so code woken by the byte already finds Requested() true.
    g_requested.store(true);
    const char byte = 1;
    // A full pipe already holds a request; the byte may be dropped.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
}

}  // namespace

void QuitSignal::Install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
        struct sigaction sa = {};
        sa.sa_handler = OnQuitSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    });
}

bool QuitSignal::Requested() { return g_requested.load(); }

QuitSignal::QuitSignal(QObject* parent) : QObject(parent)
{
    if (g_pipe[0] < 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Drains the pipe, whose non-blocking read fails when it is empty instead of hanging the
        // UI thread. Three waiting bytes give one requested().
        while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        emit requested();
    });
}

QuitSignal::~QuitSignal() = default;
