// The loopback service's own behaviour that other suites rely on: routing, recording, Range,
// built-in routes, TLS with the test CA and a stop that does not hang on a stalled reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <httplib.h>

#include "LoopbackService.h"
#include "support/TempDir.h"

// Designated initializers leave the other members at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Fault = LoopbackService::FaultKind;

// Each test sets up routes or faults on a service listening on a loopback port, sends real
// requests to it with an HTTP client or a plain socket, and then checks the replies and, in
// places, the service's own record of what arrived. Routes are registered before the requests that
// need them. This first test walks through fixed replies and built-in routes, then reads the
// recorded requests back, so its later counts depend on the calls made above them.
TEST(LoopbackService, RoutesRecordsAndBuiltIns)
{
    LoopbackService svc;
    ASSERT_TRUE(svc.Ok());
    EXPECT_EQ(svc.BaseUrl(), "http://127.0.0.1:" + std::to_string(svc.Port()));
    svc.Json("POST", "/api/x", 201, "{\"a\":1}");
    svc.AddWebhookRoutes("m-7");
    svc.AddIpInfo();

    httplib::Client cli("127.0.0.1", svc.Port());
    auto r = cli.Post("/api/x?k=v%20w&k2=2", httplib::Headers{{"X-Test", "yes"}}, "body!", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "{\"a\":1}");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");

    httplib::MultipartFormDataItems items = {{"media", "dump-bytes", "crash.dmp", "application/octet-stream"}};
    auto up = cli.Post("/cgi-bin/webhook/upload_media?key=K&type=file", items);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->body, "{\"errcode\":0,\"errmsg\":\"ok\",\"media_id\":\"m-7\"}");
    auto send = cli.Post("/cgi-bin/webhook/send?key=K", "{}", "application/json");
    ASSERT_TRUE(send);
    EXPECT_EQ(send->body, "{\"errcode\":0,\"errmsg\":\"ok\"}");
    auto ip = cli.Get("/ipinfo");
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->body, "127.0.0.1");
    auto missing = cli.Get("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    const auto posts = svc.Requests("/api/x");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    // The query is recorded as sent, while Param decodes the value: "v%20w" stays in the query and
    // reads back as "v w".
    EXPECT_EQ(posts[0].query, "k=v%20w&k2=2");
    EXPECT_EQ(posts[0].Param("k"), "v w");
    // The header went out as "X-Test", so this lookup also shows that case is ignored.
    EXPECT_EQ(posts[0].Header("x-test"), "yes");
    EXPECT_EQ(posts[0].body, "body!");
    const auto uploads = svc.Requests("/cgi-bin/webhook/upload_media");
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].name, "media");
    EXPECT_EQ(uploads[0].parts[0].filename, "crash.dmp");
    EXPECT_EQ(uploads[0].parts[0].content, "dump-bytes");
    // Five calls were made: the API post, the upload, the send, the IP query and the unrouted
    // path. The 404 is therefore recorded like the others.
    EXPECT_EQ(svc.Requests().size(), 5u);
    EXPECT_TRUE(svc.WaitForRequests("/ipinfo", 1, std::chrono::milliseconds(10)));
    // Only one such request was made, so asking for two runs into the 10 ms limit and returns
    // false.
    EXPECT_FALSE(svc.WaitForRequests("/ipinfo", 2, std::chrono::milliseconds(10)));
}

TEST(LoopbackService, RangeRulesOfFilesAndFolders)
{
    TempDir dir;
    dir.Write("sub/with space.bin", "0123456789");
    LoopbackService svc;
    svc.File("/mem.bin", "0123456789");
    svc.ServeDir(dir.path(), "/cdn");

    // An empty range sends no Range header, and a null body is not compared. The content is 10
    // bytes with offsets 0 to 9: "bytes=-3" means the last three, so 10 - 3 = 7 gives "bytes
    // 7-9/10", while "bytes=10-" starts one past the end and gets 416 with just the total size.
    struct Case {
        const char* path;
        const char* range;
        int status;
        const char* body;
        const char* contentRange;
    } const cases[] = {
        {"/mem.bin", "", 200, "0123456789", ""},
        {"/mem.bin", "bytes=4-", 206, "456789", "bytes 4-9/10"},
        {"/mem.bin", "bytes=2-3", 206, "23", "bytes 2-3/10"},
        {"/mem.bin", "bytes=-3", 206, "789", "bytes 7-9/10"},
        {"/mem.bin", "bytes=10-", 416, "", "bytes */10"},
        {"/cdn/sub/with%20space.bin", "bytes=8-", 206, "89", "bytes 8-9/10"},
        {"/cdn/sub/with%20space.bin", "", 200, "0123456789", ""},
        {"/cdn/../cdn/sub/with%20space.bin", "", 404, nullptr, ""},
        {"/cdn/sub", "", 404, nullptr, ""},
    };
    httplib::Client cli("127.0.0.1", svc.Port());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        httplib::Headers h;
        if (*c.range)
            h.emplace("Range", c.range);
        auto r = cli.Get(c.path, h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (c.body) {
            EXPECT_EQ(r->body, c.body);
        }
        EXPECT_EQ(r->get_header_value("Content-Range"), c.contentRange);
    }
    // HEAD must announce the length a GET would deliver, 10, while sending no body.
    auto head = cli.Head("/mem.bin");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "10");
    EXPECT_EQ(head->body, "");
}

