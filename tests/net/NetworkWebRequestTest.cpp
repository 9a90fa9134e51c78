// The request primitives of NetworkWeb against a real loopback server: reply parsing, the retry
// without custom DNS and its reports, the watch POST, the certificate rule, redirects, time-outs,
// the abort flag and resolution through the custom DNS servers (a UDP responder on 127.0.0.1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/LauncherConst.h"
#include "net/DnsResolver.h"
#include "net/NetworkWeb.h"
#include "support/NetFixture.h"

namespace {

using Fault = LoopbackService::FaultKind;
using namespace std::chrono_literals;

// A socket of `type` bound to an ephemeral port of 127.0.0.1; `port` receives the port.
int BindLoopback(int type, int& port)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A DNS server on 127.0.0.1 (UDP) that answers every A question with 127.0.0.1 and every other
// question with an empty answer; it records the names asked.
class LoopbackDns {
public:
    LoopbackDns()
    {
        fd_ = BindLoopback(SOCK_DGRAM, port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackDns()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> Names()
    {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            const ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n < 17)
                continue;
            size_t pos = 12;
            std::string name;
            while (pos < static_cast<size_t>(n) && q[pos] != 0) {
                if (!name.empty())
                    name += '.';
                name.append(reinterpret_cast<char*>(q + pos + 1), q[pos]);
                pos += q[pos] + 1;
            }
            const size_t qend = pos + 5;  // zero label, type, class
            if (qend > static_cast<size_t>(n))
                continue;
            const int type = (q[pos + 1] << 8) | q[pos + 2];
            {
                std::lock_guard lock(mutex_);
                names_.push_back(name);
            }
            std::string r(reinterpret_cast<char*>(q), qend);
            r[2] = static_cast<char>(0x81);  // response, recursion desired
            r[3] = static_cast<char>(0x80);  // recursion available, no error
            r[6] = 0;
            r[7] = type == 1 ? 1 : 0;  // answer count
            r[8] = r[9] = r[10] = r[11] = 0;
            if (type == 1) {
                const unsigned char answer[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
                r.append(reinterpret_cast<const char*>(answer), sizeof answer);
            }
            sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort()
{
    int port = 0;
    close(BindLoopback(SOCK_STREAM, port));
    return port;
}

class NetworkWebRequest : public NetFixture {};

TEST_F(NetworkWebRequest, CallCurlPostsTheBodyAndParsesTheReply)
{
    struct Case {
        const char* reply;
        int status;
        bool parsed;
        bool isNull;
    };
    const Case cases[] = {
        {"{\"a\":1}", 200, true, false},
        {"[1,2]", 200, true, false},            // parses; the wrappers reject non-objects
        {"", 200, false, true},                 // empty reply
        {"{\"a\":1,\"b\":", 200, false, true},  // cut off: null even though a member was read
        {"not json", 200, false, true},
        {"{\"error\":\"x\"}", 500, true, false},  // an error status is no transfer failure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        svc.Json("POST", "/v1/x", c.status, c.reply);
        bool parsed = !c.parsed;
        const Json::Value v = NetworkWeb::CallCurl(svc.Url("/v1/x"), "a=1&b=2", parsed);
        EXPECT_EQ(parsed, c.parsed);
        EXPECT_EQ(v.isNull(), c.isNull);
    }
    const auto requests = svc.Requests("/v1/x");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "a=1&b=2");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML,like Gecko) "
              "Chrome/103.0.5060.134 Safari/537.36 Chrome");
    EXPECT_TRUE(DrainQueue().empty()) << "a reply, whatever it holds, is never reported";
}

TEST_F(NetworkWebRequest, BothAttemptsFailingQueueTwoReportsRetryFirst)
{
    LauncherContext::GetInstance().SetUserId("player1");
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/v1/kelauncher/login_check";
    bool parsed = true;
    EXPECT_TRUE(NetworkWeb::CallCurl(url, "user_id=player1&hash_password=abc", parsed).isNull());
    EXPECT_FALSE(parsed);

    const auto queued = DrainQueue();
    ASSERT_EQ(queued.size(), 2u);
    const std::string send = svc.Url("/cgi-bin/webhook/send?key=") + kTestWebhookKey;
    for (const auto& r : queued)
        EXPECT_EQ(r.url, send);
    const std::string retry = WebhookContent(queued[0].body);
    const std::string outer = WebhookContent(queued[1].body);
    EXPECT_EQ(retry.rfind("Api Error  / 7 / ", 0), 0u) << retry;
    EXPECT_EQ(retry.find("NoDNS"), std::string::npos) << retry;
    EXPECT_EQ(outer.rfind("Api Error  / 7 / NoDNS : ", 0), 0u) << outer;
    for (const std::string& text : {retry, outer}) {
        EXPECT_NE(text.find(" / " + url + " / OS  : "), std::string::npos) << text;
        EXPECT_NE(text.find(" / ID : player1 "), std::string::npos) << text;  // the envelope adds a blank
        EXPECT_EQ(text.find("hash_password"), std::string::npos) << "bodies never reach a report";
    }
}

TEST_F(NetworkWebRequest, FailedFirstAttemptWithWorkingRetryIsNotReported)
{
    // The first attempt cannot use the custom DNS servers (the list does not parse); the retry
    // uses the system's resolver, which knows localhost.
    dir.Write("DNS.txt", "not a server list\n");
    svc.Json("POST", "/v1/y", 200, "{\"ok\":true}");
    const std::string url = "http://localhost:" + std::to_string(svc.Port()) + "/v1/y";
    bool parsed = false;
    const Json::Value v = NetworkWeb::CallCurl(url, "x=1", parsed);
    EXPECT_TRUE(parsed);
    EXPECT_TRUE(v["ok"].asBool());
    EXPECT_TRUE(DrainQueue().empty());
    const auto requests = svc.Requests("/v1/y");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("User-Agent")) << "the retry sends no user agent";
}

TEST_F(NetworkWebRequest, WatchCallReportsOnlyTaggedFailures)
{
    svc.AddWatchRoutes();
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(svc.Url("/api/v1/launcher/start"), "{\"a\":\"b\"}", "dump"), 0);
    ASSERT_EQ(svc.Requests("/api/v1/launcher/start").size(), 1u);
    EXPECT_EQ(svc.Requests("/api/v1/launcher/start")[0].body, "{\"a\":\"b\"}");
    EXPECT_TRUE(DrainQueue().empty());

    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(dead + "/w", "{}", ""), 7);
    EXPECT_TRUE(DrainQueue().empty()) << "untagged failures are only logged";

    EXPECT_EQ(NetworkWeb::Watch_CallCurl(dead + "/cgi-bin/webhook/send?key=SECRETKEY", "{}", "dump"), 7);
    const auto queued = DrainQueue();
    ASSERT_EQ(queued.size(), 1u);
    const std::string text = WebhookContent(queued[0].body);
    EXPECT_EQ(text.rfind("ApiWatch Error  / 7 / ", 0), 0u) << text;
    EXPECT_NE(text.find(" / " + dead + "/cgi-bin/webhook/send?key=*** / dump / OS  : "), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRETKEY"), std::string::npos);
}

