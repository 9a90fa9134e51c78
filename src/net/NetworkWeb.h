#pragma once
// NetworkWeb: every HTTP POST KeLauncher makes with libcurl: the web API calls, the telemetry
// ("watch") calls and the webhook error reports, with the request primitives they are built on.
//
// Request rules shared by every call: a connect, a low-speed and a total time-out; a reply body of
// at most kReplyLimit bytes (a longer one fails the request as a failed transfer); an abort flag
// (AbortRequests) that ends transfers in flight at shutdown; TLS verification always on, with
// "cacert.pem" beside the program when present, else the system bundle; redirects of a request
// that started on https stay on https. Unless "NoDNS.txt" exists in the current directory, host
// names are resolved with the custom DNS servers (GetDnsServers) and handed to libcurl.
//
// Secrets (passwords, hashes, tokens, one-time passwords, the webhook key) never reach the log or a
// report: addresses are logged with their key and token values removed (RedactUrl), bodies never.
//
// Thread contract: every function may be called from any thread; each call owns its libcurl handle.
// The request settings (SetCaBundle, SetRequestTimeouts) are meant for start-up and tests.
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/CrashHandler.h"     // CrashRecord
#include "core/LauncherContext.h"  // WatchData
#include "core/Utilities.h"        // RedactUrl

