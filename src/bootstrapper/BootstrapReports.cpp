/*
 * Builds one-line failure reports, posts them as webhook text and fetches the IP text they carry.
 * The formatters only join strings, so the caller passes in the IP text and sends the result
 * itself.
 */
#include "bootstrapper/BootstrapReports.h"

#include "core/LauncherConst.h"
#include "core/Utilities.h"
#include "net/LauncherContextNetwork.h"
#include "net/NetworkWeb.h"

namespace {

constexpr std::size_t kIpInfoLimit = 2047;

// Starts with its own separator, so the formatters append it directly after the IP text.
std::string SystemTail()
{
    return " / OS  : " + GetOsName() + " / OS Language : " + GetLanguageName() + " / Country : " + GetCountryName();
}

}  // namespace

std::string FormatDownloadErrorReport(const std::string& url, std::int64_t code, const std::string& errorText,
                                      const std::string& ipText)
{
    return "KESULauncher Error / " + RedactUrl(url) + " / " + std::to_string(code) + " / " + errorText + " / " +
           ipText + SystemTail();
}

std::string FormatHashErrorReport(const std::string& url, const std::string& listedDigest,
                                  const std::string& computedDigest, const std::string& ipText)
{
    return "KESULauncher File Hash Error / " + RedactUrl(url) + " / " + listedDigest + " / " + computedDigest + " / " +
           ipText + SystemTail();
}

int SendWebhookText(const std::string& text)
{
    // Without a key no request is made, and the -1 is this function's own result.
    if (!LauncherConst::HasWebhookKey())
        return -1;
    // An empty tag: a report that fails is not reported again.
    return NetworkWeb::PostWebhookWithin(LauncherConst::WebhookSendUrl(), NetworkWeb::MakeWebhookTextBody(text),
                                         kWebhookReportLimit);
}

std::string FetchIpInfo()
{
    std::string body;
    // Whatever a failed request left in `body` is dropped, so a report never carries a partial
    // reply.
    if (!LauncherContextNetwork().FetchText(LauncherConst::ApiUrl() + "/ipinfo", kIpInfoLimit, body))
        return {};
    return body;
}
