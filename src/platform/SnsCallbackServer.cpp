/*
 * Runs a small HTTP listener on its own thread, answers each accepted connection it can still
 * write to, and passes on the two values of the first request that has both. Start opens the
 * listening socket and a wake pipe, then launches Run, which accepts clients and gives them to
 * Serve one at a time. Every wait goes through WaitFor, which watches the pipe beside the socket,
 * so one byte from Stop interrupts it. The mutex in the shared Phase decides whether Stop joins
 * the thread or detaches it once the values callback may be running.
 */
#include "platform/SnsCallbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection is kept after the reply to read what the client still sends (its header
// lines): closing with unread input would reset the connection and could lose the reply.
constexpr std::chrono::milliseconds kDrainLimit{1000};

// Resetting to -1 makes a repeated call harmless; a second close of the same number could hit a
// descriptor opened since.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Escaping goes byte by byte, so "a&b'c" becomes "a&amp;b&#39;c" and a quote in the address cannot
// end the attribute around it.
std::string HtmlAttributeEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// Both outputs are cleared first, so a request that is rejected early leaves them empty. For "GET
// /?user_key=ab&user_otp=12 HTTP/1.1" the target is cut at the space, the query is
// "user_key=ab&user_otp=12", and the loop yields "ab" and "12".
void ParseSnsRequest(std::string_view request, std::string& userKey, std::string& otp)
{
    userKey.clear();
    otp.clear();
    // The explicit length 3 keeps the NUL in the set of terminators; without it the literal would
    // end before that byte.
    std::string_view line = request.substr(0, request.find_first_of(std::string_view("\r\n\0", 3)));
    constexpr std::string_view kGet = "GET ";
    if (!line.starts_with(kGet))
        return;
    line.remove_prefix(kGet.size());
    std::string_view target = line.substr(0, line.find(' '));
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos)
        return;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        // A pair without "=" or with nothing after it is skipped here, before any assignment, so
        // "user_key=ab&user_key=" still gives "ab".
        if (eq == std::string_view::npos || eq + 1 == pair.size())
            continue;
        const std::string_view name = pair.substr(0, eq);
        const std::string_view value = pair.substr(eq + 1);
        if (name == "user_key")
            userKey = value;
        else if (name == "user_otp")
            otp = value;
    }
}

std::string MakeSnsReply(std::string_view closePageUrl)
{
    std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\n\r\n";
    reply += "<html><head><meta http-equiv='Refresh' content='0;url=";
    reply += HtmlAttributeEscape(closePageUrl);
    reply += "'></head><body>Please return to the app.</body></html>\r\n\r\n";
    return reply;
}

SnsCallbackServer::SnsCallbackServer(Settings settings, ListeningCallback onListening, ValuesCallback onValues,
                                     EndCallback onEnd)
    : settings_(std::move(settings)),
      onListening_(std::move(onListening)),
      onValues_(std::move(onValues)),
      onEnd_(std::move(onEnd))
{
}

SnsCallbackServer::~SnsCallbackServer() { Stop(); }

