#pragma once
// Resolution of one host name from the hosts file, then against an explicit list of DNS servers
// instead of the system's resolver configuration. The web request layer uses it for its custom DNS servers and hands
// the addresses to libcurl (CURLOPT_RESOLVE), because the system's libcurl is built without c-ares.
//
// Thread contract: Resolve may be called from any thread; each call owns its c-ares channel.
#include <atomic>
#include <string>
#include <vector>

struct DnsResult {
    bool ok = false;
    std::vector<std::string> addresses;  // IPv4 dotted or IPv6 text, in the order the server gave them
    std::string error;                   // why it failed ("" when ok)
};

class DnsResolver {
public:
    // Resolves `host` (A and AAAA records) with the servers of `servers`, a comma-separated list
    // of "address" or "address:port" items ("[v6]:port" for IPv6 with a port). The whole call ends
    // after at most `timeoutMs` milliseconds, or soon after `abort` (when given) turns true.
    static DnsResult Resolve(const std::string& host, const std::string& servers, int timeoutMs,
                             const std::atomic<bool>* abort = nullptr);

    // True when `host` is an IPv4 or IPv6 literal (with or without brackets): nothing to resolve.
    static bool IsAddressLiteral(const std::string& host);
};