// The post primitive judges the transfer, not the answer: an HTTP error status is a completed
// transfer, so a tagged call answered with it is not reported as an "ApiWatch Error".
TEST_F(NetworkWebRequest, WatchCallJudgesTheTransferNotTheStatus)
{
    for (const int status : {200, 204, 404, 500, 503}) {
        SCOPED_TRACE(status);
        svc.Json("POST", "/w", status, "{\"errcode\":1}");
        EXPECT_EQ(NetworkWeb::Watch_CallCurl(svc.Url("/w"), "{}", "dump"), 0);
        EXPECT_TRUE(DrainQueue().empty());
    }
}

TEST_F(NetworkWebRequest, MakeApiUrlJoinsTheConfiguredBaseWithOneSlash)
{
    struct Case {
        const char* base;  // "api" of the server configuration, in the section of the mode
        const char* path;
        bool stage;
        const char* expected;
    };
    const Case cases[] = {
        {"https://api.example", "v1/kelauncher/login_check", false, "https://api.example/v1/kelauncher/login_check"},
        {"https://api.example/", "member/checkOTP", false, "https://api.example/member/checkOTP"},
        {"https://stage.example/api/", "member/checkOTP", true, "https://stage.example/api/member/checkOTP"},
    };
    PointDeploymentAt(svc, "\"api_url\":\"https://built-in.example\"");  // only /ipinfo uses it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        if (c.stage)
            dir.Write("_stagemode.txt", "");
        else
            std::filesystem::remove(dir / "_stagemode.txt");
        LoadApiBase(c.stage ? "https://live.example/" : c.base, c.stage ? c.base : "https://stage.example/");
        EXPECT_EQ(NetworkWeb::MakeApiUrl(c.path), c.expected);
    }
}

