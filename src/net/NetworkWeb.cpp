/*
 * Sends the launcher's API calls, telemetry and webhook reports as libcurl POSTs and builds their
 * bodies. Requests get their shared options from ApplyCommonOptions, which reads the timeouts and
 * CA path under one mutex and honours the abort flags. API calls go out on the calling thread and
 * are retried once with the system's name resolution; telemetry events and text reports are built
 * at once but handed to LauncherContext's queue. ApiWatchCallFromWatchData posts one such record.
 * Crash records are sent directly, and a record is marked once it is delivered or its tries are
 * used up.
 */
#include "net/NetworkWeb.h"

#include "core/JsonText.h"
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/Deployment.h"
#include "core/GameInfoList.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "net/DnsResolver.h"
#include "net/NetworkWebDetail.h"
#include "platform/AtomicFile.h"
#include "platform/ProgramFolder.h"

namespace NetworkWeb {
namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML,like Gecko) "
                                   "Chrome/103.0.5060.134 Safari/537.36 Chrome";

// Process-wide and sticky: once set, requests fail until ResumeRequests clears it.
std::atomic<bool> g_abort{false};
// Borrowed, not owned; null while no ThreadCancel is in force on this thread.
thread_local const std::atomic<bool>* t_cancel = nullptr;  // ThreadCancel's flag on this thread
// Guards g_timeouts and g_caBundle, which any request reads through the getters below.
std::mutex g_settingsMutex;
RequestTimeouts g_timeouts;
std::string g_caBundle;  // override; "" = the rule

// Only `text` is lowered, so `prefix` must be given in lower case. The cast keeps bytes of 0x80
// and above in the range std::tolower accepts.
bool StartsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// libcurl calls this regularly during a transfer, also while no data moves, which is what lets an
// abort end a stalled request. It runs only because CURLOPT_NOPROGRESS is set to 0.
int ProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return RequestsAborted() ? 1 : 0;  // non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// The error_code overload makes an unreadable path count as absent instead of throwing. A bare
// name is looked up in the current directory.
bool FileExists(const char* name)
{
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}

// Host and port of an address, for CURLOPT_RESOLVE. False when the address does not parse.
bool HostAndPort(const std::string& url, std::string& host, std::string& port)
{
    CURLU* u = curl_url();
    if (!u)
        return false;
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        char* p = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, so an https
        // address without a port yields 443. The resolve entry cannot be written without a port.
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            host = h;
            port = p;
            ok = true;
        }
        // Both strings are allocated by libcurl and need its own free function; null is accepted,
        // so a half-finished lookup is covered too.
        curl_free(h);
        curl_free(p);
    }
    curl_url_cleanup(u);
    return ok;
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

void SetRequestTimeouts(const RequestTimeouts& timeouts)
{
    std::lock_guard lock(g_settingsMutex);
    g_timeouts = timeouts;
}

RequestTimeouts GetRequestTimeouts()
{
    std::lock_guard lock(g_settingsMutex);
    return g_timeouts;
}

// An empty path removes the override and brings back the search beside the program.
void SetCaBundle(const std::string& path)
{
    std::lock_guard lock(g_settingsMutex);
    g_caBundle = path;
}

// The override wins and is returned without a check that it exists. Otherwise cacert.pem counts
// only as a regular file, and an empty result tells ApplyCommonOptions to leave libcurl's own CA
// setting alone. The lock is released before the disk is touched.
std::string CaBundlePath()
{
    {
        std::lock_guard lock(g_settingsMutex);
        if (!g_caBundle.empty())
            return g_caBundle;
    }
    std::error_code ec;
    const auto beside = platform::ProgramDir() / "cacert.pem";
    return std::filesystem::is_regular_file(beside, ec) ? beside.string() : std::string{};
}

void AbortRequests() { g_abort = true; }
void ResumeRequests() { g_abort = false; }
// Either flag is enough: the process-wide one stops requests on all threads, the thread's own one
// only those made on this thread.
bool RequestsAborted() { return g_abort.load() || (t_cancel && t_cancel->load()); }

// Installs the flag by address, so the flag must outlive this object. The earlier pointer is kept
// and put back by the destructor, so scopes may nest, provided they end in reverse order on the
// thread that created them.
ThreadCancel::ThreadCancel(const std::atomic<bool>& flag) : previous_(t_cancel) { t_cancel = &flag; }
ThreadCancel::~ThreadCancel() { t_cancel = previous_; }
const std::atomic<bool>* CurrentThreadCancel() { return t_cancel; }

