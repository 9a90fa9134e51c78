#pragma once
// The local listener of a social sign-in: the provider's page, opened in the default browser,
// ends by sending the browser to http://127.0.0.1:<port>/?user_key=...&user_otp=...; the listener
// answers every connection with a small page that sends the browser on to the CDN's close page and
// hands the two values to its owner.
//
// Rules that keep it safe and predictable:
// - bound to 127.0.0.1 only; sockets are close-on-exec, so a program started meanwhile (the
//   browser) never holds the port;
// - one connection at a time; each may send for at most `readTimeout`, and only its request line
//   (up to the first line end, at most kMaxRequestBytes) is looked at;
// - it keeps accepting until a request line carries both values or `lifetime` has passed, so a
//   browser's empty pre-connection or a stray request does not end the sign-in;
// - Stop returns at once: it wakes a thread that listens or reads (no accept or receive keeps it)
//   and joins it; a thread already inside the values callback (which does a web request) is not
//   waited for: it runs on, touching nothing of this object, and no callback starts after Stop.
//
// Thread contract: Start/Stop from one owning thread (the sign-in dialog's UI thread). The
// callbacks run on the listener's thread. After Stop returned (or the destructor ran) no callback
// starts; a values callback that was running when Stop came runs to its end, so it must own what
// it uses and drop its result itself once its owner stopped it. The end callback runs under a lock
// Stop also takes: keep it short (a queued call).
#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

// The bytes the listener reads of one connection: the request line must fit (a longer one is cut
// there and parsed as it stands).
inline constexpr std::size_t kMaxSnsRequestBytes = 9215;

// The user key and one-time password of a request. Only the request line of a GET counts: its
// query is split at "&" into name=value pairs and only the exact names "user_key" and "user_otp"
// are taken ("result_code" is known and ignored). A later non-empty value replaces an earlier one;
// an empty value never erases one. Header lines, the method's other forms and the protocol
// version give nothing. Values are taken as sent (no %-decoding).
void ParseSnsRequest(std::string_view request, std::string& userKey, std::string& otp);

// The reply to every connection: "HTTP/1.0 200 OK" CR LF, "Content-Type: text/html" LF, CR LF, a
// one-line HTML page whose refresh meta sends the browser to `closePageUrl` and whose body reads
// "Please return to the app.", then CR LF CR LF. The address is HTML-escaped inside its
// single-quoted attribute.
std::string MakeSnsReply(std::string_view closePageUrl);

class SnsCallbackServer {
public:
    static constexpr std::uint16_t kDefaultPort = 5096;

    struct Settings {
        std::uint16_t port = kDefaultPort;  // 0: any free port (tests)
        std::string closePageUrl;
        std::chrono::milliseconds readTimeout{5000};                   // per connection
        std::chrono::milliseconds lifetime{std::chrono::minutes(10)};  // whole listener
    };
    // Called once the socket listens (the owner opens the sign-in page in the browser then).
    using ListeningCallback = std::function<void()>;
    // Called once with both values (non-empty) after the reply was sent and the sockets closed.
    using ValuesCallback = std::function<void(const std::string& userKey, const std::string& otp)>;
    // Called last on the listener thread when it ends by itself: after the values callback, or
    // without values when the lifetime ran out or the socket failed. Not called after Stop.
    using EndCallback = std::function<void()>;

    SnsCallbackServer(Settings settings, ListeningCallback onListening, ValuesCallback onValues,
                      EndCallback onEnd = {});
    ~SnsCallbackServer();
    SnsCallbackServer(const SnsCallbackServer&) = delete;
    SnsCallbackServer& operator=(const SnsCallbackServer&) = delete;

    // Binds 127.0.0.1:port, listens and starts the thread. On failure (port in use, ...) nothing
    // runs and the error names the step ("Couldn't bind 127.0.0.1:5096: Address already in use").
    Result Start();
    // Wakes the thread, waits for it and closes the sockets. Safe to call more than once.
    void Stop();

    // The port actually bound (useful with port 0); 0 before Start.
    std::uint16_t Port() const { return boundPort_; }
    // True from Start until the thread ended by itself or was stopped.
    bool IsRunning() const { return running_.load(); }

private:
    void Run();
    enum class Served { NoValues, Values, Stopped };
    // Serves one accepted connection: Values when its request line carried both.
    Served Serve(int client, std::chrono::steady_clock::time_point deadline, std::string& userKey, std::string& otp);
    // Waits until `fd` is ready for `events` or the wake pipe fires or `until` passes.
    // 1 ready, 0 timed out, -1 woken (stop) or failed.
    int WaitFor(int fd, short events, std::chrono::steady_clock::time_point until) const;

    Settings settings_;
    ListeningCallback onListening_;
    ValuesCallback onValues_;
    EndCallback onEnd_;
    std::string reply_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t boundPort_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
    // Shared with the thread, which keeps it past Stop while it is inside the values callback.
    struct Phase {
        std::mutex mutex;
        bool stopped = false;
        bool inValues = false;  // the thread left the sockets and this object behind
    };
    std::shared_ptr<Phase> phase_ = std::make_shared<Phase>();
};

}  // namespace platform