Result SnsCallbackServer::Start()
{
    // A thread that ended by itself stays joinable until Stop, so this also returns Ok without
    // starting another.
    if (thread_.joinable())
        return Result::Ok();
    const std::string where = "127.0.0.1:" + std::to_string(settings_.port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Result::Fail(std::string("Couldn't create a socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(settings_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        // errno is saved because close may overwrite it before the message is built.
        int err = errno;
        ::close(fd);
        return Result::Fail("Couldn't bind " + where + ": " + std::strerror(err));
    }
    // Reads the address back, since with port 0 the kernel picks the number during bind.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        return Result::Fail(std::string("Couldn't create a pipe: ") + std::strerror(err));
    }
    // Members are filled only after every system call that can fail has succeeded, and before the
    // thread starts, because Run reads them without a lock.
    listenFd_ = fd;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    boundPort_ = ntohs(addr.sin_port);
    reply_ = MakeSnsReply(settings_.closePageUrl);
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return Result::Ok();
}

void SnsCallbackServer::Stop()
{
    if (!thread_.joinable())
        return;
    bool letGo = false;
    {
        // The flag is set before the wake byte is written, so a thread that misses the byte still
        // finds it when it takes the mutex before the values callback.
        std::lock_guard lock(phase_->mutex);
        phase_->stopped = true;
        letGo = phase_->inValues;
    }
    char one = 1;
    while (::write(wakeWrite_, &one, 1) < 0 && errno == EINTR) {
    }
    // A thread in the values callback waits for the network, not for us: it is let go.
    if (letGo)
        thread_.detach();
    else
        thread_.join();
    // Descriptors are closed only after the join or detach, when the thread no longer polls them;
    // Run may already have set the listening one to -1.
    CloseFd(listenFd_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
    running_ = false;
}

int SnsCallbackServer::WaitFor(int fd, short events, Clock::time_point until) const
{
    for (;;) {
        // Rounding up turns 0.4 ms left into a 1 ms poll instead of an early time-out. Longer
        // waits are split into polls of at most 60 seconds, which also keeps the value within int.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd fds[2] = {{fd, events, 0}, {wakeRead_, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // The pipe is checked first, so a stop wins over a ready socket. Its byte is never read,
        // so later waits return -1 as well.
        if (fds[1].revents)
            return -1;
        if (fds[0].revents)
            return 1;
    }
}

void SnsCallbackServer::Run()
{
    if (onListening_)
        onListening_();
    const Clock::time_point deadline = Clock::now() + settings_.lifetime;
    std::string userKey, otp;
    bool gotValues = false;
    while (!gotValues) {
        const int ready = WaitFor(listenFd_, POLLIN, deadline);
        if (ready < 0)
            return;  // stopped: no callback any more
        if (ready == 0)
            break;  // lifetime over
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // The client can vanish between poll and accept; these errors only mean waiting again,
            // while others end the listener.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        const Served served = Serve(client, deadline, userKey, otp);
        ::close(client);
        if (served == Served::Stopped)
            return;
        gotValues = served == Served::Values;
    }
    // Releases the port before the values callback, which may take long.
    CloseFd(listenFd_);
    // From here on the thread uses only its own copies: Stop may let it go while the values
    // callback runs, and this object may be gone when it returns.
    const std::shared_ptr<Phase> phase = phase_;
    const ValuesCallback onValues = onValues_;
    const EndCallback onEnd = onEnd_;
    {
        // Stop takes the same mutex, so it either sets stopped first and no callback follows, or
        // sees inValues and detaches. running_ belongs inside the lock, as this object may be
        // destroyed once it is released.
        std::lock_guard lock(phase->mutex);
        if (phase->stopped)
            return;
        phase->inValues = true;
        running_ = false;
    }
    if (gotValues && onValues)
        onValues(userKey, otp);
    // Held while onEnd runs, so a concurrent Stop waits for that call to finish.
    std::lock_guard lock(phase->mutex);
    if (!phase->stopped && onEnd)
        onEnd();
}

SnsCallbackServer::Served SnsCallbackServer::Serve(int client, Clock::time_point deadline, std::string& userKey,
                                                   std::string& otp)
{
    // One deadline covers the whole connection, so a client sending byte by byte cannot extend it.
    const Clock::time_point connectionDeadline = std::min(deadline, Clock::now() + settings_.readTimeout);
    std::string request;
    char chunk[4096];
    // Only the request line matters: read until its end, the size limit, the end of input or the
    // connection's time-out, whichever comes first.
    while (request.size() < kMaxSnsRequestBytes &&
           request.find_first_of(std::string_view("\n\0", 2)) == std::string::npos) {
        const int ready = WaitFor(client, POLLIN, connectionDeadline);
        if (ready < 0)
            return Served::Stopped;
        if (ready == 0)
            break;
        // The client socket itself is blocking, hence MSG_DONTWAIT. The size limit caps the last
        // read: 9215 bytes can arrive as 4096, 4096 and 1023.
        const ssize_t n =
            ::recv(client, chunk, std::min(sizeof chunk, kMaxSnsRequestBytes - request.size()), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        request.append(chunk, static_cast<std::size_t>(n));
    }
    std::string key, password;
    ParseSnsRequest(request, key, password);

    // The reply goes to every connection, whatever it sent.
    std::size_t sent = 0;
    while (sent < reply_.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        const ssize_t n = ::send(client, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && WaitFor(client, POLLOUT, connectionDeadline) > 0)
            continue;
        break;
    }
    ::shutdown(client, SHUT_WR);
    const Clock::time_point drainUntil = std::min(connectionDeadline, Clock::now() + kDrainLimit);
    while (WaitFor(client, POLLIN, drainUntil) > 0) {
        const ssize_t n = ::recv(client, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
    }

    // The caller's strings change only when both values are present, so halves from two
    // connections are never combined.
    if (key.empty() || password.empty())
        return Served::NoValues;
    userKey = std::move(key);
    otp = std::move(password);
    return Served::Values;
}

}  // namespace platform
