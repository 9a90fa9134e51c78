// A social sign-in end to end on loopback: the browser stand-in is curl, the web API a fake.
#include "ui/model/SnsSignIn.h"
#include "core/LauncherContext.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;

// Stands in for the web API. ApiCheckOtp notes the key and password, may wait on `hold`, and then
// answers from `reply` or `fail`; the other calls have no effect or return fixed values.
class FakeNetwork : public ContextNetwork {
public:
    OtpCheckReply reply{1, "user-7", "token-7", "nick"};
    bool fail = false;
    std::vector<std::pair<std::string, std::string>> checks;

    OtpCheckReply ApiCheckOtp(const std::string& userKey, const std::string& otp, const std::string&,
                              const std::string&, bool& requestFailed) override
    {
        checks.emplace_back(userKey, otp);
        // `entered` can be set once, so a Hold serves a single check; a second one would throw.
        if (hold) {
            hold->entered.set_value();
            hold->released.wait_for(30s);  // bounded: a failing test keeps no thread
        }
        requestFailed = fail;
        // Counted last, so a test that sees the new value knows the wait is over.
        ++returned;
        return fail ? OtpCheckReply{} : reply;
    }
    std::atomic<int> returned{0};
    // A check the service holds until the test releases it.
    struct Hold {
        std::promise<void> entered;
        std::promise<void> release;
        // Must stay below `release`: members are initialised in the order they are declared, and
        // this one takes its future from it.
        std::shared_future<void> released = release.get_future().share();
    };
    std::shared_ptr<Hold> hold;
    void ApiWatchCallFromWatchData(const WatchData&) override {}
    void ReportToWebhook(const std::string&) override {}
    bool DownloadToFile(const std::string&, const std::filesystem::path&, std::uint64_t,
                        std::chrono::steady_clock::time_point, std::int32_t, bool, bool, std::int64_t&,
                        std::string&) override
    {
        return false;
    }
    bool FetchText(const std::string&, std::size_t, std::string&) override { return false; }
    std::string LocalIp() override { return "127.0.0.1"; }
};

// Fetches an address and returns the body, or an empty string if curl could not be started. The
// single quotes keep the shell from splitting at '&', so the address itself must hold none.
std::string Curl(const std::string& url)
{
    std::string out;
    if (FILE* p = ::popen(("curl -s -m 60 '" + url + "'").c_str(), "r")) {
        char buf[1024];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// What the sign-in's callbacks report, kept under one mutex because they may run on another
// thread. WaitFor holds that mutex while it calls `done`, so `done` must not lock it again.
struct Observed {
    std::mutex mutex;
    std::vector<std::string> opened;
    std::optional<SnsSignIn::Outcome> outcome;
    bool ended = false;

    ::testing::AssertionResult WaitFor(const std::function<bool()>& done, const std::string& what)
    {
        return WaitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return done();
            },
            what);
    }
};

class SnsSignInTest : public ::testing::Test {
protected:
    void SetUp() override { context.SetNetwork(net); }

    // Starts a sign-in on an ephemeral port whose opened addresses, outcome and end land in `run`.
    bool StartSignIn()
    {
        SnsSignIn::Settings settings;
        // Port 0 lets the system choose a free port, so runs do not collide. The chosen one is
        // read back through Port().
        settings.port = 0;
        settings.closePageUrl = "http://127.0.0.1:1/close.html";
        signIn = std::make_unique<SnsSignIn>(context, settings, [this](const std::string& url) {
            std::lock_guard lock(run.mutex);
            run.opened.push_back(url);
        });
        return signIn->Start(
            "https://auth.kesu.invalid/google",
            [this](SnsSignIn::Outcome o) {
                std::lock_guard lock(run.mutex);
                run.outcome = std::move(o);
            },
            [this] {
                std::lock_guard lock(run.mutex);
                run.ended = true;
            });
    }

    // Starts a sign-in whose browser is curl fetching `query` from the listener.
    void SignIn(const std::string& query)
    {
        // A failed ASSERT leaves just this helper, not the test that called it. That is why the
        // tests check run.outcome again before they use it.
        ASSERT_TRUE(StartSignIn());
        ASSERT_TRUE(run.WaitFor([&] { return !run.opened.empty(); }, "the browser to open"));
        EXPECT_EQ(run.opened, std::vector<std::string>{"https://auth.kesu.invalid/google"});
        // The request plays the browser's return to the listener: the query carries the key and
        // the one-time password, and the body is the page a user would see.
        const std::string body = Curl("http://127.0.0.1:" + std::to_string(signIn->Port()) + "/?" + query);
        EXPECT_NE(body.find("Please return to the app."), std::string::npos);
        ASSERT_TRUE(run.WaitFor([&] { return run.ended; }, "the sign-in to end"));
    }

    LauncherContext context;
    std::shared_ptr<FakeNetwork> net = std::make_shared<FakeNetwork>();
    Observed run;
    // Declared last and so destroyed first, while the context, the network and `run`, which its
    // callbacks write to, still exist.
    std::unique_ptr<SnsSignIn> signIn;
};

