#include "platform/SnsCallbackServer.h"
#include "HelperProcess.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using platform::SnsCallbackServer;

constexpr const char* kClosePage = "http://127.0.0.1:1/close.html";

TEST(SnsRequest, OnlyExactNamesInTheRequestLineOfAGet)
{
    struct Case {
        std::string_view request;
        const char* key;
        const char* otp;
    };
    const Case cases[] = {
        {"GET /?user_key=K1&user_otp=O1&result_code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "K1", "O1"},
        {"GET /?result_code=1&user_otp=O1&user_key=K1 HTTP/1.1\r\n", "K1", "O1"},
        // Header values never count, whatever they look like.
        {"GET / HTTP/1.1\r\nReferer: http://x/?user_key=H&user_otp=H\r\nX: user_key=H&user_otp=H\r\n", "", ""},
        {"GET /?user_key=K HTTP/1.1\r\nCookie: user_otp=H\r\n\r\n", "K", ""},
        // A later non-empty value wins; an empty one erases nothing.
        {"GET /?user_key=A&user_key=B&user_otp=1&user_otp=2 HTTP/1.1\r\n", "B", "2"},
        {"GET /?user_key=A&user_key=&user_otp=1&user_otp= HTTP/1.1\r\n", "A", "1"},
        // Names must match exactly: no prefixes, suffixes, other case or a missing '='.
        {"GET /?xuser_key=A&user_keys=B&USER_KEY=C&user_key&user_otp=1 HTTP/1.1\r\n", "", "1"},
        {"GET /?user_key=A&&user_otp=1& HTTP/1.1\r\n", "A", "1"},
        {"GET /callback?user_key=A&user_otp=1#frag HTTP/1.1\r\n", "A", "1"},
        // Other methods, no query, no line at all.
        {"POST /?user_key=A&user_otp=1 HTTP/1.1\r\n", "", ""},
        {"get /?user_key=A&user_otp=1 HTTP/1.1\r\n", "", ""},
        {"GET /user_key=A&user_otp=1 HTTP/1.1\r\n", "", ""},
        {"", "", ""},
        // A line cut before its version (the size limit) still gives its values.
        {"GET /?user_key=A&user_otp=1", "A", "1"},
        // Text after a NUL is not part of the request.
        {"GET /?user_key=A\0&user_otp=1 HTTP/1.1\r\n"sv, "A", ""},
    };
    for (const auto& c : cases) {
        std::string key = "stale", otp = "stale";
        platform::ParseSnsRequest(c.request, key, otp);
        EXPECT_EQ(key, c.key) << c.request;
        EXPECT_EQ(otp, c.otp) << c.request;
    }
}

TEST(SnsRequest, ReplyBytes)
{
    EXPECT_EQ(platform::MakeSnsReply("https://cdn.kesu.invalid/close.html"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\n\r\n"
              "<html><head><meta http-equiv='Refresh' content='0;url=https://cdn.kesu.invalid/close.html'>"
              "</head><body>Please return to the app.</body></html>\r\n\r\n");
    // An address cannot break out of its attribute.
    const std::string odd = platform::MakeSnsReply("http://x/'><script>&\"");
    EXPECT_NE(odd.find("content='0;url=http://x/&#39;&gt;&lt;script&gt;&amp;&quot;'>"), std::string::npos) << odd;
}

// Records what the listener reports; waits are bounded so a hang fails instead of blocking ctest.
struct Recorder {
    std::mutex mutex;
    int listening = 0;
    int ended = 0;
    std::vector<std::pair<std::string, std::string>> values;

    SnsCallbackServer::ListeningCallback OnListening()
    {
        return [this] {
            std::lock_guard lock(mutex);
            ++listening;
        };
    }
    SnsCallbackServer::ValuesCallback OnValues()
    {
        return [this](const std::string& key, const std::string& otp) {
            std::lock_guard lock(mutex);
            values.emplace_back(key, otp);
        };
    }
    SnsCallbackServer::EndCallback OnEnd()
    {
        return [this] {
            std::lock_guard lock(mutex);
            ++ended;
        };
    }
    ::testing::AssertionResult WaitEnded()
    {
        return WaitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return ended > 0;
            },
            "the server's end");
    }
};