std::string JsonEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// ---- request primitives ------------------------------------------------------------------------

std::string ReplyTooLargeText(std::size_t limit)
{
    return "The reply is larger than " + std::to_string(limit) + " bytes";
}

// Counts the bytes received against the limit, including those it does not store: with a limit of
// 1000 and 900 received, a block of 101 is refused. The flag lets the caller tell this case from
// other write errors. A null body discards the reply.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* sink)
{
    auto* s = static_cast<ReplySink*>(sink);
    const size_t total = size * count;
    if (total > s->limit - std::min(s->limit, s->received)) {
        s->tooLarge = true;
        return 0;
    }
    s->received += total;
    if (s->body) {
        // Storing stops at the first NUL of the block, yet the full size is returned, since a
        // smaller count would end the transfer.
        size_t take = 0;
        while (take < total && data[take] != '\0')
            ++take;
        s->body->append(data, take);
    }
    return total;
}

std::string GetDnsServers()
{
    // Only the first line counts; a server list is far shorter than this.
    if (const auto head = platform::ReadFileHead("DNS.txt", 64 * 1024)) {
        // Without a newline, find gives npos and substr takes the whole text. A carriage return
        // left by a Windows line end is cut off, so "a,b\r\n" yields "a,b"; an empty first line
        // falls through to the deployment setting.
        std::string line = head->substr(0, head->find('\n'));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            return line;
    }
    return Deployment().Text("dns_servers");
}

// Joins base and path with a slash when neither brings one: "x/api" and "v1" give "x/api/v1". An
// empty base gets no slash, and the path comes back alone.
std::string MakeApiUrl(const std::string& path)
{
    // The "api" address of the server configuration document (the section of the mode it was
    // loaded in); empty until that document has been read, and then no request can succeed.
    std::string base = LauncherContext::GetInstance().GetServerUrl(kServerApi);
    // The paths carry no leading slash; a base without a closing one still gives a valid address.
    if (!base.empty() && base.back() != '/' && !(path.size() && path.front() == '/'))
        base += '/';
    return base + path;
}

namespace detail {

bool IsHttps(const std::string& url) { return StartsWithNoCase(url, "https://"); }

// libcurl's global set-up has to come before the first handle and must not run twice at once,
// hence the once flag. The result may be null; otherwise the caller owns it and must clean it up.
CURL* NewHandle()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    return curl_easy_init();
}

// Prepares a handle; the caller may perform the request only when this returns CURLE_OK.
// `errorBuffer` needs CURL_ERROR_SIZE bytes and must stay alive as long as the handle uses it. The
// caller frees *resolveList after the handle, on failure as well.
CURLcode ApplyCommonOptions(CURL* h, const std::string& url, bool customDns, char* errorBuffer,
                            curl_slist** resolveList)
{
    const RequestTimeouts t = GetRequestTimeouts();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that began on https may not be redirected down to http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : "http,https");
    const std::string ca = CaBundlePath();
    if (!ca.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps libcurl from using signals for time-outs, which do not go together with requests on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, t.connectMs);
    // Together with the next option: a transfer slower than one byte a second for lowSpeedSeconds
    // is given up.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, t.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, t.totalMs);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    // The progress callback acts only once a transfer runs, so an abort already in force is caught
    // here, before any time goes into name resolution.
    if (RequestsAborted()) {
        std::snprintf(errorBuffer, CURL_ERROR_SIZE, "request aborted");
        return CURLE_ABORTED_BY_CALLBACK;
    }

    // A file named NoDNS.txt in the current directory switches the custom lookup off for all
    // requests.
    if (customDns && !FileExists("NoDNS.txt")) {
        std::string host, port;
        // A literal address needs no lookup. An address that does not parse is passed over here
        // and left for libcurl to reject.
        if (HostAndPort(url, host, port) && !DnsResolver::IsAddressLiteral(host)) {
            const DnsResult r = DnsResolver::Resolve(host, GetDnsServers(), t.dnsMs, &g_abort);
            if (!r.ok) {
                std::snprintf(errorBuffer, CURL_ERROR_SIZE, "Could not resolve host: %s (%s)", host.c_str(),
                              r.error.c_str());
                return CURLE_COULDNT_RESOLVE_HOST;
            }
            // Builds libcurl's "host:port:address,address" form. For host h, port 443 and
            // addresses A and B, where B contains colons, the entry is "h:443:A,[B]"; the brackets
            // keep an IPv6 address apart from the separators.
            std::string entry = host + ":" + port + ":";
            for (size_t i = 0; i < r.addresses.size(); ++i) {
                if (i)
                    entry += ',';
                const bool v6 = r.addresses[i].find(':') != std::string::npos;
                entry += v6 ? "[" + r.addresses[i] + "]" : r.addresses[i];
            }
            *resolveList = curl_slist_append(*resolveList, entry.c_str());
            // The entry covers this host and port only; a redirect to another host is resolved by
            // libcurl itself. The list is not copied and must live until the transfer is over.
            curl_easy_setopt(h, CURLOPT_RESOLVE, *resolveList);
        }
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    return CURLE_OK;
}