namespace NetworkWeb {

// ---- request settings ------------------------------------------------------------------------

struct RequestTimeouts {
    long connectMs = 10000;     // TCP + TLS connect
    long lowSpeedSeconds = 30;  // abort when below 1 byte/s for this long
    long totalMs = 60000;       // whole transfer
    int dnsMs = 3000;           // custom DNS resolution
};
void SetRequestTimeouts(const RequestTimeouts& timeouts);
RequestTimeouts GetRequestTimeouts();

// CA bundle used for every TLS request instead of the default rule; "" restores the rule.
void SetCaBundle(const std::string& path);
// The bundle file the next request verifies against; "" = the system bundle.
std::string CaBundlePath();

// Ends every transfer in flight (within about a second) and fails new ones until ResumeRequests.
void AbortRequests();
void ResumeRequests();
// True after AbortRequests, or on a thread whose ThreadCancel flag is set.
bool RequestsAborted();

// The cancel flag of one worker's transfers: while an object lives on a thread, setting `flag`
// (from any thread) ends that thread's request or download in flight within about a second and
// fails its later ones, as AbortRequests does for the whole process. A window that lets a worker
// go sets its flag, so the worker's transfer ends instead of running to its time-outs. `flag` must
// outlive the object; objects nest (the innermost flag counts, AbortRequests always).
class ThreadCancel {
public:
    explicit ThreadCancel(const std::atomic<bool>& flag);
    ~ThreadCancel();
    ThreadCancel(const ThreadCancel&) = delete;
    ThreadCancel& operator=(const ThreadCancel&) = delete;

private:
    const std::atomic<bool>* previous_;
};
// The cancel flag of the calling thread's innermost ThreadCancel (null without one). A worker that
// hands a transfer to a helper thread of its own gives the helper the same flag, so one cancel
// ends both.
const std::atomic<bool>* CurrentThreadCancel();

// The masking of addresses for the log and reports (core/Utilities.h).
using ::RedactUrl;

// Text as the inside of a JSON string literal (quotes, backslashes and control characters escaped).
std::string JsonEscape(const std::string& text);

// ---- request primitives ------------------------------------------------------------------------

// Most bytes the body of one reply may hold (web API, watch and webhook answers, discarded ones
// included): far more than the service sends, so that a reply without end fails its request, as a
// failed transfer does, instead of growing.
inline constexpr std::size_t kReplyLimit = 4u << 20;

// Where a reply's body goes. `body` null: the reply is counted and dropped.
struct ReplySink {
    std::string* body = nullptr;
    std::size_t limit = kReplyLimit;
    std::size_t received = 0;  // bytes of the body so far (NUL bytes and dropped replies included)
    bool tooLarge = false;     // the body passed `limit`: the transfer was ended
};
// The text of a request that ended because its reply passed `limit`.
std::string ReplyTooLargeText(std::size_t limit);

// `sink` is a ReplySink. Appends the chunk (up to its first NUL byte) to the sink's body and returns
// size * count; once the body passes the sink's limit, returns 0 instead (libcurl then ends the
// transfer with CURLE_WRITE_ERROR) and sets tooLarge.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* sink);

// The custom DNS servers: the first line of "DNS.txt" in the current directory when it is not
// empty, else the deployment's "dns_servers" list.
std::string GetDnsServers();

// The API base (the "api" address of the server configuration document, LauncherContext's
// kServerApi slot) joined with `path` by exactly one "/".
std::string MakeApiUrl(const std::string& path);

// POST of `body` (form-encoded content type) to `url`; the reply parsed as JSON. A transfer failure
// costs one retry through CallCurlNoDns; when that fails too, both failures are reported to the
// webhook. `parsed` tells whether the reply parsed; a reply that does not parse gives null.
Json::Value CallCurl(const std::string& url, const std::string& body, bool& parsed);
// The retry: the same request without custom DNS servers and without a user agent. `errorText` is
// "" when the transfer succeeded, else "NoDNS : " + libcurl's error text (then the failure has
// already been reported).
Json::Value CallCurlNoDns(const std::string& url, const std::string& body, bool& parsed, std::string& errorText);
// POST of a JSON body to the watch server or the webhook; the reply is discarded (its size still
// counts against kReplyLimit). Only the transfer
// counts: an answer with an HTTP error status is no failure here (callers that must know whether a
// message was taken check the answer themselves). A failure with a non-empty `tag` is reported
// ("ApiWatch Error"). Returns the libcurl result code (0 = success).
int Watch_CallCurl(const std::string& url, const std::string& body, const std::string& tag);
// Watch_CallCurl with no tag (a failure is logged, not reported) for a caller that must not wait
// long: the whole request, name resolution included, gives up after `limit` (the general limits
// still hold where they are shorter).
int PostWebhookWithin(const std::string& url, const std::string& body, std::chrono::milliseconds limit);

// ---- error reports ---------------------------------------------------------------------------

// The facts every request-failure report ends with.
struct ReportTail {
    std::string publicIp;
    std::optional<std::int64_t> launcherVersion;  // present when the launcher key exists
    std::string osName;
    std::string languageName;
    std::string userId;  // "" when signed out
};
// Gathers the tail now: asks for the public IP anew, reads the launcher key of the current mode.
ReportTail CollectReportTail();

// "Api Error  / <code> / <error> / <ip> / <url>[ / Launcher Version : <v>] / OS  : <os>
//  / OS Language : <lang>[ / ID : <user>]" (one line; the url redacted).
std::string FormatApiErrorReport(int code, const std::string& errorText, const std::string& url,
                                 const ReportTail& tail);
// "ApiWatch Error  / <code> / <error> / <ip> / <url> / <tag>" + the same tail.
std::string FormatApiWatchErrorReport(int code, const std::string& errorText, const std::string& url,
                                      const std::string& tag, const ReportTail& tail);

// The robot's text message carrying `text` (JSON-escaped).
std::string MakeWebhookTextBody(const std::string& text);
// The robot's file message for an uploaded file.
std::string MakeWebhookFileBody(const std::string& mediaId);

// Queues the text report for the watch thread. Dropped quietly when the deployment has no key.
void ReportToWebhook(const std::string& text);
// Sends the text report at once, then uploads `filePath` and posts its file message. Dropped
// quietly when the deployment has no key. Returns true when the webhook took every step: a 2xx
// answer whose JSON "errcode", when present, is 0.
bool SendCrashReport(const std::string& text, const std::string& filePath, const std::string& tag);
// Uploads the file (multipart "sendfile", "filename", "submit") to `uploadUrl`, then posts the file
// message for the "media_id" of the reply (posted as Watch_CallCurl does, with `tag`). Returns true
// when the webhook took the upload (giving a media id) and the file message.
bool UploadWebhookFile(const std::string& uploadUrl, const std::string& filePath, const std::string& tag);

// The operators' text for a crash record: "RunTimeError / EIP : 0x<ip> / <record file name> /
// 0x<program md5> / <user id or Not Login> / <public ip>[ / Launcher Version : <v>] / OS  : <os>
// / OS Language : <lang>".
std::string FormatCrashReport(const CrashRecord& record, const ReportTail& tail);
// Sends every pending crash record of `dumpFolder` (text report, then the record as the file) and
// deletes each one that the webhook accepted (SendCrashReport true). A record that was not
// accepted stays for a later start, kMaxCrashReportTries times in all; then it is deleted with a
// log line. Runs at start-up, outside any crashing context. Without a webhook key nothing is sent
// and the records stay (no try is counted). Returns the number of records sent.
constexpr int kMaxCrashReportTries = 5;
int SendPendingCrashReports(const std::filesystem::path& dumpFolder = "dmp");

// ---- web API calls ------------------------------------------------------------------------------
// Every wrapper clears its request-failed flag on entry. A failed request: no reply, a reply that
// is not a JSON object, a member of the wrong type, or a missing member where the call needs it.
// Form values are %-encoded, values inside JSON bodies JSON-escaped.

struct LoginCheckResult {
    std::int32_t code = -1;  // 1 = signed in; otherwise the server's "code"
    std::string webToken;    // empty unless code is 1
    std::string nickname;
};

struct OtpCheckResult {
    std::int32_t code = 0;  // 1 = accepted
    std::string userId;
    std::string webToken;
    std::string nickname;
};

// The catalog facts the wrappers need about one game.
struct GameRef {
    std::string serviceCode;
    std::string launchArgsTemplate;  // of the requested mode
    std::string gamePageUrl;         // of the requested mode
};
// The game of `gameIndex` in the catalog (live or stage variants); nullopt when it is not there.
std::optional<GameRef> FindGameRef(std::int32_t gameIndex, bool live);

// True when the game is under maintenance; `play` receives the reply's "play" flag.
bool ApiCheckMaintenance(std::int32_t gameIndex, bool& play, bool& requestFailed);
LoginCheckResult ApiLoginCheck(const std::string& userId, const std::string& password, const std::string& clientIp,
                               bool& requestFailed);
// "user key:one-time password", both %-decoded; "" on failure.
std::string ApiMakeOtp(const std::string& userId, const std::string& serviceCode, const std::string& clientIp,
                       bool& requestFailed);
// The game's launch-argument template with its placeholders filled; "" on failure. `resultCode`
// receives the reply's "result_code" (so a caller can tell a closed-test refusal, -80).
std::string ApiMakeGameLaunchArgs(std::int32_t& resultCode, bool& requestFailed, const std::string& userId,
                                  const std::string& clientIp, const std::string& serviceCode, std::int32_t gameIndex,
                                  const std::string& webToken);
bool ApiCheckUseOtp(const std::string& userId, const std::string& clientIp, bool& requestFailed);
OtpCheckResult ApiCheckOtp(const std::string& userKey, const std::string& otp, const std::string& clientIp,
                           const std::string& serviceCode, bool& requestFailed);
// Token sign-in page of the game's web page, with the context's web token. Carries the token:
// never log it unredacted.
std::string MakeTokenAuthUrl(bool live, std::int32_t gameIndex);
// Visits the token sign-in page, then asks the game's "/launcher/game_start" (one handle, shared
// cookies) and fills "<PWEBTOKEN>" and "<PLANGCODE>". True when the placeholders were filled.
bool ApiGameStart(bool live, std::int32_t gameIndex, std::string& launchArgs);
// The same with "/launcher/game_start_otp" on the other game's host; fills "<PLANGCODE>".
bool ApiGameStartOtp(bool live, std::int32_t gameIndex, std::string& launchArgs);

// ---- telemetry -----------------------------------------------------------------------------------

// The values of the common body members, gathered when the event is raised.
struct WatchFields {
    std::string osVersion;
    std::string osLang;
    std::string osTimeZone;
    std::string idpType;
    std::string idpId;
    std::string clientLogDatetime;
    std::string clientIp;
    std::string countryCode;
    std::string serviceCode;  // not part of the heartbeat body
};
std::string MakeHeartbeatBody(const WatchFields& f);
std::string MakeActionBody(const WatchFields& f);
std::string MakePatchBody(const WatchFields& f, std::int32_t installedVersion, std::int32_t newestVersion);
std::string MakeAnonymousBody(const WatchFields& f, const std::string& actionCode);

// Event calls. Signed in = the context's user id is not empty; a game index not in the catalog
// queues nothing. Bodies are built now, on the raising thread; the watch thread sends them later.
void ApiWatchDownload(std::int32_t gameIndex);          // signed in: ".../download"; else anonymous "download"
void ApiWatchStart(std::int32_t gameIndex);             // signed in only: ".../start"
void ApiWatchHeartbeat();                               // signed in: ".../heartbeat"; else anonymous "KeLauncher"
void ApiWatchInstall(std::int32_t gameIndex);           // signed in: ".../install"; else anonymous "install"
void ApiWatchInstallCancelled(std::int32_t gameIndex);  // always anonymous "install_Cancelled"
void ApiWatchPatch(std::int32_t gameIndex, std::int32_t installedVersion, std::int32_t newestVersion);
void ApiWatchLogin();  // signed in only: ".../login", service code "KESU"

// Builders: each gathers the fields and queues one record (watch base of the current mode + path).
void MakeWatchData(const std::string& serviceCode, const std::string& path);
void MakePatchWatchData(const std::string& serviceCode, const std::string& path, std::int32_t installedVersion,
                        std::int32_t newestVersion);
void MakeAnonymousWatchData(const std::string& serviceCode, const std::string& action);

// Sends one queued record with Watch_CallCurl; a failure is logged and the record dropped.
void ApiWatchCallFromWatchData(const WatchData& data);

}  // namespace NetworkWeb
