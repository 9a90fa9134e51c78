// The navigation policy and the bridge's origin rule over the deployment's hosts.
#include <gtest/gtest.h>

#include "core/Deployment.h"
#include "core/Logger.h"
#include "shell/ClientApp.h"
#include "shell/NavigationPolicy.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Checks how navigation and bridge access are decided from the deployment's addresses, and what
// the browser set-up leaves in the log and the environment. The policy tests install override
// settings first, then build a policy for live or stage and ask it about single addresses, so the
// override must come before the policy. The set-up tests call the switches function directly and
// read its effects back. Settings and environment variables belong to the whole process, so each
// test sets the state it depends on.
constexpr char kLoadingPage[] = "/opt/kesu/Internal/kesu_loading.htm";

class NavigationPolicyTest : public ::testing::Test {
protected:
    // Live and stage hosts are kept distinct, so a policy that picked the wrong mode's entry gives
    // a wrong answer in the table.
    void SetUp() override
    {
        OverrideDeployment(DeploymentSettings::WithOverrideText(R"({
            "site_url": "https://www.kesu.test", "site_url_stage": "https://stage.kesu.test",
            "lounge_url": "https://lounge.kesu.test", "lounge_url_stage": "https://lounge-stg.kesu.test",
            "billing_url": "https://pay.kesu.test", "billing_url_test": "https://pay-test.kesu.test",
            "external_api_url": "https://openapi.kesu.test", "external_api_url_dev": "https://openapi-dev.kesu.test",
            "external_api_url_stage": "https://openapi-stg.kesu.test",
            "identity_origin": "https://accounts.id.test",
            "dev_server_url": "http://localhost:3000",
            "blocked_watch_url": "https://www.video.test/watch"})"));
    }
    // Also undoes an override made inside a test body, since the built-in settings replace
    // whichever one is current.
    void TearDown() override { OverrideDeployment(DeploymentSettings::BuiltIn()); }
};

// One address with the answer expected from each mode's policy.
struct Case {
    const char* url;
    NavigationAction live;
    NavigationAction stage;
};

// One-letter names keep each table row on one line, with the live answer before the stage one.
constexpr auto A = NavigationAction::Allow;
constexpr auto X = NavigationAction::OpenExternal;
constexpr auto C = NavigationAction::Cancel;

TEST_F(NavigationPolicyTest, DecidesEveryKindOfAddressPerMode)
{
    // clang-format off
    const Case cases[] = {
        {"https://www.kesu.test/home", A, X},
        {"https://stage.kesu.test/home", X, A},
        {"http://www.kesu.test/", A, X},  // host entries carry no scheme: http and https alike
        {"https://m.www.kesu.test/", A, X},         // sub-domain of an entry
        {"https://WWW.KESU.TEST/x", A, X},          // host case does not matter
        {"https://www.kesu.test.evil.test/", X, X}, // look-alike: the entry is only a prefix
        {"https://evilwww.kesu.test/", X, X},       // look-alike: no "." before the entry
        {"https://evil.test/www.kesu.test", X, X},  // allowed host only in the path
        {"https://evil.test/?next=https://www.kesu.test/", X, X},  // ... or in the query
        {"https://www.kesu.test@evil.test/", X, X}, // user info is not the host
        {"https://lounge.kesu.test/board", A, X},
        {"https://pay-test.kesu.test/", X, A},
        {"https://openapi-dev.kesu.test/", X, A},
        {"https://accounts.id.test/signin", A, A},  // origin entry: same scheme and host
        {"http://accounts.id.test/signin", X, X},   // ... another scheme is another origin
        {"https://sub.accounts.id.test/", X, X},    // ... and no sub-domains
        {"http://localhost:3000/", X, A},           // dev server: stage only, port 3000 only
        {"http://localhost:3001/", X, X},
        {"http://localhost/", X, X},
        {"https://www.video.test/watch?v=1", X, X},  // the block entry
        {"https://www.video.test/channel", X, X},    // not allowed either: opened outside
        {"file:///opt/kesu/Internal/kesu_loading.htm?url=https%3A%2F%2Fwww.kesu.test", A, A},
        {"file:///tmp/Internal/kesu_loading.htm", C, C},  // the loading page's name at another path
        {"file:///etc/passwd", C, C},
        {"file://www.kesu.test/etc/passwd", C, C},  // a web host on a file address
        {"data:text/html,<p>x</p>", C, C},
        {"javascript:alert(1)", C, C},
        {"ftp://www.kesu.test/", C, C},
        {"about:blank", C, C},
    };
    // clang-format on
    const NavigationPolicy live = NavigationPolicy::FromDeployment(true, kLoadingPage);
    // The flag selects the mode: true gives the live policy, false the stage one.
    const NavigationPolicy stage = NavigationPolicy::FromDeployment(false, kLoadingPage);
    // The checks don't stop the loop, so one run reports each failing row with its mode and
    // address.
    for (const Case& c : cases) {
        EXPECT_EQ(live.Decide(QUrl(c.url)), c.live) << "live: " << c.url;
        EXPECT_EQ(stage.Decide(QUrl(c.url)), c.stage) << "stage: " << c.url;
    }
}