// Gives 0 when no reply arrived. Must be read before the handle is cleaned up.
long HttpStatus(CURL* h)
{
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool HasSuccessStatus(CURL* h)
{
    const long status = HttpStatus(h);
    return status >= 200 && status <= 299;
}

Json::Value ParseReply(const std::string& reply, bool& parsed)
{
    Json::Value value;
    parsed = ParseJsonText(reply, value);  // a partly read reply is no reply (null)
    return value;
}

}  // namespace detail

namespace {

// One POST with the options of the three primitives. Returns libcurl's result code (an HTTP error
// status is no transfer failure; a reply past kReplyLimit is one); `error` gets libcurl's error text
// on failure, `status` (optional)
// the reply's HTTP status. `wholeLimit`, when given, bounds the whole request (name resolution
// included) below the general limits.
CURLcode PostOnce(const std::string& url, const std::string& body, bool customDns, bool userAgent, std::string* reply,
                  std::string& error, long* status = nullptr,
                  std::optional<std::chrono::milliseconds> wholeLimit = std::nullopt)
{
    // Taken before the options are applied, because the custom name lookup happens in there and
    // has to count against wholeLimit.
    const auto start = std::chrono::steady_clock::now();
    CURL* h = detail::NewHandle();
    if (!h) {
        error = "curl_easy_init failed";
        return CURLE_FAILED_INIT;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* resolve = nullptr;
    ReplySink sink{reply};
    CURLcode rc = detail::ApplyCommonOptions(h, url, customDns, errorBuffer, &resolve);
    if (rc == CURLE_OK && wholeLimit) {
        // With a limit of 5000 ms and 1200 ms spent on resolving, 3800 ms are left. If the general
        // total is 30000 ms and the connect time-out 10000 ms, both are then lowered to 3800.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *wholeLimit - (std::chrono::steady_clock::now() - start));
        // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit at all; the request
        // fails here as a time-out instead.
        if (left.count() <= 0) {
            rc = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(errorBuffer, CURL_ERROR_SIZE, "no time left for the request");
        } else {
            const RequestTimeouts t = GetRequestTimeouts();
            const long totalMs = std::min<long>(t.totalMs, static_cast<long>(left.count()));
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(t.connectMs, totalMs));
        }
    }
    if (rc == CURLE_OK) {
        // Keeps the request a POST across 301, 302 and 303 redirects; by default libcurl would go
        // on with a GET and lose the body.
        curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        // The size has to be set before COPYPOSTFIELDS, which copies that many bytes; without it
        // the body would be measured up to its first NUL.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlWriteCallback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        if (userAgent)
            curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
        rc = curl_easy_perform(h);
    }
    if (status)
        *status = detail::HttpStatus(h);
    // An overlong reply is named first, since libcurl knows it only as a write error. Next comes
    // the detailed text, then the general one when the buffer is empty.
    if (rc != CURLE_OK)
        error = sink.tooLarge ? ReplyTooLargeText(sink.limit) : errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    // The handle is released before the list it refers to.
    curl_easy_cleanup(h);
    curl_slist_free_all(resolve);
    return rc;
}

}  // namespace

