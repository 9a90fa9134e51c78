#pragma once
// LauncherContext: the one process-wide state object of KeLauncher. It holds the sign-in state,
// the live/stage mode, the server addresses of the configuration document, the site languages,
// the white-IP list, the service-code table, the user options and the queue of outgoing watch
// (telemetry) and webhook calls.
//
// Thread contract:
// - The sign-in strings (userKey, otp, gameCode, userId, nickname, webToken, clientIp) and the
//   watch queue are guarded by one mutex of the context; readers get copies.
// - The remaining fields are written during start-up or on the UI thread; their getters take the
//   same lock, so a worker that reads them gets a consistent copy.
// - Network work (sign-in check, watch send, downloads, reports) never runs under the lock.
//
// Network and shell effects go through ContextNetwork / UrlOpener, installed by the application
// at start-up (the implementation over NetworkWeb and the downloaders) and by tests (fakes or a
// loopback service). Without an installed network every request fails as "request failed".
// Registry values are read from the process's registry store (platform/RegistryStore.h).
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LanguageInfo.h"

// One outgoing watch or webhook call. The tag labels the failure report of the sender; it is empty
// in every queued record.
struct WatchData {
    std::string url;
    std::string body;
    std::string tag;

    WatchData() = default;
    WatchData(std::string url_, std::string body_) : url(std::move(url_)), body(std::move(body_)) {}
};

// Slots of the server configuration document, in document order.
enum ServerUrlSlot : int {
    kServerApi = 0,
    kServerMypage,
    kServerOtp,
    kServerPurchaseHistory,
    kServerChargeHistory,
    kServerFaq,
    kServerServiceCenter,
    kServerLoginGoogle,
    kServerLoginFacebook,
    kServerLoginApple,
    kServerSignUp,
    kServerFindId,
    kServerFindPw,
    kServerTesmar,
    kServerNotice,
    kServerUrlCount  // 15
};

// Document keys of the slots above ("api", "mypage", ..., "Notice").
extern const char* const kServerUrlKeys[kServerUrlCount];

// The argument of LauncherContext::DownloadFile.
struct FileDownloadRequest {
    std::int32_t gameIndex = 0;  // 0 when the download belongs to no game
    std::string url;
    std::string localPath;
    std::string displayName;  // handed to the progress callback
    // The whole download (first attempt and retry) ends by this many milliseconds after the call,
    // as a failure; 0 or less = no deadline. Documents have kDocumentTimeoutMs; payload files,
    // bound by their size, the disk's reserve and the low-speed rule, have none (a slow line is
    // honest).
    std::int32_t timeoutMs = 0;
    std::string* errorText = nullptr;  // receives "Patch Fail." on failure; may be null
    bool reportProgress = false;       // progress goes to the game's tile (or the restore dialog for 0)
    // Most bytes the file may hold: its listed size, or the cap of its kind (kDocumentLimit...);
    // a reply that runs past it fails the download. 0 = no bound but the disk's reserve, which
    // every download keeps.
    std::uint64_t maxBytes = 0;
};

// Caps of the downloaded documents by kind, in bytes (FileDownloadRequest::maxBytes).
inline constexpr std::uint64_t kDocumentLimit = 4ull << 20;       // configuration documents (JSON)
inline constexpr std::uint64_t kVersionTextLimit = 1ull << 20;    // version texts ("PatchVersion.txt")
inline constexpr std::uint64_t kListDocumentLimit = 16ull << 20;  // file lists and manifests

// How long the download of a small document (configuration documents, version texts, lists;
// first attempt and retry together) may take, in milliseconds; past it the download fails.
inline constexpr std::int32_t kDocumentTimeoutMs = 600000;

// Reply of the one-time-password sign-in check. resultCode 1 means success.
struct OtpCheckReply {
    std::int32_t resultCode = 0;
    std::string userId;
    std::string webToken;
    std::string nickname;
};