TEST_F(NetworkWebRequest, DnsServersComeFromTheMarkerFileOrTheDeployment)
{
    const std::string builtIn = "1.1.1.1,1.0.0.1,8.8.8.8,9.9.9.9,180.76.76.76";
    PointDeploymentAt(svc, "\"dns_servers\":\"" + builtIn + "\"");
    std::filesystem::remove(dir / "DNS.txt");
    EXPECT_EQ(NetworkWeb::GetDnsServers(), builtIn);
    dir.Write("DNS.txt", "10.0.0.53,10.0.0.54\r\nignored\n");
    EXPECT_EQ(NetworkWeb::GetDnsServers(), "10.0.0.53,10.0.0.54");
    dir.Write("DNS.txt", "\nignored\n");
    EXPECT_EQ(NetworkWeb::GetDnsServers(), builtIn) << "an empty first line means the built-in list";
}

TEST_F(NetworkWebRequest, WriteCallbackStopsAtNulButTakesTheWholeChunkUpToTheLimit)
{
    std::string reply = "x";
    NetworkWeb::ReplySink sink{&reply, 9};
    char chunk[] = {'a', 'b', '\0', 'c', 'd'};
    EXPECT_EQ(NetworkWeb::CurlWriteCallback(chunk, 1, sizeof chunk, &sink), sizeof chunk);
    EXPECT_EQ(reply, "xab");
    EXPECT_FALSE(sink.tooLarge);
    // The bytes after the NUL count: the second chunk would make 10 bytes of 9.
    EXPECT_EQ(NetworkWeb::CurlWriteCallback(chunk, 1, sizeof chunk, &sink), 0u);
    EXPECT_TRUE(sink.tooLarge);
    EXPECT_EQ(reply, "xab");

    NetworkWeb::ReplySink dropped{nullptr, 5};
    EXPECT_EQ(NetworkWeb::CurlWriteCallback(chunk, 1, sizeof chunk, &dropped), sizeof chunk);
    EXPECT_EQ(NetworkWeb::CurlWriteCallback(chunk, 1, 1, &dropped), 0u) << "a dropped reply has the limit too";
}

// A reply that runs past the cap (here three times the cap, then it ends, so the old behaviour ends
// too) fails the request the way a failed transfer does, with its reports; nothing is kept of it.
TEST_F(NetworkWebRequest, RepliesPastTheCapFailLikeAFailedTransfer)
{
    LoopbackService::FaultOptions endless;
    endless.sendBytes = 3 * NetworkWeb::kReplyLimit;
    for (const char* path : {"/v1/endless", "/w/endless", "/cgi-bin/webhook/upload_media"})
        svc.Fault(path, Fault::Endless, endless);
    const std::string tooLarge = NetworkWeb::ReplyTooLargeText(NetworkWeb::kReplyLimit);

    bool parsed = true;
    EXPECT_TRUE(NetworkWeb::CallCurl(svc.Url("/v1/endless"), "a=1", parsed).isNull());
    EXPECT_FALSE(parsed);
    auto queued = DrainQueue();
    ASSERT_EQ(queued.size(), 2u) << "the retry's report and the call's";
    EXPECT_EQ(WebhookContent(queued[0].body).rfind("Api Error  / 23 / " + tooLarge + " / ", 0), 0u)
        << WebhookContent(queued[0].body);
    EXPECT_EQ(WebhookContent(queued[1].body).rfind("Api Error  / 23 / NoDNS : " + tooLarge + " / ", 0), 0u)
        << WebhookContent(queued[1].body);
    EXPECT_EQ(svc.Requests("/v1/endless").size(), 2u);

    // The watch post discards its reply, and still ends at the cap.
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(svc.Url("/w/endless"), "{}", ""), 23);
    EXPECT_TRUE(DrainQueue().empty());
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(svc.Url("/w/endless"), "{}", "dump"), 23);
    queued = DrainQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(WebhookContent(queued[0].body).rfind("ApiWatch Error  / 23 / " + tooLarge + " / ", 0), 0u)
        << WebhookContent(queued[0].body);

    const auto file = dir.Write("dmp/record.txt", "crash record");
    EXPECT_FALSE(NetworkWeb::UploadWebhookFile(svc.Url("/cgi-bin/webhook/upload_media"), file.string(), "dump"));
    EXPECT_TRUE(svc.Requests("/cgi-bin/webhook/send").empty()) << "no file message without a whole upload answer";
}