// The bridge is narrower than navigation: the identity service's sign-in page may be opened in the
// window, as the table above expects, yet gets no bridge.
TEST_F(NavigationPolicyTest, BridgeAnswersAllowedPagesButNotTheIdentityServiceOrOtherFiles)
{
    const NavigationPolicy live = NavigationPolicy::FromDeployment(true, kLoadingPage);
    const struct {
        const char* url;
        bool bridge;
        // clang-format off
    } cases[] = {
        {"https://www.kesu.test/game/all_games", true},
        {"https://lounge.kesu.test/", true},
        {"https://accounts.id.test/signin", false},
        {"file:///opt/kesu/Internal/kesu_loading.htm?url=x", true},
        {"file:///opt/kesu/Internal/other.htm", false},
        {"https://evil.test/www.kesu.test", false},
        {"https://www.video.test/watch", false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(live.BridgeAllowed(QUrl(c.url)), c.bridge) << c.url;
}

TEST_F(NavigationPolicyTest, LoopbackDeploymentIsTheSiteOnItsPortOnly)
{
    // Replaces the fixture's override, so the policy below has to be built after this call.
    OverrideDeployment(DeploymentSettings::WithOverrideText(
        R"({"site_url": "http://127.0.0.1:4567", "lounge_url": "", "billing_url": "", "external_api_url": ""})"));
    // The site entry names port 4567, so the same address on port 4568 is opened outside.
    const NavigationPolicy live = NavigationPolicy::FromDeployment(true, kLoadingPage);
    EXPECT_EQ(live.Decide(QUrl("http://127.0.0.1:4567/site/index.html")), A);
    EXPECT_EQ(live.Decide(QUrl("http://127.0.0.1:4568/")), X);
    EXPECT_EQ(live.Decide(QUrl("http://localhost:3000/")), X);
}

TEST(ClientAppTest, BrowserSetUpLeavesItsLogLine)
{
    TempDir dir;
    ASSERT_TRUE(StartLogging(dir / "log", "KeLauncher", LocalTimeNow, std::chrono::milliseconds(0)));
    ClientApp::ApplyChromiumSwitches(false);
    StopDiagnostics();
    std::string log;
    // All files in the folder are joined, so the check doesn't depend on how the log file is
    // named.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "log"))
        log += TempDir::Read(entry.path());
    // The leading space and the line break pin the message to the end of a line, whatever stands
    // before it.
    EXPECT_NE(log.find(" CefInitialize....\n"), std::string::npos) << log;
}

TEST(ClientAppTest, RemoteDebuggingOnlyOnLoopbackAndNoSandboxOnlyAsRoot)
{
    // Starts from a known state, because an earlier call in this process may have left either
    // variable set.
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=en", 1);
    ClientApp::ApplyChromiumSwitches(false);
    EXPECT_EQ(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), nullptr);
    // A second call on the same environment, so a flag appended on each call would show up twice
    // below.
    ClientApp::ApplyChromiumSwitches(true);
    ASSERT_NE(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), nullptr);
    EXPECT_STREQ(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), "127.0.0.1:2000");
    // Copied into a string, as the pointer from getenv may not survive a later change to the
    // environment.
    const std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    EXPECT_EQ(flags.find("--lang=en"), 0u);  // what was there stays
    // Checks both directions: root must have the flag, and any other user must not.
    EXPECT_EQ(flags.find("--no-sandbox") != std::string::npos, geteuid() == 0);
    if (geteuid() == 0) {
        // The first and the last match are at the same position only when the flag occurs once.
        EXPECT_EQ(flags.find("--no-sandbox"), flags.rfind("--no-sandbox"));  // added once
    }
}

}  // namespace