// What the context needs from the network layer. Every method may be called from any thread.
class ContextNetwork {
public:
    virtual ~ContextNetwork() = default;
    // NetworkWeb::ApiCheckOtp: requestFailed tells that the request itself failed.
    virtual OtpCheckReply ApiCheckOtp(const std::string& userKey, const std::string& otp, const std::string& clientIp,
                                      const std::string& serviceCode, bool& requestFailed) = 0;
    // NetworkWeb::ApiWatchCallFromWatchData: sends one record; the outcome is not examined.
    virtual void ApiWatchCallFromWatchData(const WatchData& data) = 0;
    // NetworkWeb::ReportToWebhook: queues a text report for the operators.
    virtual void ReportToWebhook(const std::string& text) = 0;
    // `code` of a download that ended because the player cancelled it (or the program is shutting
    // down): it is neither retried nor reported as a failure.
    static constexpr std::int64_t kDownloadCancelled = -2;
    // `code` of a download that stopped before the disk would fall below its reserve
    // (platform::DiskRoom): a retry would only fill the disk again, so none is made.
    static constexpr std::int64_t kDownloadNoDiskRoom = -3;

    // Downloads `url` into `file` (2xx and the whole body only; temporary file renamed on success);
    // a file that would pass `maxBytes` (0 = no bound) fails, and so does a download still running
    // at `deadline` (steady clock; time_point::max() = none). `fallback` tells the retry (the one-shot downloader) from
    // the first attempt. With `reportProgress` the bytes go to the tile of `gameIndex` (the restore dialog for 0),
    // which may cancel. `code` receives a numeric reason (0 on success, kDownloadCancelled when cancelled) and `error`
    // its text, for reports; kDownloadNoDiskRoom tells a download that ran out of disk room.
    virtual bool DownloadToFile(const std::string& url, const std::filesystem::path& file, std::uint64_t maxBytes,
                                std::chrono::steady_clock::time_point deadline, std::int32_t gameIndex,
                                bool reportProgress, bool fallback, std::int64_t& code, std::string& error) = 0;
    // GET `url` and return the body. False when the request failed or the body is longer than
    // `maxBytes`.
    virtual bool FetchText(const std::string& url, std::size_t maxBytes, std::string& body) = 0;
    // The machine's local address (GetLocalIp).
    virtual std::string LocalIp() = 0;
};

// Opens an address in the default browser. Returns false when it could not be started.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool Open(const std::string& url) = 0;
};

// Install detection of one game (GameInstaller::DetectInstall): finds an existing installation
// and writes the game's registry values.
class InstallDetector {
public:
    virtual ~InstallDetector() = default;
    virtual void DetectInstall(std::int32_t gameIndex) = 0;
};

// The sign-in dialog's receiver of a completed social sign-in. Called on the listener thread with
// copies of the values; the implementation re-posts to the UI thread.
class SnsLoginReceiver {
public:
    virtual ~SnsLoginReceiver() = default;
    virtual void OnSnsLoginResult(std::string userId, std::string webToken) = 0;
};

class LauncherContext {
public:
    // Most records the watch queue holds; a push onto a full queue drops the oldest record.
    static constexpr std::size_t kWatchQueueCapacity = 1000;

    // The single instance, created on first use (thread-safe).
    static LauncherContext& GetInstance();

    // A fresh context with the construction values (tests build their own).
    LauncherContext();
    ~LauncherContext();
    LauncherContext(const LauncherContext&) = delete;
    LauncherContext& operator=(const LauncherContext&) = delete;

    // Seams; each may be replaced at any time (the previous one stays alive for calls in flight).
    void SetNetwork(std::shared_ptr<ContextNetwork> network);
    void SetUrlOpener(std::shared_ptr<UrlOpener> opener);
    void SetInstallDetector(std::shared_ptr<InstallDetector> detector);

    // 1 live, 0 stage: stage when "_stagemode.txt" exists in the current directory (tested on
    // every call). Records the result in liveMode.
    std::int32_t IsLiveMode();
    std::int32_t GetLiveMode() const;  // the last result of IsLiveMode (1 at construction)

    // ---- sign-in state --------------------------------------------------------------------
    void SetUserId(std::string userId);
    void SetNickname(std::string nickname);
    void SetWebToken(std::string webToken);
    // Assigns clientIp and recomputes whiteIpMatched (exact, case-sensitive match of an entry).
    void SetClientIp(std::string clientIp);
    bool IsWhiteIp() const;
    // The social sign-in listener stores the values it received before calling SnsLogin.
    void SetUserKeyAndOtp(std::string userKey, std::string otp);
    // A sign-in made in the launcher (ID and password, social) replaces one handed over on the
    // command line.
    void ClearCommandLineLogin();