// Tries with the custom DNS servers and the browser user agent first, then once more with neither.
// Only a transfer failure leads to the retry: a reply with status 500 is parsed like any other.
// `parsed` tells whether the returned value came from a readable reply.
Json::Value CallCurl(const std::string& url, const std::string& body, bool& parsed)
{
    parsed = false;
    KLOG("Api  = %s", RedactUrl(url).c_str());
    std::string reply, error;
    const CURLcode rc = PostOnce(url, body, true, true, &reply, error);
    if (rc == CURLE_OK)
        return detail::ParseReply(reply, parsed);
    if (RequestsAborted())
        return Json::Value();  // shutting down: no retry, no report

    std::string retryError;
    Json::Value value = CallCurlNoDns(url, body, parsed, retryError);
    // Empty text means the retry's transfer completed, even if its reply could not be parsed.
    if (retryError.empty())
        return value;
    KLOG("Curl Error : %d", static_cast<int>(rc));
    // Reports the first attempt's code together with the retry's text, so both failures show in
    // one message.
    if (LauncherConst::HasWebhookKey())  // the tail costs a public-IP request
        ReportToWebhook(FormatApiErrorReport(rc, retryError, url, CollectReportTail()));
    return value;
}

// A non-empty errorText is the sign of a failed transfer, and callers test just that. The fixed
// prefix guarantees it is never empty on failure.
Json::Value CallCurlNoDns(const std::string& url, const std::string& body, bool& parsed, std::string& errorText)
{
    parsed = false;
    errorText.clear();
    std::string reply, error;
    const CURLcode rc = PostOnce(url, body, false, false, &reply, error);
    if (rc == CURLE_OK)
        return detail::ParseReply(reply, parsed);
    errorText = "NoDNS : " + error;
    KLOG("Curl Error : %d", static_cast<int>(rc));
    if (!RequestsAborted() && LauncherConst::HasWebhookKey())
        ReportToWebhook(FormatApiErrorReport(rc, error, url, CollectReportTail()));
    return Json::Value();
}

namespace {

// Watch_CallCurl's post, also giving the reply and its HTTP status to a caller that needs them.
int WatchPost(const std::string& url, const std::string& body, const std::string& tag, std::string* reply, long* status,
              std::optional<std::chrono::milliseconds> wholeLimit = std::nullopt)
{
    std::string error;
    const CURLcode rc = PostOnce(url, body, true, false, reply, error, status, wholeLimit);
    if (rc != CURLE_OK) {
        KLOG("ApiWatch Curl Error : %d", static_cast<int>(rc));
        // An empty tag turns the failure report off. PostWebhookWithin relies on this, so a failed
        // webhook post does not raise another webhook message.
        if (!tag.empty() && !RequestsAborted() && LauncherConst::HasWebhookKey())
            ReportToWebhook(FormatApiWatchErrorReport(rc, error, url, tag, CollectReportTail()));
    }
    return static_cast<int>(rc);
}

// Whether the robot took what was posted: a 2xx answer whose JSON "errcode", when there is one,
// is 0. A robot refuses a message (a bad key, a throttled sender) with 200 and another errcode.
bool WebhookAccepted(long status, const std::string& reply)
{
    if (status < 200 || status > 299) {
        KLOG("Webhook answered HTTP %ld", status);
        return false;
    }
    bool parsed = false;
    const Json::Value value = detail::ParseReply(reply, parsed);
    // A reply that is no JSON object, or has no errcode, is accepted on its 2xx status alone.
    if (!value.isObject() || !value.isMember("errcode"))
        return true;
    const Json::Value& code = value["errcode"];
    // Only the number 0 counts as success; a text "0" is not integral, so it is refused and logged
    // as "?".
    if (code.isIntegral() && code.asLargestInt() == 0)
        return true;
    KLOG("Webhook refused the message: errcode %s",
         code.isIntegral() ? std::to_string(code.asLargestInt()).c_str() : "?");
    return false;
}

// Posts one robot message as Watch_CallCurl does; true only when the robot took it.
bool PostWebhookMessage(const std::string& url, const std::string& body, const std::string& tag)
{
    std::string reply;
    long status = 0;
    // The reply is judged only when the transfer completed; after a failure the status and body
    // say nothing about acceptance.
    return WatchPost(url, body, tag, &reply, &status) == 0 && WebhookAccepted(status, reply);
}

}  // namespace

// Returns the CURLcode, 0 for a completed transfer. The HTTP status is not looked at, so an answer
// of 500 also gives 0.
int Watch_CallCurl(const std::string& url, const std::string& body, const std::string& tag)
{
    return WatchPost(url, body, tag, nullptr, nullptr);
}