SnsCallbackServer::Settings TestSettings()
{
    SnsCallbackServer::Settings settings;
    settings.port = 0;
    settings.closePageUrl = kClosePage;
    return settings;
}

int Connect(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends `request` (nothing when empty) on a plain socket and returns every byte of the answer.
std::string Exchange(std::uint16_t port, const std::string& request, bool closeWriteSide = true)
{
    int fd = Connect(port);
    if (fd < 0)
        return "<no connection>";
    if (!request.empty())
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (closeWriteSide)
        ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

// The body curl prints for `url` (headers dropped by curl itself).
std::string Curl(const std::string& url)
{
    std::string command = "curl -s -m 60 '" + url + "'";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

const std::string kBody = "<html><head><meta http-equiv='Refresh' content='0;url=http://127.0.0.1:1/close.html'>"
                          "</head><body>Please return to the app.</body></html>\r\n\r\n";

TEST(SnsCallbackServer, AnswersEveryConnectionAndEndsOnTheRequestWithBothValues)
{
    Recorder rec;
    SnsCallbackServer server(TestSettings(), rec.OnListening(), rec.OnValues(), rec.OnEnd());
    auto started = server.Start();
    ASSERT_TRUE(started) << started.error;
    ASSERT_NE(server.Port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    // A browser may open a connection and send nothing: it gets the page, the listener goes on.
    EXPECT_EQ(Exchange(server.Port(), ""), platform::MakeSnsReply(kClosePage));
    // Requests without both values are answered too and do not end the sign-in.
    EXPECT_EQ(Curl(base + "/favicon.ico"), kBody);
    EXPECT_EQ(Curl(base + "/?user_key=K&result_code=1"), kBody);
    EXPECT_EQ(Exchange(server.Port(), "POST /?user_key=K&user_otp=O HTTP/1.0\r\n\r\n"),
              platform::MakeSnsReply(kClosePage));
    {
        std::lock_guard lock(rec.mutex);
        EXPECT_TRUE(rec.values.empty());
        EXPECT_EQ(rec.ended, 0);
    }

    EXPECT_EQ(Curl(base + "/?user_key=KEY1&user_otp=OTP1&result_code=1"), kBody);
    ASSERT_TRUE(rec.WaitEnded());
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.listening, 1);
    ASSERT_EQ(rec.values.size(), 1u);
    EXPECT_EQ(rec.values[0], std::make_pair(std::string("KEY1"), std::string("OTP1")));
    EXPECT_FALSE(server.IsRunning());
}

TEST(SnsCallbackServer, ASilentConnectionTimesOutAndAnOverLongRequestIsCut)
{
    Recorder rec;
    auto settings = TestSettings();
    settings.readTimeout = 200ms;
    SnsCallbackServer server(settings, rec.OnListening(), rec.OnValues(), rec.OnEnd());
    ASSERT_TRUE(server.Start());

    // Connected, sends half a line and waits: answered after its read time-out, not held forever.
    EXPECT_EQ(Exchange(server.Port(), "GET /?user_key=A", false), platform::MakeSnsReply(kClosePage));

    // 9216 bytes without a line end: cut to 9215 and parsed as it stands; the last byte ("9")
    // never arrives in the value.
    std::string request = "GET /?user_key=LONG&pad=";
    request += std::string(platform::kMaxSnsRequestBytes + 1 - request.size() - 13, 'x');
    request += "&user_otp=OK9";
    ASSERT_EQ(request.size(), platform::kMaxSnsRequestBytes + 1);
    EXPECT_EQ(Exchange(server.Port(), request), platform::MakeSnsReply(kClosePage));
    ASSERT_TRUE(rec.WaitEnded());
    std::lock_guard lock(rec.mutex);
    ASSERT_EQ(rec.values.size(), 1u);
    EXPECT_EQ(rec.values[0], std::make_pair(std::string("LONG"), std::string("OK")));
}

TEST(SnsCallbackServer, LifetimeEndsWithoutValues)
{
    Recorder rec;
    auto settings = TestSettings();
    settings.lifetime = 100ms;
    SnsCallbackServer server(settings, rec.OnListening(), rec.OnValues(), rec.OnEnd());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(rec.WaitEnded());
    std::lock_guard lock(rec.mutex);
    EXPECT_TRUE(rec.values.empty());
}

// Runs `stop` on its own thread and fails when it does not return within the budget.
void ExpectReturns(const std::function<void()>& stop)
{
    auto done = std::async(std::launch::async, stop);
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready) << "Stop hangs";
}

TEST(SnsCallbackServer, StopWakesItAtOnceWhileIdleOrReading)
{
    {
        Recorder rec;
        SnsCallbackServer server(TestSettings(), rec.OnListening(), rec.OnValues(), rec.OnEnd());
        ASSERT_TRUE(server.Start());
        ExpectReturns([&] { server.Stop(); });
        EXPECT_FALSE(server.IsRunning());
        std::lock_guard lock(rec.mutex);
        EXPECT_EQ(rec.ended, 0);  // a stopped listener reports nothing
    }
    {
        Recorder rec;
        SnsCallbackServer server(TestSettings(), rec.OnListening(), rec.OnValues(), rec.OnEnd());
        ASSERT_TRUE(server.Start());
        int silent = Connect(server.Port());  // the listener now waits for this client's request line
        ASSERT_GE(silent, 0);
        ::send(silent, "GET /", 5, MSG_NOSIGNAL);
        ExpectReturns([&] { server.Stop(); });
        ::close(silent);
        std::lock_guard lock(rec.mutex);
        EXPECT_TRUE(rec.values.empty());
        EXPECT_EQ(rec.ended, 0);
    }
}

// A stop that comes while the values callback waits (its one-time-password check held by the
// service) returns at once, and nothing of the stopped listener runs after it.
TEST(SnsCallbackServer, StopDuringTheValuesCallbackReturnsAtOnceAndNothingFollows)
{
    struct Held {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> returned{false};
    };
    auto held = std::make_shared<Held>();
    auto entered = held->entered.get_future();
    Recorder rec;
    auto server = std::make_unique<SnsCallbackServer>(
        TestSettings(), rec.OnListening(),
        [held](const std::string&, const std::string&) {
            held->entered.set_value();
            held->released.wait_for(30s);
            held->returned = true;
        },
        rec.OnEnd());
    ASSERT_TRUE(server->Start());
    EXPECT_NE(Exchange(server->Port(), "GET /?user_key=K&user_otp=O HTTP/1.0\r\n\r\n").find("200 OK"),
              std::string::npos);
    ASSERT_EQ(entered.wait_for(30s), std::future_status::ready);

    auto stopped = std::async(std::launch::async, [&] { server->Stop(); });
    const bool prompt = stopped.wait_for(20s) == std::future_status::ready;
    held->release.set_value();
    stopped.wait();
    EXPECT_TRUE(prompt) << "Stop waited for the values callback";
    EXPECT_FALSE(server->IsRunning());
    server.reset();
    ASSERT_TRUE(WaitUntil([&] { return held->returned.load(); }, "the values callback to return"));
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.ended, 0);  // the stopped listener's end is not reported
}

TEST(SnsCallbackServer, APortInUseFailsAndAStartedChildDoesNotKeepThePort)
{
    Recorder rec;
    auto first = std::make_unique<SnsCallbackServer>(TestSettings(), rec.OnListening(), rec.OnValues());
    ASSERT_TRUE(first->Start());
    const std::uint16_t port = first->Port();

    auto settings = TestSettings();
    settings.port = port;
    SnsCallbackServer busy(settings, {}, {});
    auto refused = busy.Start();
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << refused.error;

    // A program started while the listener runs (the browser) inherits no socket: once the
    // listener stopped, the port is free again although the child still runs.
    pid_t child = helper::Spawn({"sleep", "60000"});
    ASSERT_GT(child, 0);
    first->Stop();
    SnsCallbackServer again(settings, {}, {});
    auto result = again.Start();
    EXPECT_TRUE(result) << result.error;
    again.Stop();
    helper::Kill(child);
}

}  // namespace
