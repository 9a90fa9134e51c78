/*
 * Resolves one name synchronously on top of the asynchronous c-ares interface. Resolve sets up a
 * channel, starts the query and then drives the channel's sockets with poll until OnAddrInfo marks
 * the shared Lookup as done. The Lookup lives on Resolve's stack and the channel holds its
 * address, so the channel is destroyed before the function returns. The deadline and the abort
 * flag are checked between waits.
 */
#include "net/DnsResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

// Filled by OnAddrInfo and read by Resolve without a lock: the callback runs inside the ares calls
// that Resolve makes on its own thread.
struct Lookup {
    bool done = false;
    int status = ARES_ENOTFOUND;
    std::vector<std::string> addresses;
};

// May run before ares_getaddrinfo returns, for instance when the hosts file has the answer. The
// callback owns `result` and has to free it.
void OnAddrInfo(void* arg, int status, int /*timeouts*/, struct ares_addrinfo* result)
{
    auto* lookup = static_cast<Lookup*>(arg);
    lookup->done = true;
    lookup->status = status;
    if (status == ARES_SUCCESS && result) {
        for (auto* node = result->nodes; node; node = node->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            if (node->ai_family == AF_INET) {
                auto* sa = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
                inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
            } else if (node->ai_family == AF_INET6) {
                auto* sa = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
                inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
            } else {
                continue;
            }
            std::string address = text;
            // An address that occurs in several nodes is kept once, at its first position in the
            // result list.
            if (std::find(lookup->addresses.begin(), lookup->addresses.end(), address) == lookup->addresses.end())
                lookup->addresses.push_back(address);
        }
    }
    if (result)
        ares_freeaddrinfo(result);
}

bool LibraryReady()
{
    static std::once_flag once;
    static bool ready = false;
    // Threads that race for the first lookup wait here until the initialisation has ended. A
    // failure is remembered, so later lookups fail too instead of trying again.
    std::call_once(once, [] { ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; });
    return ready;
}

}  // namespace

bool DnsResolver::IsAddressLiteral(const std::string& host)
{
    std::string h = host;
    // "[::1]" becomes "::1", the form inet_pton accepts.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

DnsResult DnsResolver::Resolve(const std::string& host, const std::string& servers, int timeoutMs,
                               const std::atomic<bool>* abort)
{
    DnsResult out;
    if (!LibraryReady()) {
        out.error = "c-ares initialisation failed";
        return out;
    }
    if (timeoutMs < 1)
        timeoutMs = 1;

    ares_options options{};
    // A limit of 300 ms gives tries of 300 ms, one of 5000 ms gives tries of 1000 ms, so one
    // silent server does not use up a long limit.
    options.timeout = std::min(timeoutMs, 1000);  // per try, ms (ARES_OPT_TIMEOUTMS)
    options.tries = 2;
    // The name is looked up as given, without the system's search domains appended.
    options.flags = ARES_FLAG_NOSEARCH;
    char lookups[] = "fb";  // the hosts file first, then the listed servers
    options.lookups = lookups;
    ares_channel channel = nullptr;
    int status =
        ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_LOOKUPS);
    if (status != ARES_SUCCESS) {
        out.error = ares_strerror(status);
        return out;
    }
    // Replaces the servers that the channel took from the system configuration.
    status = ares_set_servers_ports_csv(channel, servers.c_str());
    if (status != ARES_SUCCESS) {
        out.error = std::string("bad DNS server list: ") + ares_strerror(status);
        ares_destroy(channel);
        return out;
    }

    Lookup lookup;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, OnAddrInfo, &lookup);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Skipped when the callback has already run during ares_getaddrinfo.
    while (!lookup.done) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (abort && abort->load())) {
            ares_cancel(channel);  // calls OnAddrInfo with ARES_ECANCELLED
            if (!lookup.done) {
                lookup.done = true;
                lookup.status = ARES_ETIMEOUT;
            }
            break;
        }
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        // The mask has a read and a write bit for each slot of `socks`. A slot with neither bit
        // holds no socket to wait for and is left out of `fds`.
        const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        int count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            if (events)
                fds[count++] = pollfd{socks[i], events, 0};
        }
        // Wake at least every 100 ms to see the abort flag and the deadline.
        timeval cap{0, 100000};
        timeval tv{};
        // Gives the sooner of the cap and c-ares's next time-out, which the time left then bounds:
        // with a 100 ms cap and 30 ms left, the wait is 30 ms. The minimum of 1 ms keeps a wait
        // rounded down to 0 from spinning.
        const timeval* wait = ares_timeout(channel, &cap, &tv);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        int waitMs = static_cast<int>(std::min<long long>(wait->tv_sec * 1000LL + wait->tv_usec / 1000, left));
        const int ready = poll(fds, count, std::max(waitMs, 1));
        if (ready <= 0) {
            // Even with no socket ready, c-ares has to be called so that it can resend or give up
            // tries whose time has run out.
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            // Errors and hang-ups count as readable, so that c-ares reads the socket and notices
            // the failure itself.
            const ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
            const ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
            if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD)
                ares_process_fd(channel, r, w);
        }
    }
    ares_destroy(channel);

    if (lookup.status == ARES_SUCCESS && !lookup.addresses.empty()) {
        out.ok = true;
        out.addresses = std::move(lookup.addresses);
    } else {
        out.error = lookup.status == ARES_ECANCELLED ? "DNS lookup timed out" : ares_strerror(lookup.status);
        // Replaces the success text that ares_strerror has just given for a reply without a usable
        // address.
        if (lookup.status == ARES_SUCCESS)
            out.error = "no address";
    }
    return out;
}