// Like Watch_CallCurl, but `limit` bounds the request and a failure is only logged.
int PostWebhookWithin(const std::string& url, const std::string& body, std::chrono::milliseconds limit)
{
    return WatchPost(url, body, "", nullptr, nullptr, limit);
}

// ---- error reports ---------------------------------------------------------------------------

ReportTail CollectReportTail()
{
    LauncherContext& context = LauncherContext::GetInstance();
    ReportTail tail;
    tail.publicIp = context.GetPublicIp();
    const bool live = IsLive();
    const std::string_view key = live ? LauncherConst::RegistryKey : LauncherConst::RegistryKeyStage;
    // Without the key launcherVersion stays unset, and the report formats then leave the version
    // out instead of printing a number.
    if (RegistryKeyExists(RegistryRoot::HKCU, key)) {
        std::uint32_t version = 0;
        ReadRegistryDword(RegistryRoot::HKCU, key, "VERSION", version);
        tail.launcherVersion = static_cast<std::int32_t>(version);
    }
    tail.osName = GetOsName();
    tail.languageName = GetLanguageName();
    tail.userId = context.GetUserId();
    return tail;
}

namespace {

// The shared end of both API reports. The version and the ID appear only when known, while the OS
// parts are always written, even if their values are empty.
std::string TailText(const ReportTail& tail)
{
    std::string out;
    if (tail.launcherVersion)
        out += " / Launcher Version : " + std::to_string(*tail.launcherVersion);
    out += " / OS  : " + tail.osName;
    out += " / OS Language : " + tail.languageName;
    if (!tail.userId.empty())
        out += " / ID : " + tail.userId;
    return out;
}

}  // namespace

// The address goes through RedactUrl because this text leaves the machine. Code 28 with the text
// "timeout" starts as "Api Error  / 28 / timeout / ", followed by the public IP and the address.
std::string FormatApiErrorReport(int code, const std::string& errorText, const std::string& url, const ReportTail& tail)
{
    return "Api Error  / " + std::to_string(code) + " / " + errorText + " / " + tail.publicIp + " / " + RedactUrl(url) +
           TailText(tail);
}

std::string FormatApiWatchErrorReport(int code, const std::string& errorText, const std::string& url,
                                      const std::string& tag, const ReportTail& tail)
{
    return "ApiWatch Error  / " + std::to_string(code) + " / " + errorText + " / " + tail.publicIp + " / " +
           RedactUrl(url) + " / " + tag + TailText(tail);
}

// The JSON is put together by hand, so the text must be escaped; a raw quote or line break in it
// would break the message.
std::string MakeWebhookTextBody(const std::string& text)
{
    return "{\"msgtype\":\"text\",\"text\":{ \"content\":\"" + JsonEscape(text) + " \"} }";
}

std::string MakeWebhookFileBody(const std::string& mediaId)
{
    return "{\t\t\t\t\"msgtype\":\"file\",\t\t\t\t\"file\":{ \t\t\t\t\"media_id\":\"" + JsonEscape(mediaId) +
           " \"\t\t\t\t} \t\t\t\t}";
}

// Only queues the message; the caller neither waits for the post nor learns its outcome. Without a
// webhook key the text is dropped.
void ReportToWebhook(const std::string& text)
{
    if (!LauncherConst::HasWebhookKey())
        return;
    LauncherContext::GetInstance().QueueWatchRecord(
        WatchData(LauncherConst::WebhookSendUrl(), MakeWebhookTextBody(text)), "");
}

// Posts on the calling thread and waits. The file is uploaded even when the text was not taken,
// but the result is true only when both were accepted, so a later try sends both again.
bool SendCrashReport(const std::string& text, const std::string& filePath, const std::string& tag)
{
    if (!LauncherConst::HasWebhookKey())
        return false;
    const bool textSent = PostWebhookMessage(LauncherConst::WebhookSendUrl(), MakeWebhookTextBody(text), tag);
    if (!textSent)
        KLOG("Watch Error : the crash report text was not taken");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool uploaded = UploadWebhookFile(LauncherConst::WebhookUploadUrl(), filePath, "dump");
    return textSent && uploaded;
}

