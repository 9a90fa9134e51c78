// Telemetry: which event queues what for which sign-in state, the exact bodies and member order,
// the stage addresses, the sender's FIFO order and rate (hand-driven clock), and a sender that
// stops promptly while its send hangs on a server that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "core/Utilities.h"
#include "net/NetworkWeb.h"
#include "net/WatchSender.h"
#include "support/NetFixture.h"

namespace {

using namespace std::chrono_literals;
using Fault = LoopbackService::FaultKind;

// Checks the launcher's usage events from raising to delivery. The first tests set a sign-in
// state, raise one event through NetworkWeb, then drain the shared LauncherContext queue and
// compare address and body, so nothing is sent there. The last two put records into that queue
// themselves and let a WatchSender deliver them to the loopback server, once on a clock moved by
// hand and once on its own thread. Context and queue are process-wide, so each check has to leave
// the queue empty for the next.
class NetworkWebWatch : public NetFixture {
protected:
    // Registers game 4 as KSG04, the service_code in the expected bodies. Id 12 is not added here,
    // which is what makes it the unknown game in the table below.
    void SetUp() override
    {
        NetFixture::SetUp();
        AddGame(4, "KSG04");
    }
    // Writes both values each time, so a nickname from an earlier table row cannot linger and turn
    // the next row's idp_type into SNS.
    void SignIn(const std::string& userId, const std::string& nickname)
    {
        auto& context = LauncherContext::GetInstance();
        context.SetUserId(userId);
        context.SetNickname(nickname);
    }
    // The common members as this machine fills them, up to the time (replaced by "<T>").
    static std::string Head(const std::string& idpType, const std::string& idpId)
    {
        // Machine values are escaped the way the real body does it, but idpType and idpId go in
        // raw, so pass only ids that need no escaping. The result has no closing brace; the
        // caller's tail supplies it.
        return "{\"os_code\":\"1\",\"os_version\":\"" + NetworkWeb::JsonEscape(GetOsName()) + "\",\"os_lang\":\"" +
               NetworkWeb::JsonEscape(GetLanguageName()) + "\",\"os_time_zone\":\"" +
               NetworkWeb::JsonEscape(GetTimeZoneName()) + "\",\"idp_type\":\"" + idpType + "\",\"idp_id\":\"" + idpId +
               "\",\"client_log_datetime\":\"<T>\",\"client_ip\":\"203.0.113.7\",\"country_code\":\"" +
               NetworkWeb::JsonEscape(GetCountryName()) + "\"";
    }
    static std::string WithoutTime(const std::string& body)
    {
        // Matches only the shape 2026-01-31T08:05:09. A time in any other format stays in the body
        // and makes the comparison with Head fail, so the format is tested too.
        static const std::regex time("\"client_log_datetime\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"");
        return std::regex_replace(body, time, "\"client_log_datetime\":\"<T>\"");
    }
};

TEST_F(NetworkWebWatch, EventsBySignInState)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* userId;  // "" = signed out
        const char* nickname;
        const char* path;  // "" = nothing queued
        std::string tail;  // the body after the common members
        const char* idpType;
        const char* idpId;
    };
    const std::string anonymous = ",\"service_code\":\"KSG04\",\"action_code\":";
    // A signed-in user counts as KESU without a nickname and as SNS with one. The id sent is the
    // user id, except in the heartbeat, which sends the nickname for SNS. Signed out, most events
    // fall back to the anonymous address with an action_code, while start and login queue nothing.
    // A cancelled install is anonymous even when signed in.
    const Case cases[] = {
        {"download in", [] { NetworkWeb::ApiWatchDownload(4); }, "u1", "", "/api/v1/launcher/download",
         ",\"service_code\":\"KSG04\"}", "KESU", "u1"},
        {"download out", [] { NetworkWeb::ApiWatchDownload(4); }, "", "", "/api/v1/launcher/anonymous",
         anonymous + "\"download\"}", "ANONYMOUS", ""},
        {"start in", [] { NetworkWeb::ApiWatchStart(4); }, "u1", "Nick", "/api/v1/launcher/start",
         ",\"service_code\":\"KSG04\"}", "SNS", "u1"},
        {"start out", [] { NetworkWeb::ApiWatchStart(4); }, "", "", "", "", "", ""},
        {"install in", [] { NetworkWeb::ApiWatchInstall(4); }, "u1", "", "/api/v1/launcher/install",
         ",\"service_code\":\"KSG04\"}", "KESU", "u1"},
        {"install out", [] { NetworkWeb::ApiWatchInstall(4); }, "", "", "/api/v1/launcher/anonymous",
         anonymous + "\"install\"}", "ANONYMOUS", ""},
        {"cancelled in", [] { NetworkWeb::ApiWatchInstallCancelled(4); }, "u1", "", "/api/v1/launcher/anonymous",
         anonymous + "\"install_Cancelled\"}", "ANONYMOUS", ""},
        {"patch in", [] { NetworkWeb::ApiWatchPatch(4, 99, 120); }, "u1", "Nick", "/api/v1/launcher/patch",
         ",\"service_code\":\"KSG04\",\"client_current_version\":\"99\",\"user_current_version\":\"120\"}", "SNS",
         "u1"},
        {"patch out", [] { NetworkWeb::ApiWatchPatch(4, 99, 120); }, "", "", "/api/v1/launcher/anonymous",
         anonymous + "\"patch\"}", "ANONYMOUS", ""},
        {"heartbeat in", [] { NetworkWeb::ApiWatchHeartbeat(); }, "u1", "", "/api/v1/launcher/heartbeat", "}", "KESU",
         "u1"},
        {"heartbeat sns", [] { NetworkWeb::ApiWatchHeartbeat(); }, "u1", "Nick", "/api/v1/launcher/heartbeat", "}",
         "SNS", "Nick"},
        {"heartbeat out", [] { NetworkWeb::ApiWatchHeartbeat(); }, "", "", "/api/v1/launcher/anonymous",
         ",\"service_code\":\"KeLauncher\",\"action_code\":\"heartbeat\"}", "ANONYMOUS", ""},
        {"login in", [] { NetworkWeb::ApiWatchLogin(); }, "u1", "", "/api/v1/launcher/login",
         ",\"service_code\":\"KESU\"}", "KESU", "u1"},
        {"login out", [] { NetworkWeb::ApiWatchLogin(); }, "", "", "", "", "", ""},
        {"unknown game", [] { NetworkWeb::ApiWatchDownload(12); }, "u1", "", "", "", "", ""},
        {"unknown game out", [] { NetworkWeb::ApiWatchPatch(12, 1, 2); }, "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignIn(c.userId, c.nickname);
        c.raise();
        // Draining also clears the queue, so the next row sees only its own event.
        const auto queued = DrainQueue();
        if (std::string(c.path).empty()) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].url, svc.BaseUrl() + c.path);
        // Compares whole strings rather than parsed JSON, because member order is part of what is
        // checked.
        EXPECT_EQ(WithoutTime(queued[0].body), Head(c.idpType, c.idpId) + c.tail);
        EXPECT_TRUE(queued[0].tag.empty());
        EXPECT_TRUE(ParseJson(queued[0].body).isObject());
    }
}