    std::string GetUserId() const;
    std::string GetNickname() const;
    std::string GetWebToken() const;
    std::string GetClientIp() const;
    std::string GetUserKey() const;
    std::string GetOtp() const;
    std::string GetGameCode() const;
    bool IsCommandLineLogin() const;
    bool IsSignedIn() const;  // userId not empty

    // Command-line hand-over. `args` are the process arguments, program name first. Returns the
    // result of the OTP sign-in, false when the hand-over is missing or malformed. `gameCode`
    // receives field 2 once the hand-over passed its first checks.
    bool ParseCommandLine(const std::vector<std::string>& args, std::string& gameCode);
    // OTP sign-in with userKey and otp. `networkError` tells whether the request itself failed.
    bool OtpLogin(bool& networkError);
    // Social sign-in completion (listener thread). On success and when the sign-in did not come
    // from the command line, `receiver` (may be null) gets copies of user id and web token.
    bool SnsLogin(SnsLoginReceiver* receiver, bool& networkError);
    // The same social sign-in in two steps, so that one whose listener was stopped meanwhile
    // changes nothing: CheckSnsLogin asks the web API about the received values and changes no
    // sign-in state (any thread); ApplySnsLogin then stores the values and what the check found,
    // as SnsLogin does (on the thread that decided the sign-in is still wanted).
    struct SnsCheck {
        std::string userKey;
        std::string otp;
        std::string clientIp;
        OtpCheckReply reply;
        bool networkError = false;
    };
    SnsCheck CheckSnsLogin(std::string userKey, std::string otp);
    bool ApplySnsLogin(const SnsCheck& check, SnsLoginReceiver* receiver);
    // Signs out: user id, web token, nickname, user key and one-time password empty.
    void Logout();

    // ---- page state -------------------------------------------------------------------------
    void SetPageGameId(std::int32_t gameIndex);
    void ClearPageGameId();
    std::int32_t GetPageGameId() const;
    void SetPageLanguageId(std::int32_t id);
    std::int32_t GetPageLanguageId() const;
    void SetGameListPageSize(std::int32_t size);
    std::int32_t GetGameListPageSize() const;

    // Set when the main window has created the browser; the crash handler writes its record only
    // then. The flag is the crash handler's process-wide one (core/CrashHandler.h).
    void SetCrashReportArmed(bool armed);
    bool IsCrashReportArmed() const;

    // ---- watch queue --------------------------------------------------------------------------
    // Appends a copy of `record` with its tag replaced by `tag`; drops the oldest when full.
    void QueueWatchRecord(const WatchData& record, const std::string& tag);
    // Removes the oldest record into `out`; false when the queue is empty.
    bool PopOldestWatchRecord(WatchData& out);
    std::size_t WatchQueueSize() const;
    // One step of the watch thread: sends the oldest record (if any) and removes it. With
    // "Cef_Debug.txt" present the address is appended to "log/Watch.log".
    void SendNextWatchRecord();

    // ---- configuration documents ------------------------------------------------------------
    // Replaces the language list with the records of the scrambled file `path`.
    void LoadLanguageInfo(const std::string& path);
    std::vector<LanguageInfo> GetLanguageList() const;
    // Index of the first language with `id`; 0 when none.
    std::int32_t FindLanguageIndex(std::int32_t id) const;
    // Code of the language of languageId (record 0 when none matches); empty without languages.
    std::string GetCurrentLanguageCode() const;

    // Fetches the server configuration document and fills the slots of the current mode. A failed
    // download is reported to the webhook and leaves the slots as they were.
    void LoadServerInfo();
    std::string GetServerUrl(int slot) const;  // "" for a slot out of range

    // Clears the table and inserts the 34 service codes of the deployment settings as game
    // indexes 1 to 34 (an existing code is not overwritten).
    void BuildServiceCodeTable();
    std::int32_t GetGameIdByServiceCode(const std::string& code) const;  // 0 when absent
    // First code in ascending order mapped to `gameIndex`; "None" when there is none.
    std::string GetServiceCodeA(std::int32_t gameIndex) const;
    std::string GetServiceCodeW(std::int32_t gameIndex) const;  // same text (UTF-8 in memory)
    std::map<std::string, std::int32_t> GetServiceCodes() const;