// Works in two steps: the file is uploaded as a multipart form, then the media_id from the reply
// is posted as a file message. True only when the second post was accepted too.
bool UploadWebhookFile(const std::string& uploadUrl, const std::string& filePath, const std::string& tag)
{
    CURL* h = detail::NewHandle();
    if (!h)
        return false;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* resolve = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* form = nullptr;
    std::string reply;
    ReplySink sink{&reply};
    CURLcode rc = detail::ApplyCommonOptions(h, uploadUrl, false, errorBuffer, &resolve);
    if (rc == CURLE_OK) {
        form = curl_mime_init(h);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "sendfile");
        // The result is kept so that a file libcurl cannot open stops the upload before anything
        // is sent.
        rc = curl_mime_filedata(part, filePath.c_str());  // file name = the file's own name
        part = curl_mime_addpart(form);
        curl_mime_name(part, "filename");
        curl_mime_data(part, filePath.c_str(), CURL_ZERO_TERMINATED);
        part = curl_mime_addpart(form);
        curl_mime_name(part, "submit");
        curl_mime_data(part, "send", CURL_ZERO_TERMINATED);
        // An empty Expect header stops libcurl from asking for "100 Continue" and waiting for the
        // answer before it sends the body.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlWriteCallback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        // The upload is posted once, to the given address; no redirects.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        if (rc == CURLE_OK)
            rc = curl_easy_perform(h);
    }
    const long status = detail::HttpStatus(h);
    if (rc != CURLE_OK)
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n",
                     sink.tooLarge ? ReplyTooLargeText(sink.limit).c_str() : curl_easy_strerror(rc));
    // The form and both lists are in use by the handle, so they are freed after it. Those never
    // created are still null, which the free functions accept.
    curl_easy_cleanup(h);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    if (rc != CURLE_OK || !WebhookAccepted(status, reply))
        return false;

    bool parsed = false;
    const Json::Value value = detail::ParseReply(reply, parsed);
    // The type is checked as well as the presence, because a media_id that is no string cannot be
    // used in the file message.
    if (!value.isObject() || !value.isMember("media_id") || !value["media_id"].isString())
        return false;
    return PostWebhookMessage(LauncherConst::WebhookSendUrl(), MakeWebhookFileBody(value["media_id"].asString()), tag);
}

std::string FormatCrashReport(const CrashRecord& record, const ReportTail& tail)
{
    // Large enough for the longest case: 23 characters of text, 16 hex digits, 3 more characters
    // and the closing NUL make 43. Shorter addresses are padded to 8 digits, so 0x1234 prints as
    // 0x00001234.
    char head[64];
    std::snprintf(head, sizeof head, "RunTimeError / EIP : 0x%08llx / ",
                  static_cast<unsigned long long>(record.instructionPointer));
    std::string text = head + record.file.filename().string() + " / 0x" + record.digest + " / ";
    text += tail.userId.empty() ? std::string("Not Login") : tail.userId;
    text += " / " + tail.publicIp;
    if (tail.launcherVersion)
        text += " / Launcher Version : " + std::to_string(*tail.launcherVersion);
    text += " / OS  : " + tail.osName + " / OS Language : " + tail.languageName;
    return text;
}

// Sends the records found in the folder one after the other and returns how many were accepted.
// Without a webhook key nothing is read and no try is counted, so the records wait until there is
// one.
int SendPendingCrashReports(const std::filesystem::path& dumpFolder)
{
    if (!LauncherConst::HasWebhookKey())
        return 0;
    int sent = 0;
    for (const auto& file : PendingCrashRecords(dumpFolder)) {
        CrashRecord record;
        std::string error;
        // An unreadable record is logged and passed over; it neither counts as a try nor gets
        // marked.
        if (!ReadCrashRecord(file, record, &error)) {
            KLOG("%s", error.c_str());
            continue;
        }
        if (SendCrashReport(FormatCrashReport(record, CollectReportTail()), file.string(), "dump")) {
            // The mark is what takes a delivered record out of later runs. Failing to set it is
            // only logged, and the record still counts as sent now.
            if (!MarkCrashRecordSent(file, &error))
                KLOG("%s", error.c_str());
            ++sent;
            continue;
        }
        const int tries = CountCrashReportTry(file);
        // Were the limit 3, the first and second failures would leave the record in place and the
        // third would go on to the lines below. A dropped record gets the same mark as a delivered
        // one but is not added to `sent`.
        if (tries < kMaxCrashReportTries)
            continue;  // stays for the next start
        KLOG("Crash report of '%s' not accepted after %d tries: dropped", file.filename().string().c_str(), tries);
        if (!MarkCrashRecordSent(file, &error))
            KLOG("%s", error.c_str());
    }
    RemoveOrphanCrashReportTries(dumpFolder);
    return sent;
}

