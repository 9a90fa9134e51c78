/*
 * Turns the launcher's network calls into NetworkWeb requests and file downloads, and translates
 * their outcomes into the codes and texts the caller gets back. A file fetch takes one of two
 * paths picked by `fallback`: the first attempt keeps the reason of a failure in `code`, the retry
 * reports a plain -1. A text fetch drives its own libcurl handle and collects the reply through a
 * bounded sink. Nothing is kept between calls.
 */
#include "net/LauncherContextNetwork.h"

#include <curl/curl.h>

#include <optional>

#include "core/Utilities.h"
#include "net/CDownloadCallback.h"
#include "net/DownloadReceivers.h"
#include "net/DownloadUrlToFile.h"
#include "net/NetworkWeb.h"
#include "net/NetworkWebDetail.h"

namespace {

struct TextSink {
    std::string* body;
    std::size_t maxBytes;
};

// Returning fewer bytes than libcurl offered makes it end the transfer with a write error. The
// room left is computed by subtraction with a floor of zero, so it cannot wrap: with maxBytes 100
// and 90 bytes held, a block of 10 is taken and one of 11 is refused whole.
size_t CollectText(char* data, size_t size, size_t count, void* userData)
{
    auto* sink = static_cast<TextSink*>(userData);
    const std::size_t n = size * count;
    if (n > sink->maxBytes - std::min(sink->maxBytes, sink->body->size()))
        return 0;  // overlong: the transfer ends here (a reply without end would never finish)
    sink->body->append(data, n);
    return n;
}

}  // namespace

OtpCheckReply LauncherContextNetwork::ApiCheckOtp(const std::string& userKey, const std::string& otp,
                                                  const std::string& clientIp, const std::string& serviceCode,
                                                  bool& requestFailed)
{
    const NetworkWeb::OtpCheckResult r = NetworkWeb::ApiCheckOtp(userKey, otp, clientIp, serviceCode, requestFailed);
    return OtpCheckReply{r.code, r.userId, r.webToken, r.nickname};
}

void LauncherContextNetwork::ApiWatchCallFromWatchData(const WatchData& data)
{
    NetworkWeb::ApiWatchCallFromWatchData(data);
}

void LauncherContextNetwork::ReportToWebhook(const std::string& text) { NetworkWeb::ReportToWebhook(text); }

bool LauncherContextNetwork::DownloadToFile(const std::string& url, const std::filesystem::path& file,
                                            std::uint64_t maxBytes, std::chrono::steady_clock::time_point deadline,
                                            std::int32_t gameIndex, bool reportProgress, bool fallback,
                                            std::int64_t& code, std::string& error)
{
    if (fallback) {
        // The one-shot retry ignores a cancelled tile (it only stops reporting to it), so a download
        // the player cancelled must not be retried at all.
        auto* view = reportProgress && gameIndex != 0 ? DownloadReceivers::GameView() : nullptr;
        if (view && view->IsGameDownloadCancelled(gameIndex)) {
            code = ContextNetwork::kDownloadCancelled;
            error = "Download cancelled";
            return false;
        }
        code = 0;
        if (DownloadUrlToFile(gameIndex, url, file.string(), reportProgress, &error, maxBytes, deadline))
            return true;
        code = -1;
        return false;
    }
    // The callback object exists only when progress is wanted; otherwise a null pointer is passed
    // and the download runs unobserved.
    std::optional<CDownloadCallback> callback;
    if (reportProgress)
        callback.emplace(url, 0, gameIndex, 1);
    const TransferResult r = UrlDownloadToFile(url, file.string(), callback ? &*callback : nullptr, maxBytes, deadline);
    error = r.error;
    if (r.cancelled) {
        code = ContextNetwork::kDownloadCancelled;  // the player's choice: no retry, no report
        error = "Download cancelled";
        return false;
    }
    if (r.noDiskRoom) {
        code = ContextNetwork::kDownloadNoDiskRoom;
        return false;
    }
    // An HTTP status outside 200-299 says more than libcurl's code, so it wins: a 404 gives 404,
    // while a 200 whose body broke off gives the curl code.
    code = r.ok ? 0 : (r.httpStatus != 0 && (r.httpStatus < 200 || r.httpStatus > 299) ? r.httpStatus : r.curlCode);
    return r.ok;
}

bool LauncherContextNetwork::FetchText(const std::string& url, std::size_t maxBytes, std::string& body)
{
    body.clear();
    CURL* curl = NetworkWeb::detail::NewHandle();
    if (!curl)
        return false;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* resolve = nullptr;
    TextSink sink{&body, maxBytes};
    // On an error here, such as an abort already in force, the transfer is skipped; the status
    // then stays 0 and the call fails below.
    CURLcode rc = NetworkWeb::detail::ApplyCommonOptions(curl, url, false, errorBuffer, &resolve);
    if (rc == CURLE_OK) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectText);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        rc = curl_easy_perform(curl);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle goes first, because it refers to the resolve list and the error buffer until it
    // is cleaned up.
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve);
    if (rc != CURLE_OK || status < 200 || status > 299) {
        // A failed fetch must not hand out a partial body or the text of an error page.
        body.clear();
        return false;
    }
    return true;
}

std::string LauncherContextNetwork::LocalIp() { return GetLocalIp(); }
