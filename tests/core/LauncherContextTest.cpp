// LauncherContext: command-line hand-over, sign-in completion, mode marker, white IP, watch queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "RecordingNetwork.h"
#include "core/CrashHandler.h"
#include "core/LauncherContext.h"
#include "support/Sandbox.h"

namespace {

// Each test gets its own ctx_ rather than the process-wide instance, so sign-in state and queued
// records do not carry over. Its requests end in net_, where a test sets the replies and reads
// what was asked.
class LauncherContextTest : public StateSandbox {
protected:
    void SetUp() override
    {
        // This override hides the base set-up, so it has to be called here by hand.
        StateSandbox::SetUp();
        ctx_.SetNetwork(net_);
    }
    // Shared with ctx_: the test keeps this pointer to change replies after SetNetwork and to read
    // the recorded calls.
    std::shared_ptr<RecordingNetwork> net_ = std::make_shared<RecordingNetwork>();
    LauncherContext ctx_;
};

// One command line and what it must lead to. The arguments after the program name act as one
// colon-separated text with the starter word left out: x:TESMAR, g2:key2:p and q give game code
// g2, user key key2 and otp p:q.
struct HandOverCase {
    const char* name;
    std::vector<std::string> args;
    bool signsIn;          // ParseCommandLine's result with a successful sign-in check
    const char* gameCode;  // what the out string and gameCode hold afterwards
    const char* userKey;   // sent to the sign-in check ("" = no check made)
    // All that follows the user key, colons kept and percent escapes decoded: o%3A1:x%41 becomes
    // o:1:xA. A percent sign without two hex digits after it stays as it is.
    const char* otp;
};

// clang-format off
const HandOverCase kHandOvers[] = {
    {"starter and five fields", {"KeLauncher", "KESU_Starter", "tesmar.kesu.launcher:TESMAR:g1:key1:ab:cd"},
     true, "g1", "key1", "ab:cd"},
    {"escapes decoded, plus kept", {"KeLauncher", "KESU_Starter", "tesmar.kesu.launcher:TESMAR:g1:k%25e%2By+z:o%3A1:x%41"},
     true, "g1", "k%e+y+z", "o:1:xA"},
    {"lone percent kept", {"KeLauncher", "KESU_Starter", "x:TESMAR:g1:50%:1%2:%"}, true, "g1", "50%", "1%2:%"},
    {"fields across arguments", {"KeLauncher", "x:TESMAR", "g2:key2:p", "q"}, true, "g2", "key2", "p:q"},
    {"starter anywhere is skipped", {"KeLauncher", "x:TESMAR:g3", "KESU_Starter", "key3:a:b"}, true, "g3", "key3",
     "a:b"},
    {"three fields: no user key", {"KeLauncher", "KESU_Starter", "x:TESMAR:g1"}, false, "g1", "", ""},
    {"empty user key", {"KeLauncher", "KESU_Starter", "x:TESMAR:g1::a:b"}, false, "g1", "", ""},
    {"empty game code", {"KeLauncher", "KESU_Starter", "x:TESMAR::key:a:b"}, false, "", "", ""},
    {"TESMAR differs in case", {"KeLauncher", "KESU_Starter", "x:Tesmar:g1:key:a:b"}, false, "", "", ""},
    {"fewer than three arguments", {"KeLauncher", "x:TESMAR:g1:key:a:b"}, false, "", "", ""},
    {"fewer than three fields", {"KeLauncher", "KESU_Starter", "x:TESMAR"}, false, "", "", ""},
    {"starter only", {"KeLauncher", "KESU_Starter", "KESU_Starter"}, false, "", "", ""},
};
// clang-format on

TEST_F(LauncherContextTest, CommandLineHandOver)
{
    for (const auto& c : kHandOvers) {
        SCOPED_TRACE(c.name);
        // A context and a network per row, so a code or sign-in left by one row cannot satisfy the
        // next.
        LauncherContext ctx;
        auto net = std::make_shared<RecordingNetwork>();
        ctx.SetNetwork(net);
        // No row expects this text, so a match below proves that ParseCommandLine wrote the code.
        std::string code = "untouched";
        EXPECT_EQ(ctx.ParseCommandLine(c.args, code), c.signsIn);
        EXPECT_EQ(ctx.GetGameCode(), c.gameCode);
        // Where no code is expected, the context's own value is compared but the out string is
        // left unchecked.
        if (*c.gameCode) {
            EXPECT_EQ(code, c.gameCode);
        }
        const auto calls = net->OtpCalls();
        // An empty user key marks a row where the hand-over stops before the network is asked. The
        // game code may still have been taken over, as with x:TESMAR:g1.
        if (*c.userKey) {
            // Has to end the test on a mismatch, since calls[0] is read next.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].userKey, c.userKey);
            EXPECT_EQ(calls[0].otp, c.otp);
            EXPECT_EQ(calls[0].serviceCode, "kesu");
            EXPECT_TRUE(ctx.IsCommandLineLogin());
            EXPECT_EQ(ctx.GetUserId(), "user-1");
        } else {
            EXPECT_TRUE(calls.empty());
            EXPECT_FALSE(ctx.IsCommandLineLogin());
            EXPECT_EQ(ctx.GetUserKey(), "");
        }
    }
}

TEST_F(LauncherContextTest, FailedOtpSignInClearsTheWholeState)
{
    // Two ways to fail: the request itself fails, or it is answered with result code 0. Both must
    // leave the same empty state.
    for (bool requestFails : {false, true}) {
        SCOPED_TRACE(requestFails ? "request failed" : "result code 0");
        LauncherContext ctx;
        auto net = std::make_shared<RecordingNetwork>();
        net->otpRequestFails = requestFails;
        net->otpReply.resultCode = 0;
        ctx.SetNetwork(net);
        // Old values go in first, so the empty ones below show that the failure cleared them.
        ctx.SetUserId("old");
        ctx.SetNickname("old-nick");
        ctx.SetWebToken("old-token");
        std::string code;
        EXPECT_FALSE(ctx.ParseCommandLine({"p", "KESU_Starter", "x:TESMAR:g1:key:a:b"}, code));
        EXPECT_EQ(ctx.GetUserId(), "");
        EXPECT_EQ(ctx.GetNickname(), "");
        EXPECT_EQ(ctx.GetWebToken(), "");
        EXPECT_EQ(ctx.GetUserKey(), "");
        EXPECT_EQ(ctx.GetOtp(), "");
        EXPECT_FALSE(ctx.IsCommandLineLogin());
        // The game code is not among the values a failed sign-in clears.
        EXPECT_EQ(ctx.GetGameCode(), "g1");

        // The failed call emptied both values, so the direct call needs new ones.
        ctx.SetUserKeyAndOtp("k", "o");
        // Starts as the opposite of the expected value, so OtpLogin has to write it either way: a
        // refused check turns true into false, a failed request turns false into true.
        bool networkError = !requestFails;
        EXPECT_FALSE(ctx.OtpLogin(networkError));
        EXPECT_EQ(networkError, requestFails);
    }
}

TEST_F(LauncherContextTest, SignInCheckUsesThePublicAddress)
{
    net_->localIp = "192.0.2.44";  // no ipinfo service: the local address stands in
    ctx_.SetUserKeyAndOtp("k", "o");
    // Starts true to show that a successful check resets it.
    bool networkError = true;
    ASSERT_TRUE(ctx_.OtpLogin(networkError));
    EXPECT_FALSE(networkError);
    // The address sent with the check is also the one the context keeps.
    EXPECT_EQ(net_->OtpCalls().at(0).clientIp, "192.0.2.44");
    EXPECT_EQ(ctx_.GetClientIp(), "192.0.2.44");
    EXPECT_EQ(ctx_.GetNickname(), "nick-1");
    EXPECT_EQ(ctx_.GetWebToken(), "token-1");
}

// Stands in for the sign-in dialog. It appends each result, so the size of the list tells how
// often the dialog was called, not just what it got last.
class RecordingReceiver : public SnsLoginReceiver {
public:
    void OnSnsLoginResult(std::string userId, std::string webToken) override
    {
        results.emplace_back(std::move(userId), std::move(webToken));
    }
    std::vector<std::pair<std::string, std::string>> results;
};

TEST_F(LauncherContextTest, SnsLoginHandsCopiesToTheDialog)
{
    RecordingReceiver receiver;
    ctx_.SetUserKeyAndOtp("k1", "o1");
    bool networkError = true;
    ASSERT_TRUE(ctx_.SnsLogin(&receiver, networkError));
    EXPECT_FALSE(networkError);

    // A later, failing call must not change what the dialog received.
    net_->otpReply = OtpCheckReply{0, "", "", ""};
    ctx_.SetUserKeyAndOtp("k2", "o2");
    EXPECT_FALSE(ctx_.SnsLogin(&receiver, networkError));
    // Still one entry: the refused second call cleared the context but did not reach the receiver.
    ASSERT_EQ(receiver.results.size(), 1u);
    EXPECT_EQ(receiver.results[0], (std::pair<std::string, std::string>("user-1", "token-1")));
    EXPECT_EQ(ctx_.GetUserId(), "");
    EXPECT_EQ(ctx_.GetUserKey(), "");

    // Null receiver is fine.
    net_->otpReply = OtpCheckReply{1, "u", "t", "n"};
    ctx_.SetUserKeyAndOtp("k3", "o3");
    EXPECT_TRUE(ctx_.SnsLogin(nullptr, networkError));
}

// A sign-in made by ParseCommandLine already counts as done: SnsLogin reports success, yet the
// receiver is not called, unlike after SetUserKeyAndOtp above.
TEST_F(LauncherContextTest, SnsLoginAfterCommandLineSignInTellsNoDialog)
{
    std::string code;
    ASSERT_TRUE(ctx_.ParseCommandLine({"p", "KESU_Starter", "x:TESMAR:g1:key:a:b"}, code));
    RecordingReceiver receiver;
    bool networkError = false;
    EXPECT_TRUE(ctx_.SnsLogin(&receiver, networkError));
    EXPECT_TRUE(receiver.results.empty());
}

TEST_F(LauncherContextTest, LogoutClearsSignInState)
{
    std::string code;
    ASSERT_TRUE(ctx_.ParseCommandLine({"p", "KESU_Starter", "x:TESMAR:g1:key:a:b"}, code));
    // Makes sure there is something to clear; on a context that never signed in, the checks below
    // would prove nothing.
    ASSERT_TRUE(ctx_.IsSignedIn());
    ctx_.Logout();
    EXPECT_FALSE(ctx_.IsSignedIn());
    EXPECT_EQ(ctx_.GetWebToken(), "");
    EXPECT_EQ(ctx_.GetNickname(), "");
    EXPECT_EQ(ctx_.GetUserKey(), "");
    EXPECT_EQ(ctx_.GetOtp(), "");
    EXPECT_FALSE(ctx_.IsCommandLineLogin());
}

// The marker changes while ctx_ lives, so a mode remembered from construction or from the first
// call would fail here. Both getters give 1 without the marker and 0 with it.
TEST_F(LauncherContextTest, ModeFollowsTheMarkerFileOnEveryCall)
{
    EXPECT_EQ(ctx_.GetLiveMode(), 1);
    EXPECT_EQ(ctx_.IsLiveMode(), 1);
    SetStage(true);
    EXPECT_EQ(ctx_.IsLiveMode(), 0);
    EXPECT_EQ(ctx_.GetLiveMode(), 0);
    SetStage(false);
    EXPECT_EQ(ctx_.IsLiveMode(), 1);
    EXPECT_EQ(ctx_.GetLiveMode(), 1);
}

TEST_F(LauncherContextTest, ConstructionValues)
{
    EXPECT_EQ(ctx_.GetLanguageId(), 0);
    EXPECT_EQ(ctx_.GetPageLanguageId(), 0);
    EXPECT_EQ(ctx_.GetCloseAction(), 0);
    EXPECT_EQ(ctx_.GetGameStartAction(), 0);
    EXPECT_EQ(ctx_.GetGameListPageSize(), 7);
    EXPECT_EQ(ctx_.GetAutoStart(), 1);
    EXPECT_EQ(ctx_.GetPageGameId(), 0);
    EXPECT_FALSE(ctx_.IsWhiteIp());
    EXPECT_FALSE(ctx_.IsCrashReportArmed());
    EXPECT_EQ(ctx_.GetServerUrl(kServerApi), "");
    // The count is one past the last kind of URL. Asking with it must yield an empty text, just
    // like a URL that has not been loaded.
    EXPECT_EQ(ctx_.GetServerUrl(kServerUrlCount), "");
    EXPECT_EQ(ctx_.GetCurrentLanguageCode(), "");
}

// The flag is one per process, not one per context: set through ctx_, it shows in crashReportArmed
// and in the shared instance too.
TEST_F(LauncherContextTest, CrashReportFlagIsTheCrashHandlers)
{
    ctx_.SetCrashReportArmed(true);
    EXPECT_TRUE(crashReportArmed.load());
    EXPECT_TRUE(LauncherContext::GetInstance().IsCrashReportArmed());
    // Also puts the flag back, since it outlives this test's context.
    ctx_.SetCrashReportArmed(false);
    EXPECT_FALSE(crashReportArmed.load());
}

TEST_F(LauncherContextTest, PageGameIdSetAndClear)
{
    ctx_.SetPageGameId(12);
    EXPECT_EQ(ctx_.GetPageGameId(), 12);
    ctx_.ClearPageGameId();
    EXPECT_EQ(ctx_.GetPageGameId(), 0);
}

TEST_F(LauncherContextTest, WatchQueueSendsOneRecordPerStepInOrder)
{
    ctx_.SendNextWatchRecord();  // empty queue: nothing
    EXPECT_TRUE(net_->Sent().empty());

    WatchData record("http://127.0.0.1:1/a", "{}");
    // A tag set on the record itself, to show that the one given to QueueWatchRecord wins even
    // when it is empty.
    record.tag = "stale";
    ctx_.QueueWatchRecord(record, "");
    ctx_.QueueWatchRecord(WatchData("http://127.0.0.1:1/b", "{\"n\":2}"), "t2");
    ctx_.QueueWatchRecord(WatchData("http://127.0.0.1:1/c", "{}"), "");
    EXPECT_EQ(ctx_.WatchQueueSize(), 3u);

    ctx_.SendNextWatchRecord();
    ASSERT_EQ(net_->Sent().size(), 1u);
    EXPECT_EQ(ctx_.WatchQueueSize(), 2u);
    ctx_.SendNextWatchRecord();
    ctx_.SendNextWatchRecord();
    // The fourth step for three records: it finds the queue empty and must send nothing.
    ctx_.SendNextWatchRecord();
    const auto sent = net_->Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].url, "http://127.0.0.1:1/a");
    EXPECT_EQ(sent[0].tag, "");  // the queued tag replaces the record's
    EXPECT_EQ(sent[1].url, "http://127.0.0.1:1/b");
    EXPECT_EQ(sent[1].body, "{\"n\":2}");
    EXPECT_EQ(sent[1].tag, "t2");
    EXPECT_EQ(sent[2].url, "http://127.0.0.1:1/c");
    EXPECT_EQ(ctx_.WatchQueueSize(), 0u);
}