TEST_F(SnsSignInTest, BothValuesAreCheckedAndTheUserArrivesAsCopies)
{
    SignIn("user_key=KEY&user_otp=OTP&result_code=1");
    ASSERT_EQ(net->checks.size(), 1u);
    EXPECT_EQ(net->checks[0], std::make_pair(std::string("KEY"), std::string("OTP")));
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->kind, SnsSignIn::Outcome::Kind::SignedIn);
    EXPECT_EQ(run.outcome->userId, "user-7");
    EXPECT_EQ(run.outcome->webToken, "token-7");
    // The outcome carries the user by itself; the context stays as it was until Apply is called.
    EXPECT_FALSE(context.IsSignedIn());  // the owner stores the sign-in, on its own thread
    EXPECT_TRUE(run.outcome->Apply(context));
    EXPECT_EQ(context.GetUserId(), "user-7");
    EXPECT_EQ(context.GetUserKey(), "KEY");
}

TEST_F(SnsSignInTest, RejectedAndFailedChecks)
{
    net->reply.resultCode = -3;
    SignIn("user_key=KEY&user_otp=OTP");
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->kind, SnsSignIn::Outcome::Kind::Rejected);
    EXPECT_TRUE(run.outcome->userId.empty());
    EXPECT_FALSE(context.IsSignedIn());

    // Clears the first run's results. Otherwise the waits of the second would be met at once by
    // the old address and the old end.
    run.outcome.reset();
    run.opened.clear();
    run.ended = false;
    // With `fail` set the fake reports a failed request and an empty reply, so the -3 from above
    // plays no part and the outcome is NetworkError, not Rejected.
    net->fail = true;
    SignIn("user_key=KEY&user_otp=OTP");
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->kind, SnsSignIn::Outcome::Kind::NetworkError);
}

TEST_F(SnsSignInTest, ASignInHandedOverOnTheCommandLineIsReplaced)
{
    // A hand-over sign-in marks the context; a social sign-in in the launcher still reaches the dialog.
    net->reply = OtpCheckReply{1, "cmd-user", "cmd-token", ""};
    std::string gameCode;
    ASSERT_TRUE(context.ParseCommandLine({"KeLauncher", "KESU_Starter", "kesu:TESMAR:KSG01:key:o1:o2"}, gameCode));
    ASSERT_TRUE(context.IsCommandLineLogin());
    net->reply = OtpCheckReply{1, "user-7", "token-7", ""};
    SignIn("user_key=KEY&user_otp=OTP");
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->kind, SnsSignIn::Outcome::Kind::SignedIn);
    // Applying the outcome also removes the command-line mark.
    EXPECT_TRUE(run.outcome->Apply(context));
    EXPECT_FALSE(context.IsCommandLineLogin());
}

// The owner stops the sign-in while the service holds its one-time-password check: Stop returns at
// once, and when the check then succeeds nothing is signed in and nothing is handed over.
TEST_F(SnsSignInTest, StopDuringTheCheckReturnsAtOnceAndASuccessChangesNothing)
{
    net->hold = std::make_shared<FakeNetwork::Hold>();
    // Taken before the sign-in starts, so that waiting on it tells the test when the check has
    // really begun.
    auto entered = net->hold->entered.get_future();
    ASSERT_TRUE(StartSignIn());
    Curl("http://127.0.0.1:" + std::to_string(signIn->Port()) + "/?user_key=KEY&user_otp=OTP");
    ASSERT_EQ(entered.wait_for(30s), std::future_status::ready);

    auto stopped = std::async(std::launch::async, [&] { signIn->Stop(); });
    // The limit of 20 s is below the 30 s after which the fake lets go by itself, so a Stop that
    // waits for the check cannot pass. Stop runs on its own thread so that the test can time it.
    const bool prompt = stopped.wait_for(20s) == std::future_status::ready;
    // Released after the measurement. The check now returns its success, with the sign-in already
    // stopped.
    net->hold->release.set_value();
    stopped.wait();
    EXPECT_TRUE(prompt) << "Stop waited for the check";
    signIn.reset();
    // The check returns its success to a stopped sign-in.
    ASSERT_TRUE(WaitUntil([&] { return net->returned == 1; }, "the held check to return"));
    EXPECT_FALSE(context.IsSignedIn());
    EXPECT_TRUE(context.GetUserKey().empty());
    EXPECT_TRUE(context.GetOtp().empty());
    // Locked because nothing here has joined the thread that runs the callbacks.
    std::lock_guard lock(run.mutex);
    EXPECT_FALSE(run.outcome);
    EXPECT_FALSE(run.ended);
}

TEST_F(SnsSignInTest, StopBeforeTheBrowserCameBackReportsNothing)
{
    SnsSignIn::Settings settings;
    settings.port = 0;
    SnsSignIn signInOnly(context, settings, [](const std::string&) {});
    bool called = false;
    ASSERT_TRUE(signInOnly.Start(
        "https://auth.kesu.invalid/apple", [&](SnsSignIn::Outcome) { called = true; }, [&] { called = true; }));
    // No request has reached the listener yet, so there is no check to cancel. `called` is read
    // without a lock right after this, which relies on no callback running once Stop has returned.
    signInOnly.Stop();
    EXPECT_FALSE(called);
    EXPECT_TRUE(net->checks.empty());
}

}  // namespace