TEST_F(NetworkWebRequest, TlsVerifiesAgainstTheConfiguredBundleAndNeverSkipsIt)
{
    // A loaded machine may take seconds for a handshake: the fixture's short time-outs would turn
    // the verification failure expected below into a time-out. These only bound a hang.
    NetworkWeb::RequestTimeouts t = NetworkWeb::GetRequestTimeouts();
    t.connectMs = 60000;
    t.lowSpeedSeconds = 60;
    t.totalMs = 120000;
    NetworkWeb::SetRequestTimeouts(t);
    auto tls = LoopbackService::Tls();
    ASSERT_TRUE(tls);
    tls->Json("POST", "/v1/t", 200, "{\"tls\":1}");
    bool parsed = false;
    NetworkWeb::SetCaBundle(LoopbackService::TestCaFile());
    EXPECT_EQ(NetworkWeb::CallCurl(tls->Url("/v1/t"), "", parsed)["tls"].asInt(), 1);

    // The scheme test ignores case: an upper-case address is verified the same way.
    std::string upper = tls->Url("/v1/t");
    upper.replace(0, 5, "HTTPS");
    EXPECT_EQ(NetworkWeb::CallCurl(upper, "", parsed)["tls"].asInt(), 1);

    NetworkWeb::SetCaBundle("");  // the system bundle does not know the test CA
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(tls->Url("/v1/t"), "{}", ""), 60);

    // "cacert.pem" beside the program is the default bundle; the test binary's folder is that folder.
    EXPECT_TRUE(NetworkWeb::CaBundlePath().empty() ||
                std::filesystem::path(NetworkWeb::CaBundlePath()).filename() == "cacert.pem");
}

TEST_F(NetworkWebRequest, RedirectsKeepThePostAndNeverLeaveHttps)
{
    svc.Json("POST", "/v1/target", 200, "{\"moved\":true}");
    svc.Fault("/v1/old", Fault::Redirect, RedirectTo(svc.Url("/v1/target")));
    bool parsed = false;
    EXPECT_TRUE(NetworkWeb::CallCurl(svc.Url("/v1/old"), "k=v", parsed)["moved"].asBool());
    const auto moved = svc.Requests("/v1/target");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].method, "POST");
    EXPECT_EQ(moved[0].body, "k=v");

    auto tls = LoopbackService::Tls();
    ASSERT_TRUE(tls);
    NetworkWeb::SetCaBundle(LoopbackService::TestCaFile());
    tls->Fault("/v1/down", Fault::Redirect, RedirectTo(svc.Url("/v1/target")));
    EXPECT_NE(NetworkWeb::Watch_CallCurl(tls->Url("/v1/down"), "{}", ""), 0);
    EXPECT_EQ(svc.Requests("/v1/target").size(), 1u) << "https must not be followed to http";
    NetworkWeb::SetCaBundle("");
}