TEST_F(LauncherContextTest, FullWatchQueueDropsTheOldest)
{
    const std::size_t n = LauncherContext::kWatchQueueCapacity;
    // Two more than fit: u0 and u1 are dropped, the size stays at n and u2 becomes the oldest.
    for (std::size_t i = 0; i < n + 2; ++i)
        ctx_.QueueWatchRecord(WatchData("u" + std::to_string(i), ""), "");
    EXPECT_EQ(ctx_.WatchQueueSize(), n);
    WatchData oldest;
    ASSERT_TRUE(ctx_.PopOldestWatchRecord(oldest));
    EXPECT_EQ(oldest.url, "u2");
}

TEST_F(LauncherContextTest, WatchQueueTakesPushesDuringSends)
{
    // A full queue drops its oldest record, so the count expected below also relies on the backlog
    // staying within kWatchQueueCapacity.
    constexpr int kPerThread = 200;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        // Checking the size as well as the flag makes the consumer drain what is still queued once
        // the producers have finished.
        while (!done.load() || ctx_.WatchQueueSize() > 0)
            ctx_.SendNextWatchRecord();
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                ctx_.QueueWatchRecord(WatchData(std::to_string(t) + ":" + std::to_string(i), ""), "");
        });
    }
    for (auto& p : producers)
        p.join();
    // Set after the producers are joined, so nothing is queued once the consumer sees it and no
    // record is left behind.
    done = true;
    consumer.join();
    const auto sent = net_->Sent();
    ASSERT_EQ(sent.size(), 3u * kPerThread);
    // Per producer, its records go out in the order it queued them.
    int next[3] = {0, 0, 0};
    for (const auto& r : sent) {
        // The url starts with the producer's number, as in 1:17 for record 17 of producer 1. One
        // character is enough while there are fewer than ten producers.
        const int t = r.url[0] - '0';
        EXPECT_EQ(r.url, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
}

TEST_F(LauncherContextTest, WatchLogWithDebugMarkerLeavesOutTheQuery)
{
    // Creates the log folder first, so the missing log below is due to the missing marker and not
    // to a missing folder.
    Write("log/.keep", "");
    ctx_.QueueWatchRecord(WatchData("http://127.0.0.1:1/api/v1/launcher/start", "{}"), "");
    ctx_.SendNextWatchRecord();
    EXPECT_EQ(Read(Dir() / "log/Watch.log"), "");  // no marker, no log

    // Put there while ctx_ is in use: the marker has to take effect without a new context.
    Write("Cef_Debug.txt", "");
    ctx_.QueueWatchRecord(WatchData("http://127.0.0.1:1/api/v1/launcher/start", "{}"), "");
    ctx_.QueueWatchRecord(WatchData("http://127.0.0.1:2/cgi-bin/webhook/send?key=SECRET", "{}"), "");
    ctx_.SendNextWatchRecord();
    ctx_.SendNextWatchRecord();
    const std::string log = Read(Dir() / "log/Watch.log");
    EXPECT_NE(log.find("http://127.0.0.1:1/api/v1/launcher/start ["), std::string::npos) << log;
    // The blank and bracket right after the path show that the address was cut at the question
    // mark.
    EXPECT_NE(log.find("http://127.0.0.1:2/cgi-bin/webhook/send ["), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    // One line for each of the two later sends; the send made before the marker existed was not
    // logged afterwards.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

}  // namespace