// ---- telemetry -----------------------------------------------------------------------------------

namespace {

// Writes one JSON member with a leading comma unless it is the first, so calls can simply be
// joined: a=x as first and then b=y give "a":"x","b":"y". Only the value is escaped; the name must
// be plain text.
std::string Member(const char* name, const std::string& value, bool first = false)
{
    return std::string(first ? "" : ",") + "\"" + name + "\":\"" + JsonEscape(value) + "\"";
}

// Returns the members without braces, so that each body maker can append its own before closing
// the object. It supplies the first member, so whatever follows needs the leading comma.
std::string CommonMembers(const WatchFields& f)
{
    return Member("os_code", "1", true) + Member("os_version", f.osVersion) + Member("os_lang", f.osLang) +
           Member("os_time_zone", f.osTimeZone) + Member("idp_type", f.idpType) + Member("idp_id", f.idpId) +
           Member("client_log_datetime", f.clientLogDatetime) + Member("client_ip", f.clientIp) +
           Member("country_code", f.countryCode);
}

}  // namespace

std::string MakeHeartbeatBody(const WatchFields& f) { return "{" + CommonMembers(f) + "}"; }

std::string MakeActionBody(const WatchFields& f)
{
    return "{" + CommonMembers(f) + Member("service_code", f.serviceCode) + "}";
}

// Both versions go out as JSON strings, not numbers: 12 is written as "12".
std::string MakePatchBody(const WatchFields& f, std::int32_t installedVersion, std::int32_t newestVersion)
{
    return "{" + CommonMembers(f) + Member("service_code", f.serviceCode) +
           Member("client_current_version", std::to_string(installedVersion)) +
           Member("user_current_version", std::to_string(newestVersion)) + "}";
}

std::string MakeAnonymousBody(const WatchFields& f, const std::string& actionCode)
{
    return "{" + CommonMembers(f) + Member("service_code", f.serviceCode) + Member("action_code", actionCode) + "}";
}

namespace {

// These paths are appended straight to the watch server's base address, so each needs its leading
// slash.
constexpr const char* kWatchDownload = "/api/v1/launcher/download";
constexpr const char* kWatchStart = "/api/v1/launcher/start";
constexpr const char* kWatchHeartbeat = "/api/v1/launcher/heartbeat";
constexpr const char* kWatchInstall = "/api/v1/launcher/install";
constexpr const char* kWatchPatch = "/api/v1/launcher/patch";
constexpr const char* kWatchLogin = "/api/v1/launcher/login";
constexpr const char* kWatchAnonymous = "/api/v1/launcher/anonymous";

struct SignIn {
    std::string userId;
    std::string nickname;
};

SignIn CurrentSignIn()
{
    LauncherContext& context = LauncherContext::GetInstance();
    return {context.GetUserId(), context.GetNickname()};
}

// The members every body shares, read now on the raising thread.
WatchFields CollectWatchFields(std::string idpType, std::string idpId, std::string serviceCode)
{
    WatchFields f;
    f.osVersion = GetOsName();
    f.osLang = GetLanguageName();
    f.osTimeZone = GetTimeZoneName();
    f.idpType = std::move(idpType);
    f.idpId = std::move(idpId);
    // The time of the event, fixed here because the record is queued and may be posted later.
    f.clientLogDatetime = GetUtcTimeString();
    f.clientIp = LauncherContext::GetInstance().GetClientIp();
    f.countryCode = GetCountryName();
    f.serviceCode = std::move(serviceCode);
    return f;
}

std::string WatchBase() { return IsLive() ? LauncherConst::WatchServerUrl() : LauncherConst::WatchServerUrlStage(); }

// The body is complete and the server already chosen when the record enters the queue, so a later
// sign-out or sign-in does not change what it says.
void Queue(const std::string& path, std::string body)
{
    LauncherContext::GetInstance().QueueWatchRecord(WatchData(WatchBase() + path, std::move(body)), "");
}

// The nickname decides the type: an account without one is sent as "KESU", one with a nickname as
// "SNS".
const char* SignedInIdpType(const SignIn& s) { return s.nickname.empty() ? "KESU" : "SNS"; }

// A game-bound event: the signed-in body to `path`, else (when `anonymousAction` is given) the
// anonymous body with that action.
void GameEvent(std::int32_t gameIndex, const char* path, const char* anonymousAction)
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    // An empty display name is how an unknown game index shows; the event is then dropped.
    if (game.displayName.empty())
        return;
    const SignIn s = CurrentSignIn();
    if (!s.userId.empty())
        MakeWatchData(game.serviceCode, path);
    else if (anonymousAction)
        MakeAnonymousWatchData(game.serviceCode, anonymousAction);
}

}  // namespace