TEST_F(NetworkWebRequest, AStalledServerTimesOutAndAbortEndsTheWaitAtOnce)
{
    svc.Fault("/v1/stall", Fault::StallBeforeHeaders, StallFor(60s));
    NetworkWeb::RequestTimeouts t = NetworkWeb::GetRequestTimeouts();
    t.totalMs = 1000;
    NetworkWeb::SetRequestTimeouts(t);
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(svc.Url("/v1/stall"), "{}", ""), 28);

    t.totalMs = 60000;
    t.lowSpeedSeconds = 60;
    NetworkWeb::SetRequestTimeouts(t);
    // The abort comes while the second request waits on the stalled server.
    std::thread stopper([this] {
        EXPECT_TRUE(svc.WaitForRequests("/v1/stall", 2));
        NetworkWeb::AbortRequests();
    });
    const auto start = std::chrono::steady_clock::now();
    bool parsed = true;
    EXPECT_TRUE(NetworkWeb::CallCurl(svc.Url("/v1/stall"), "", parsed).isNull());
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(DrainQueue().empty()) << "an aborted request is neither retried nor reported";
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(svc.Url("/api/v1/launcher/start"), "{}", ""), 42)
        << "new requests fail until resumed";
}

// A thread's cancel flag ends that thread's request on a stalled server, without a retry or a
// report, and touches no other thread's requests.
TEST_F(NetworkWebRequest, AThreadsCancelFlagEndsOnlyItsOwnRequest)
{
    svc.Fault("/v1/stall", Fault::StallBeforeHeaders, StallFor(60s));
    NetworkWeb::RequestTimeouts t = NetworkWeb::GetRequestTimeouts();
    t.totalMs = 60000;
    t.lowSpeedSeconds = 60;
    NetworkWeb::SetRequestTimeouts(t);
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        EXPECT_TRUE(svc.WaitForRequests("/v1/stall", 1));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    {
        NetworkWeb::ThreadCancel scope(cancel);
        bool parsed = true;
        EXPECT_TRUE(NetworkWeb::CallCurl(svc.Url("/v1/stall"), "", parsed).isNull());
        EXPECT_TRUE(NetworkWeb::RequestsAborted());
    }
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(svc.Requests("/v1/stall").size(), 1u) << "a cancelled request is not retried";
    EXPECT_TRUE(DrainQueue().empty()) << "a cancelled request is not reported";
    EXPECT_FALSE(NetworkWeb::RequestsAborted());
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(svc.Url("/api/v1/launcher/start"), "{}", ""), 0)
        << "requests outside the scope go on";
}

TEST_F(NetworkWebRequest, HostNamesResolveThroughTheCustomDnsServers)
{
    LoopbackDns dns;
    dir.Write("DNS.txt", dns.Server() + "\n");
    const std::string url = "http://kesu-watch.test:" + std::to_string(svc.Port()) + "/api/v1/launcher/heartbeat";
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(url, "{}", ""), 0);
    EXPECT_EQ(svc.Requests("/api/v1/launcher/heartbeat").size(), 1u);
    const auto names = dns.Names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "kesu-watch.test");

    // With "NoDNS.txt" the custom servers are not asked at all: the system's resolver finds
    // localhost in its hosts file.
    const std::string local = "http://localhost:" + std::to_string(svc.Port()) + "/api/v1/launcher/heartbeat";
    const size_t asked = dns.Names().size();
    dir.Write("NoDNS.txt", "");
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(local, "{}", ""), 0);
    EXPECT_EQ(dns.Names().size(), asked);
    std::filesystem::remove(dir / "NoDNS.txt");
    EXPECT_EQ(NetworkWeb::Watch_CallCurl(local, "{}", ""), 0);
    EXPECT_EQ(dns.Names().size(), asked) << "names of the hosts file never reach the servers";
}

TEST(DnsResolver, AnswersTimeOutsAndLiterals)
{
    LoopbackDns dns;
    const DnsResult ok = DnsResolver::Resolve("game.kesu.test", dns.Server(), 2000);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.addresses, std::vector<std::string>{"127.0.0.1"});

    const auto start = std::chrono::steady_clock::now();
    const DnsResult dead = DnsResolver::Resolve("game.kesu.test", "127.0.0.1:" + std::to_string(ClosedPort()), 500);
    EXPECT_FALSE(dead.ok);
    EXPECT_FALSE(dead.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    EXPECT_FALSE(DnsResolver::Resolve("x.test", "not an address", 500).ok);
    for (const char* literal : {"127.0.0.1", "::1", "[::1]"})
        EXPECT_TRUE(DnsResolver::IsAddressLiteral(literal)) << literal;
    EXPECT_FALSE(DnsResolver::IsAddressLiteral("localhost"));
}

}  // namespace
