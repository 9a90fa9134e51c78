/*
 * Stands in for the launcher's network: OTP checks get a scripted answer, watch data and webhook
 * texts are only stored, and downloads and text fetches really go through libcurl. One mutex
 * guards the recorded lists and the attempt counter, and the getters return copies taken under it,
 * so a test can look while other threads still call in. Both transfer methods share CurlGet, which
 * collects the reply in memory, and each then accepts only a 2xx status.
 */
#include "RecordingNetwork.h"

#include <curl/curl.h>

#include <cstdio>

namespace {

// Passed to libcurl as the callback's user pointer. It does not own the string, which has to
// outlive the transfer.
struct Sink {
    std::string* body;
    std::uint64_t maxBytes;  // 0 = no bound
};

// Returning a count other than the one offered makes libcurl abort the transfer with an error.
// With maxBytes 10 and 8 bytes held, a chunk of 3 would make 11, so 0 is returned and the body
// stays at 8.
size_t AppendBody(char* data, size_t size, size_t count, void* out)
{
    auto* sink = static_cast<Sink*>(out);
    if (sink->maxBytes && sink->body->size() + size * count > sink->maxBytes)
        return 0;
    sink->body->append(data, size * count);
    return size * count;
}

// GET with libcurl; the status and body of the reply. False when the transfer failed or the body
// would pass `maxBytes` (0 = no bound).
bool CurlGet(const std::string& url, long& status, std::string& body, std::uint64_t maxBytes = 0)
{
    Sink sink{&body, maxBytes};
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    const CURLcode rc = curl_easy_perform(curl);
    // Stays 0 when no HTTP reply arrived, for example on a refused connection, so callers can tell
    // that from a server's error status.
    status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK;
}

}  // namespace

OtpCheckReply RecordingNetwork::ApiCheckOtp(const std::string& userKey, const std::string& otp,
                                            const std::string& clientIp, const std::string& serviceCode,
                                            bool& requestFailed)
{
    std::lock_guard lock(mutex_);
    otpCalls_.push_back({userKey, otp, clientIp, serviceCode});
    // The call is recorded even when it is scripted to fail, and the caller then gets a
    // default-built reply.
    requestFailed = otpRequestFails;
    return otpRequestFails ? OtpCheckReply{} : otpReply;
}

void RecordingNetwork::ApiWatchCallFromWatchData(const WatchData& data)
{
    std::lock_guard lock(mutex_);
    sent_.push_back(data);
}

void RecordingNetwork::ReportToWebhook(const std::string& text)
{
    std::lock_guard lock(mutex_);
    reports_.push_back(text);
}

bool RecordingNetwork::DownloadToFile(const std::string& url, const std::filesystem::path& file, std::uint64_t maxBytes,
                                      std::chrono::steady_clock::time_point, std::int32_t, bool, bool,
                                      std::int64_t& code, std::string& error)
{
    {
        // The lock covers only the counter, so a slow transfer does not block the other methods.
        // Cancelled downloads count as attempts too.
        std::lock_guard lock(mutex_);
        ++downloadAttempts_;
    }
    if (cancelDownloads) {
        code = kDownloadCancelled;
        error = "Download cancelled";
        return false;
    }
    long status = 0;
    std::string body;
    if (!CurlGet(url, status, body, maxBytes) || status < 200 || status > 299) {
        code = status;
        error = "HTTP status " + std::to_string(status);
        return false;
    }
    // The file is opened only after the whole body has arrived, so a failed transfer leaves an
    // existing file as it was.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        code = -1;
        error = "cannot create file";
        return false;
    }
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    code = 0;
    return true;
}

bool RecordingNetwork::FetchText(const std::string& url, std::size_t maxBytes, std::string& body)
{
    long status = 0;
    // The bytes are appended to `body`, so the caller passes an empty string, and a failed fetch
    // can leave part of the reply in it.
    return CurlGet(url, status, body, maxBytes) && status >= 200 && status <= 299;
}

std::vector<RecordingNetwork::OtpCall> RecordingNetwork::OtpCalls() const
{
    std::lock_guard lock(mutex_);
    return otpCalls_;
}

std::vector<WatchData> RecordingNetwork::Sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> RecordingNetwork::Reports() const
{
    std::lock_guard lock(mutex_);
    return reports_;
}

int RecordingNetwork::DownloadAttempts() const
{
    std::lock_guard lock(mutex_);
    return downloadAttempts_;
}