// Gives nullopt for an unknown index, so callers need not test for an empty game. `live` selects
// which mode's values and page address are returned.
std::optional<GameRef> FindGameRef(std::int32_t gameIndex, bool live)
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (game.displayName.empty())
        return std::nullopt;
    return GameRef{game.serviceCode, game.SelectByStage(live), game.Mode(live).gamePageUrl};
}

// Does not check for a sign-in: signed out, it would queue a record with an empty idp_id. Callers
// here test the user id first.
void MakeWatchData(const std::string& serviceCode, const std::string& path)
{
    const SignIn s = CurrentSignIn();
    Queue(path, MakeActionBody(CollectWatchFields(SignedInIdpType(s), s.userId, serviceCode)));
}

void MakePatchWatchData(const std::string& serviceCode, const std::string& path, std::int32_t installedVersion,
                        std::int32_t newestVersion)
{
    const SignIn s = CurrentSignIn();
    Queue(path, MakePatchBody(CollectWatchFields(SignedInIdpType(s), s.userId, serviceCode), installedVersion,
                              newestVersion));
}

// Puts the anonymous user constant into idp_type and leaves idp_id empty. The event is told apart
// by its action code, since all of these share one path.
void MakeAnonymousWatchData(const std::string& serviceCode, const std::string& action)
{
    Queue(kWatchAnonymous,
          MakeAnonymousBody(CollectWatchFields(std::string(LauncherConst::AnonymousUserId), "", serviceCode), action));
}

void ApiWatchDownload(std::int32_t gameIndex) { GameEvent(gameIndex, kWatchDownload, "download"); }
// The null action means a game start is reported only for a signed-in user.
void ApiWatchStart(std::int32_t gameIndex) { GameEvent(gameIndex, kWatchStart, nullptr); }
void ApiWatchInstall(std::int32_t gameIndex) { GameEvent(gameIndex, kWatchInstall, "install"); }

// Goes out as an anonymous record even when a user is signed in.
void ApiWatchInstallCancelled(std::int32_t gameIndex)
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (!game.displayName.empty())
        MakeAnonymousWatchData(game.serviceCode, "install_Cancelled");
}

void ApiWatchPatch(std::int32_t gameIndex, std::int32_t installedVersion, std::int32_t newestVersion)
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (game.displayName.empty())
        return;
    // The version numbers are part of the signed-in record only; the anonymous one says just that
    // a patch took place.
    if (!CurrentSignIn().userId.empty())
        MakePatchWatchData(game.serviceCode, kWatchPatch, installedVersion, newestVersion);
    else
        MakeAnonymousWatchData(game.serviceCode, "patch");
}

void ApiWatchHeartbeat()
{
    const SignIn s = CurrentSignIn();
    if (s.userId.empty()) {
        MakeAnonymousWatchData("KeLauncher", "heartbeat");
        return;
    }
    // Unlike the game events, which send the user id, the heartbeat prefers the nickname: user
    // "u1" with nickname "n" is sent as "n", and as "u1" when there is no nickname.
    const std::string idpId = s.nickname.empty() ? s.userId : s.nickname;
    Queue(kWatchHeartbeat, MakeHeartbeatBody(CollectWatchFields(SignedInIdpType(s), idpId, "")));
}

// Call it after the user id has been stored in LauncherContext; before that the event is silently
// dropped.
void ApiWatchLogin()
{
    if (!CurrentSignIn().userId.empty())
        MakeWatchData("KESU", kWatchLogin);
}

// Posts one record on the calling thread and blocks until it ends. A failure is logged and the
// record is not queued again here.
void ApiWatchCallFromWatchData(const WatchData& data)
{
    const int rc = Watch_CallCurl(data.url, data.body, data.tag);
    if (rc != 0)
        KLOG("Watch Error : %d", rc);
}

}  // namespace NetworkWeb