TEST_F(NetworkWebWatch, StageModeUsesTheStageWatchServer)
{
    // The mode is switched before the event is raised, as the queued record already carries its
    // full address. Nobody is signed in, hence the anonymous path, here behind the /st prefix.
    dir.Write("_stagemode.txt", "");
    NetworkWeb::ApiWatchHeartbeat();
    const auto queued = DrainQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].url, svc.BaseUrl() + "/st/api/v1/launcher/anonymous");
}

TEST_F(NetworkWebWatch, ValuesWithQuotesKeepTheBodyValidJson)
{
    SignIn("user\"with\\quotes", "");
    NetworkWeb::ApiWatchStart(4);
    const auto queued = DrainQueue();
    ASSERT_EQ(queued.size(), 1u);
    const Json::Value body = ParseJson(queued[0].body);
    ASSERT_TRUE(body.isObject()) << queued[0].body;
    EXPECT_EQ(body["idp_id"].asString(), "user\"with\\quotes");
    // Nine common members plus service_code make ten. A quote that slipped through unescaped could
    // end a value early and change this count.
    EXPECT_EQ(body.getMemberNames().size(), 10u);
}

TEST_F(NetworkWebWatch, SenderSendsOldestFirstAtMostOncePerPeriod)
{
    for (int i = 1; i <= 3; ++i)
        LauncherContext::GetInstance().QueueWatchRecord(
            WatchData(svc.Url("/api/v1/launcher/start"), "{\"n\":" + std::to_string(i) + "}"), "");
    // Time moves only where the test adds to it, so the outcome doesn't depend on machine speed.
    // The sender's clock reads this variable by reference, so it must be declared before the
    // sender and outlive it.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    WatchSender sender({}, [&now] { return now; });  // the real step: the context's queue through NetworkWeb

    EXPECT_FALSE(sender.Tick()) << "the period counts from the start";
    // 499 ms is still too early and one more makes 500 ms, which pins the period to the
    // millisecond.
    now += 499ms;
    EXPECT_FALSE(sender.Tick());
    now += 1ms;
    EXPECT_TRUE(sender.Tick());
    EXPECT_FALSE(sender.Tick()) << "the next period starts after the send";
    now += 500ms;
    EXPECT_TRUE(sender.Tick());
    // Ten seconds span twenty periods, yet the first Tick sends one record and the second none:
    // missed periods are not made up.
    now += 10s;  // a long pause sends one record, not a burst
    EXPECT_TRUE(sender.Tick());
    EXPECT_FALSE(sender.Tick());

    const auto sent = svc.Requests("/api/v1/launcher/start");
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sent[i].body, "{\"n\":" + std::to_string(i + 1) + "}");
    EXPECT_EQ(LauncherContext::GetInstance().WatchQueueSize(), 0u);
}

TEST_F(NetworkWebWatch, SenderStopsWhileASendHangs)
{
    // The server stalls for 120 s and the request limits below are raised to match, so neither can
    // end the send within the 10 s allowed. Only Stop can.
    svc.Fault("/api/v1/launcher/heartbeat", Fault::StallBeforeHeaders, StallFor(120s));
    NetworkWeb::RequestTimeouts t = NetworkWeb::GetRequestTimeouts();
    t.totalMs = 120000;
    t.lowSpeedSeconds = 120;
    NetworkWeb::SetRequestTimeouts(t);
    LauncherContext::GetInstance().QueueWatchRecord(WatchData(svc.Url("/api/v1/launcher/heartbeat"), "{}"), "");

    WatchSender sender;
    ASSERT_TRUE(sender.Start());
    // Stop must hit a send already in progress; without this wait it could run before the request
    // left and prove nothing.
    ASSERT_TRUE(svc.WaitForRequests("/api/v1/launcher/heartbeat", 1, 10s));
    const auto start = std::chrono::steady_clock::now();
    sender.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Shows how the hanging send was ended: stopping sets the abort state of NetworkWeb's
    // requests.
    EXPECT_TRUE(NetworkWeb::RequestsAborted());
}

}  // namespace