TEST(LoopbackService, FaultsShapeTheReply)
{
    LoopbackService svc;
    svc.File("/f", "abcdefgh");
    svc.Fault("/f", Fault::IgnoreRange);
    svc.Fault("/err", Fault::ServerError, {.body = "oops"});
    svc.Fault("/loop", Fault::RedirectLoop);
    svc.Fault("/moved", Fault::Redirect, {.location = "/f"});
    svc.File("/slow", "0123456789");
    // The request below asks for 8 bytes from offset 2, which at 40 bytes per second takes about
    // 0.2 seconds: slow, yet far from a client time-out.
    svc.Fault("/slow", Fault::Slow, {.bytesPerSecond = 40});
    httplib::Client cli("127.0.0.1", svc.Port());

    auto r = cli.Get("/f", {{"Range", "bytes=4-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "abcdefgh");
    r = cli.Get("/err");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "oops");
    r = cli.Get("/loop");
    ASSERT_TRUE(r);
    // The client does not follow redirects by default, so the 302 itself is visible and the loop
    // is never entered.
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/loop");
    r = cli.Get("/moved");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Location"), "/f");

    r = cli.Get("/slow", {{"Range", "bytes=2-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, "23456789");

    // Clearing the fault leaves the file route in place: the same Range request that got all 8
    // bytes now gets 206 and the last 4.
    svc.ClearFault("/f");
    r = cli.Get("/f", {{"Range", "bytes=4-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, "efgh");
}

// Sends a GET over a plain socket and returns what arrives within `wait`.
std::string RawGet(int port, const std::string& path, std::chrono::milliseconds wait)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::write(fd, req.data(), req.size());
    // The whole wait goes into the microseconds field, which must stay below 1000000, so `wait`
    // has to be under one second: 500 ms becomes 500000.
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    ssize_t n;
    // The loop ends when the peer closes or when one read sees no data for `wait`. The limit
    // applies to each read, not to the sum, and bytes received earlier are kept.
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return got;
}

TEST(LoopbackService, StallsSendWhatTheySay)
{
    LoopbackService svc;
    svc.File("/after", "0123456789");
    svc.Fault("/after", Fault::StallAfterHeaders, {.sendBytes = 4});
    svc.Fault("/before", Fault::StallBeforeHeaders);
    const std::string after = RawGet(svc.Port(), "/after", std::chrono::milliseconds(500));
    EXPECT_EQ(after.rfind("HTTP/1.1 200", 0), 0u) << after;
    EXPECT_NE(after.find("Content-Length: 10\r\n"), std::string::npos) << after;
    // The last 8 characters are the blank line that ends the headers (4) and the first 4 body
    // bytes, although the headers announced 10.
    EXPECT_EQ(after.substr(after.size() - 8), "\r\n\r\n0123") << after;
    EXPECT_EQ(RawGet(svc.Port(), "/before", std::chrono::milliseconds(300)), "");
}

TEST(LoopbackService, StopDoesNotHangOnAStalledReply)
{
    // Held by pointer so that the test can destroy the service at a chosen moment and time it.
    auto svc = std::make_unique<LoopbackService>();
    svc->File("/big", std::string(1000, 'x'));
    // The stall of 5 minutes and the clients' read time-out of 60 seconds both far exceed the 10
    // seconds allowed below, so neither can end the wait in time; only the stop itself can.
    svc->Fault("/big", Fault::StallAfterHeaders, {.sendBytes = 10, .stall = std::chrono::minutes(5)});
    svc->Fault("/quiet", Fault::StallBeforeHeaders, {.stall = std::chrono::minutes(5)});
    const int port = svc->Port();
    std::thread a([port] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(60);
        (void)cli.Get("/big");
    });
    std::thread b([port] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(60);
        (void)cli.Get("/quiet");
    });
    // The empty path counts requests to both routes. Both must have arrived before the reset, or
    // the stop would be timed without two stalled replies pending.
    ASSERT_TRUE(svc->WaitForRequests("", 2));
    const auto start = std::chrono::steady_clock::now();
    svc.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    a.join();
    b.join();
}

TEST(LoopbackService, TlsWithTheTestCa)
{
    auto svc = LoopbackService::Tls();
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
    svc->File("/s", "secure");
    httplib::SSLClient cli("127.0.0.1", svc->Port());
    cli.set_ca_cert_path(LoopbackService::TestCaFile().c_str());
    // With verification on, the handshake succeeds only if the server's certificate chains to the
    // CA file set above.
    cli.enable_server_certificate_verification(true);
    auto r = cli.Get("/s");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->body, "secure");
}

}  // namespace

namespace {

// A port one service listens on is refused to a second one (the demo's fixed port would otherwise
// share its requests between two services).
TEST(LoopbackService, AGivenPortInUseIsRefused)
{
    LoopbackService first;
    ASSERT_TRUE(first.Ok());
    // `first` is still alive and listening here, which is what makes its port unavailable.
    LoopbackService second(first.Port());
    EXPECT_FALSE(second.Ok());
}

}  // namespace
