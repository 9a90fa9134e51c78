// The bootstrapper's reports against the loopback webhook: delivered as one text message, and a
// webhook that never answers costs the waiting message box the report's own limit, not the general
// request limits.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>

#include "bootstrapper/BootstrapReports.h"
#include "net/NetworkWeb.h"
#include "support/NetFixture.h"

namespace {

using namespace std::chrono_literals;
using Fault = LoopbackService::FaultKind;

class BootstrapReports : public NetFixture {};

TEST_F(BootstrapReports, AReportIsPostedAsOneTextMessage)
{
    EXPECT_EQ(SendWebhookText("KESULauncher Error / https://cdn/x / 404 / gone"), 0);
    const auto posted = svc.Requests("/cgi-bin/webhook/send");
    ASSERT_EQ(posted.size(), 1u);
    // The robot's text envelope puts one blank after the report.
    EXPECT_EQ(WebhookContent(posted[0].body), "KESULauncher Error / https://cdn/x / 404 / gone ");
}

// A signed address in a report shows its secrets masked, however its query is written.
TEST_F(BootstrapReports, ReportsMaskTheSecretsOfTheAddress)
{
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://cdn/x?v=1", "https://cdn/x?v=1"},
        {"https://cdn/x?token=SECRET1&v=1", "https://cdn/x?token=***&v=1"},
        {"https://cdn/x?v=1;token=SECRET1", "https://cdn/x?v=1;token=***"},
        {"https://cdn/x?%74oken=SECRET1", "https://cdn/x?%74oken=***"},
        {"https://cdn/x?Expires=9&Signature=SECRET1&Key-Pair-Id=SECRET1",
         "https://cdn/x?Expires=9&Signature=***&Key-Pair-Id=***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string download = FormatDownloadErrorReport(c.url, 404, "HTTP 404", "ip");
        EXPECT_EQ(download.rfind("KESULauncher Error / " + std::string(c.shown) + " / 404 / HTTP 404 / ip / OS  : ", 0),
                  0u)
            << download;
        const std::string hash = FormatHashErrorReport(c.url, "aa", "bb", "ip");
        EXPECT_EQ(hash.rfind("KESULauncher File Hash Error / " + std::string(c.shown) + " / aa / bb / ip / OS  : ", 0),
                  0u)
            << hash;
        for (const std::string& text : {download, hash})
            EXPECT_EQ(text.find("SECRET1"), std::string::npos) << text;
    }
}

TEST_F(BootstrapReports, AStalledWebhookIsGivenUpAfterTheReportsLimit)
{
    EXPECT_EQ(kWebhookReportLimit, 10s);
    // The general limits as the programs run with them (60 s in all, 30 s without a byte).
    NetworkWeb::SetRequestTimeouts(NetworkWeb::RequestTimeouts{});
    svc.Fault("/cgi-bin/webhook/send", Fault::StallBeforeHeaders, StallFor(120s));

    const auto start = std::chrono::steady_clock::now();
    const int rc = SendWebhookText("KESULauncher File Hash Error / https://cdn/x / a / b");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, CURLE_OPERATION_TIMEDOUT) << "the report gave up";
    EXPECT_EQ(svc.Requests("/cgi-bin/webhook/send").size(), 1u) << "it reached the stalled webhook";
    // Generous against the 10 s limit on a loaded machine, well below the general 30 s.
    EXPECT_LT(waited, 25s) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
}

}  // namespace