    // Fetches the white-IP list of the current mode.
    void LoadWhiteIpList();
    std::vector<std::string> GetWhiteIps() const;

    // The client's public address from the web API host's "/ipinfo" (trimmed, accepted only when
    // it is a valid IPv4 or IPv6 address); otherwise the local address. Stored in clientIp.
    std::string GetPublicIp();

    // Downloads request.url to request.localPath (folders created), with a fallback retry, both
    // within request.timeoutMs. On failure (a passed deadline included): "Patch Fail." into
    // errorText, a webhook report, false. A download the player cancelled is false alone: no
    // retry, no error text, no report.
    bool DownloadFile(FileDownloadRequest request);

    // Opens an http or https address in the default browser; anything else is refused (false).
    bool OpenUrl(const std::string& url);
    // Opens the token sign-in page with the web token and the return address.
    bool OpenTokenAuthPage(const std::string& returnUrl);

    // ---- user options ---------------------------------------------------------------------------
    // Reads "UserOption/kesu_Option.dat"; without the file, the live launcher key's "Language".
    void LoadUserOptions();
    // Writes the 13-byte options file (temporary file + rename). False when it could not be written.
    bool SaveUserOptions();

    std::int32_t GetLanguageId() const;
    void SetLanguageId(std::int32_t id);
    std::int32_t GetCloseAction() const;
    void SetCloseAction(std::int32_t action);
    std::int32_t GetGameStartAction() const;
    void SetGameStartAction(std::int32_t action);
    std::uint8_t GetAutoStart() const;
    void SetAutoStart(std::uint8_t autoStart);

    // ---- catalog query ----------------------------------------------------------------------------
    // Indexes of the installed games, most recently started (ESUTIME) first.
    void GetGamesByLastRun(std::vector<std::int32_t>& out);

private:
    std::shared_ptr<ContextNetwork> Network() const;
    // First attempt, then the fallback unless the first was cancelled or ran out of disk room; the
    // failure of the first attempt is what gets reported.
    bool DownloadWithFallback(const std::string& url, const std::filesystem::path& file, std::uint64_t maxBytes,
                              std::chrono::steady_clock::time_point deadline, std::int32_t gameIndex,
                              bool reportProgress, std::int64_t& code, std::string& error);
    // A configuration document by DownloadWithFallback within kDocumentTimeoutMs; a failure (a
    // passed deadline included) is logged as "<what> download failed: <error>" and reported to the
    // webhook (address with its secrets masked).
    bool DownloadDocument(const std::string& url, const std::filesystem::path& file, const char* what);
    bool CompleteOtpCheck(bool& networkError, OtpCheckReply& reply);
    OtpCheckReply RequestOtpCheck(const std::string& key, const std::string& password, const std::string& ip,
                                  bool& networkError);
    // Stores the check's user, or clears the sign-in when it failed; true when signed in.
    bool CommitOtpCheck(const OtpCheckReply& reply, bool networkError);
    void ClearSignIn();  // caller holds mutex_

    mutable std::mutex mutex_;

    std::string userKey;
    std::string otp;
    std::string gameCode;
    bool commandLineLogin = false;
    std::string userId;
    std::string nickname;
    std::string clientIp;
    std::string webToken;
    std::int32_t languageId = 0;
    std::int32_t pageLanguageId = 0;
    std::int32_t liveMode = 1;
    std::string serverUrls[kServerUrlCount];
    std::vector<LanguageInfo> languages;
    std::vector<std::string> whiteIps;
    std::map<std::string, std::int32_t> serviceCodes;
    std::int32_t closeAction = 0;
    std::int32_t gameStartAction = 0;
    std::int32_t gameListPageSize = 7;
    std::uint8_t autoStart = 1;
    std::int32_t pageGameId = 0;
    bool whiteIpMatched = false;
    std::deque<WatchData> watchQueue;

    std::shared_ptr<ContextNetwork> network_;
    std::shared_ptr<UrlOpener> urlOpener_;
    std::shared_ptr<InstallDetector> installDetector_;
};

// The mode of the process-wide context, tested now: true live, false stage (IsLiveMode != 0).
bool IsLive();
