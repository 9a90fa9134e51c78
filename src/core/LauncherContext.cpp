/*
 * Keeps the launcher's shared state (sign-in, client address, options, languages, server
 * addresses, service codes, watch queue) behind one mutex and runs the steps that fill it. Network
 * replies, files and registry values are fetched with mutex_ free and stored in a short locked
 * step, so a slow download does not stall the getters. Sign-in goes through GetPublicIp,
 * RequestOtpCheck and CommitOtpCheck; document loads go through DownloadDocument and
 * DownloadWithFallback. The service code table must be built before games are looked up by code,
 * and the white-IP list loaded before SetClientIp decides the match.
 */
#include "core/LauncherContext.h"

#include <arpa/inet.h>

#include <algorithm>
#include <system_error>

#include "core/JsonText.h"

#include "core/CrashHandler.h"
#include "core/Deployment.h"
#include "core/GameInfoList.h"
#include "core/LauncherConst.h"
#include "core/Logger.h"
#include "core/UserOptions.h"
#include "core/Utilities.h"
#include "platform/AtomicFile.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"

// The position in this array is the slot number that GetServerUrl takes and LoadServerInfo fills,
// so slot 3 is purchase_history; moving an entry changes what existing slot numbers return. Names
// are matched case-sensitively, so the capital in Notice counts.
const char* const kServerUrlKeys[kServerUrlCount] = {
    "api",     "mypage",         "otp",          "purchase_history", "charge_history",
    "faq",     "service_center", "login_google", "login_facebook",   "login_apple",
    "sign_up", "find_id",        "find_pw",      "tesmar",           "Notice",
};

namespace {

namespace fs = std::filesystem;

constexpr const char* kServiceCodeKesu = "kesu";
constexpr const char* kStageMarker = "_stagemode.txt";
constexpr const char* kDebugMarker = "Cef_Debug.txt";
constexpr const char* kServerInfoFile = "serverionfo.json";
constexpr std::size_t kIpReplyLimit = 2047;

bool IsIpAddress(const std::string& text)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool FileExists(const char* name)
{
    std::error_code ec;
    return fs::exists(name, ec);
}

// Parses a JSON object document; false (and a null root) when it fails. jsoncpp throws on
// nesting beyond its depth limit; that is a malformed document too.
bool ParseJsonObject(const std::string& text, Json::Value& root)
{
    const bool ok = ParseJsonText(text, root) && root.isObject();
    if (!ok)
        root = Json::Value();
    return ok;
}

// The desktop's handler of web addresses.
class PlatformUrlOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override
    {
        const platform::Result result = platform::OpenUrl(url);
        if (!result)
            KLOG("%s", result.error.c_str());
        return result.ok;
    }
};

}  // namespace

LauncherContext& LauncherContext::GetInstance()
{
    static LauncherContext instance;
    return instance;
}

LauncherContext::LauncherContext() : urlOpener_(std::make_shared<PlatformUrlOpener>()) {}

LauncherContext::~LauncherContext() = default;

// ---- locked accessors ---------------------------------------------------------------------------

#define KE_GETTER(type, name, field)                                                                                   \
    type LauncherContext::name() const                                                                                 \
    {                                                                                                                  \
        std::lock_guard lock(mutex_);                                                                                  \
        return field;                                                                                                  \
    }

// Getters return copies made under the lock. Two calls in a row lock twice and can see different
// moments, so code that needs a matching pair, such as userKey with otp, must read both under one
// lock.
KE_GETTER(std::string, GetUserId, userId)
KE_GETTER(std::string, GetNickname, nickname)
KE_GETTER(std::string, GetWebToken, webToken)
KE_GETTER(std::string, GetClientIp, clientIp)
KE_GETTER(std::string, GetUserKey, userKey)
KE_GETTER(std::string, GetOtp, otp)
KE_GETTER(std::string, GetGameCode, gameCode)
KE_GETTER(bool, IsCommandLineLogin, commandLineLogin)
KE_GETTER(bool, IsSignedIn, !userId.empty())
KE_GETTER(std::int32_t, GetPageGameId, pageGameId)
KE_GETTER(std::int32_t, GetPageLanguageId, pageLanguageId)
KE_GETTER(std::int32_t, GetGameListPageSize, gameListPageSize)
KE_GETTER(std::int32_t, GetLanguageId, languageId)
KE_GETTER(std::int32_t, GetCloseAction, closeAction)
KE_GETTER(std::int32_t, GetGameStartAction, gameStartAction)
KE_GETTER(std::uint8_t, GetAutoStart, autoStart)
KE_GETTER(std::vector<LanguageInfo>, GetLanguageList, languages)
KE_GETTER(std::vector<std::string>, GetWhiteIps, whiteIps)
KE_GETTER(bool, IsWhiteIp, whiteIpMatched)
KE_GETTER(std::int32_t, GetLiveMode, liveMode)
KE_GETTER(std::shared_ptr<ContextNetwork>, Network, network_)

#define KE_SETTER(type, name, field)                                                                                   \
    void LauncherContext::name(type v)                                                                                 \
    {                                                                                                                  \
        std::lock_guard lock(mutex_);                                                                                  \
        field = std::move(v);                                                                                          \
    }

KE_SETTER(std::int32_t, SetPageGameId, pageGameId)
KE_SETTER(std::int32_t, SetPageLanguageId, pageLanguageId)
KE_SETTER(std::int32_t, SetGameListPageSize, gameListPageSize)
KE_SETTER(std::int32_t, SetLanguageId, languageId)
KE_SETTER(std::int32_t, SetCloseAction, closeAction)
KE_SETTER(std::int32_t, SetGameStartAction, gameStartAction)
KE_SETTER(std::uint8_t, SetAutoStart, autoStart)
KE_SETTER(std::string, SetUserId, userId)
KE_SETTER(std::string, SetNickname, nickname)
KE_SETTER(std::string, SetWebToken, webToken)
KE_SETTER(std::shared_ptr<ContextNetwork>, SetNetwork, network_)
KE_SETTER(std::shared_ptr<UrlOpener>, SetUrlOpener, urlOpener_)
KE_SETTER(std::shared_ptr<InstallDetector>, SetInstallDetector, installDetector_)
#undef KE_SETTER
#undef KE_GETTER

std::map<std::string, std::int32_t> LauncherContext::GetServiceCodes() const
{
    std::lock_guard lock(mutex_);
    return serviceCodes;
}

std::int32_t LauncherContext::IsLiveMode()
{
    // The marker is looked up on each call, so adding or removing the file changes the mode
    // without a restart; GetLiveMode returns just the last result stored here.
    const std::int32_t live = FileExists(kStageMarker) ? 0 : 1;
    std::lock_guard lock(mutex_);
    liveMode = live;
    return live;
}

bool IsLive() { return LauncherContext::GetInstance().IsLiveMode() != 0; }

// ---- sign-in state ------------------------------------------------------------------------------

void LauncherContext::SetClientIp(std::string value)
{
    std::lock_guard lock(mutex_);
    clientIp = std::move(value);
    // The match is worked out against the list as it is now: a list loaded later does not change
    // whiteIpMatched until the next call. GetPublicIp stores clientIp without this step, so its
    // result has to be passed on to SetClientIp to refresh the flag.
    whiteIpMatched = false;
    for (const auto& ip : whiteIps) {
        if (ip == clientIp)
            whiteIpMatched = true;
    }
}

void LauncherContext::SetUserKeyAndOtp(std::string key, std::string password)
{
    std::lock_guard lock(mutex_);
    userKey = std::move(key);
    otp = std::move(password);
}

void LauncherContext::ClearCommandLineLogin()
{
    std::lock_guard lock(mutex_);
    commandLineLogin = false;
}

void LauncherContext::ClearPageGameId() { SetPageGameId(0); }

void LauncherContext::SetCrashReportArmed(bool armed) { ::crashReportArmed.store(armed); }

bool LauncherContext::IsCrashReportArmed() const { return ::crashReportArmed.load(); }

// Takes no lock itself: CommitOtpCheck and Logout call it with mutex_ held, and a caller must hold
// it so that readers do not see a half-cleared sign-in. The game code and client address stay.
void LauncherContext::ClearSignIn()
{
    userId.clear();
    webToken.clear();
    nickname.clear();
    commandLineLogin = false;
    userKey.clear();
    otp.clear();
}

// The pieces of all arguments after the program name go into one list, leaving out KESU_Starter.
// An argument x:TESMAR:G1:K:12:34 gives fields[1] TESMAR, game code G1, key K and password 12:34,
// whose two halves are joined again because the split removed the ':' between them. The decoded
// credentials are then checked by OtpLogin, which needs the network to be set beforehand.
bool LauncherContext::ParseCommandLine(const std::vector<std::string>& args, std::string& outGameCode)
{
    if (args.size() < 3)
        return false;
    std::vector<std::string> fields;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "KESU_Starter")
            continue;
        // Every ':' splits, also a leading or trailing one (an empty piece is a field).
        std::size_t start = 0;
        for (std::size_t at; (at = args[i].find(':', start)) != std::string::npos; start = at + 1)
            fields.push_back(args[i].substr(start, at - start));
        fields.push_back(args[i].substr(start));
    }
    if (fields.size() < 3 || fields[1] != "TESMAR")
        return false;
    auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    const std::string code = field(2);
    {
        // The game code is stored before the key is looked at, so a false return can still leave
        // gameCode and outGameCode set.
        std::lock_guard lock(mutex_);
        gameCode = code;
    }
    outGameCode = code;
    const std::string key = field(3);
    const std::string password = field(4) + ":" + field(5);
    if (code.empty() || key.empty() || password.empty())
        return false;
    {
        std::lock_guard lock(mutex_);
        UrlDecode(key, userKey);
        UrlDecode(password, otp);
        commandLineLogin = true;
    }
    bool networkError = false;
    return OtpLogin(networkError);
}

bool LauncherContext::CompleteOtpCheck(bool& networkError, OtpCheckReply& reply)
{
    // The address goes through SetClientIp to refresh the white-IP match before the check. The
    // credentials are then copied under the lock, so the mutex is free while the request waits.
    const std::string ip = GetPublicIp();
    SetClientIp(ip);
    std::string key;
    std::string password;
    {
        std::lock_guard lock(mutex_);
        key = userKey;
        password = otp;
    }
    reply = RequestOtpCheck(key, password, ip, networkError);
    return CommitOtpCheck(reply, networkError);
}

OtpCheckReply LauncherContext::RequestOtpCheck(const std::string& key, const std::string& password,
                                               const std::string& ip, bool& networkError)
{
    // Changes no sign-in state, which lets the stored-credential path and CheckSnsLogin share it.
    // With no network set it reports networkError and an empty reply, which CommitOtpCheck treats
    // as a failed sign-in.
    networkError = false;
    if (auto net = Network())
        return net->ApiCheckOtp(key, password, ip, kServiceCodeKesu, networkError);
    networkError = true;
    return OtpCheckReply{};
}

bool LauncherContext::CommitOtpCheck(const OtpCheckReply& reply, bool networkError)
{
    std::lock_guard lock(mutex_);
    // Only result code 1 without a network error signs in. Anything else wipes the whole sign-in,
    // including the stored key, password and command-line flag, so a retry needs the credentials
    // set again. On success those three are kept.
    if (networkError || reply.resultCode != 1) {
        ClearSignIn();
        return false;
    }
    userId = reply.userId;
    webToken = reply.webToken;
    nickname = reply.nickname;
    return true;
}

bool LauncherContext::OtpLogin(bool& networkError)
{
    OtpCheckReply reply;
    return CompleteOtpCheck(networkError, reply);
}

bool LauncherContext::SnsLogin(SnsLoginReceiver* receiver, bool& networkError)
{
    OtpCheckReply reply;
    if (!CompleteOtpCheck(networkError, reply))
        return false;
    if (receiver && !IsCommandLineLogin())
        receiver->OnSnsLoginResult(reply.userId, reply.webToken);
    return true;
}

// First half of a two-step sign-in: does the slow network work and carries everything in the
// returned value, leaving the sign-in fields alone until ApplySnsLogin. It does change clientIp,
// through GetPublicIp.
LauncherContext::SnsCheck LauncherContext::CheckSnsLogin(std::string key, std::string password)
{
    SnsCheck check;
    check.clientIp = GetPublicIp();
    check.reply = RequestOtpCheck(key, password, check.clientIp, check.networkError);
    check.userKey = std::move(key);
    check.otp = std::move(password);
    return check;
}

bool LauncherContext::ApplySnsLogin(const SnsCheck& check, SnsLoginReceiver* receiver)
{
    // Cleared first because a leftover command-line flag would keep the receiver from being called
    // below. The credentials are stored before the commit, which wipes them again when the check
    // failed.
    ClearCommandLineLogin();
    SetUserKeyAndOtp(check.userKey, check.otp);
    SetClientIp(check.clientIp);
    if (!CommitOtpCheck(check.reply, check.networkError))
        return false;
    if (receiver && !IsCommandLineLogin())
        receiver->OnSnsLoginResult(check.reply.userId, check.reply.webToken);
    return true;
}

void LauncherContext::Logout()
{
    std::lock_guard lock(mutex_);
    ClearSignIn();
}

// ---- watch queue --------------------------------------------------------------------------------

void LauncherContext::QueueWatchRecord(const WatchData& record, const std::string& tag)
{
    WatchData copy = record;
    copy.tag = tag;
    std::lock_guard lock(mutex_);
    // At capacity the oldest record gives way to the new one, so the queue stays bounded when
    // records arrive faster than they are sent.
    if (watchQueue.size() >= kWatchQueueCapacity)
        watchQueue.pop_front();
    watchQueue.push_back(std::move(copy));
}

bool LauncherContext::PopOldestWatchRecord(WatchData& out)
{
    std::lock_guard lock(mutex_);
    if (watchQueue.empty())
        return false;
    out = std::move(watchQueue.front());
    watchQueue.pop_front();
    return true;
}

std::size_t LauncherContext::WatchQueueSize() const
{
    std::lock_guard lock(mutex_);
    return watchQueue.size();
}

void LauncherContext::SendNextWatchRecord()
{
    // The record leaves the queue before the send, so a push during a slow send never makes the
    // step remove a record it did not send.
    WatchData record;
    if (!PopOldestWatchRecord(record))
        return;
    if (auto net = Network())
        net->ApiWatchCallFromWatchData(record);
    if (FileExists(kDebugMarker)) {
        // The query is left out: webhook addresses carry their key there.
        AppendLogLine("Watch.log", record.url.substr(0, record.url.find('?')), false);
    }
}

// ---- configuration documents ---------------------------------------------------------------------

void LauncherContext::LoadLanguageInfo(const std::string& path)
{
    std::vector<LanguageInfo> list = ReadLanguageInfoFile(path);
    std::lock_guard lock(mutex_);
    languages = std::move(list);
}

// Gives a position in the list, not an id: with ids 3 and 7, id 7 gives 1. An unknown id gives 0,
// the same as the first language, and so does an empty list, so make sure the list has entries
// before indexing with the result.
std::int32_t LauncherContext::FindLanguageIndex(std::int32_t id) const
{
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (languages[i].id == id)
            return static_cast<std::int32_t>(i);
    }
    return 0;
}

std::string LauncherContext::GetCurrentLanguageCode() const
{
    std::lock_guard lock(mutex_);
    if (languages.empty())
        return {};
    for (const auto& info : languages) {
        if (info.id == languageId)
            return info.code;
    }
    return languages[0].code;
}

bool LauncherContext::DownloadWithFallback(const std::string& url, const fs::path& file, std::uint64_t maxBytes,
                                           std::chrono::steady_clock::time_point deadline, std::int32_t gameIndex,
                                           bool reportProgress, std::int64_t& code, std::string& error)
{
    auto net = Network();
    if (!net) {
        code = -1;
        error = "no network";
        return false;
    }
    // Both attempts share one deadline, so the second has only the time the first left over; they
    // differ only in the flag passed before code.
    if (net->DownloadToFile(url, file, maxBytes, deadline, gameIndex, reportProgress, false, code, error))
        return true;
    // Cancellation and lack of disk room end the download at once, since a second attempt would
    // not change either.
    if (code == ContextNetwork::kDownloadCancelled || code == ContextNetwork::kDownloadNoDiskRoom)
        return false;
    // The retry reports into its own variables, so after two failures code and error still
    // describe the first attempt, except that a cancelled retry replaces code.
    std::int64_t retryCode = 0;
    std::string retryError;
    if (net->DownloadToFile(url, file, maxBytes, deadline, gameIndex, reportProgress, true, retryCode, retryError))
        return true;
    if (retryCode == ContextNetwork::kDownloadCancelled)
        code = retryCode;  // cancelled during the retry: still the player's choice
    return false;
}

bool LauncherContext::DownloadDocument(const std::string& url, const fs::path& file, const char* what)
{
    std::int64_t code = 0;
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDocumentTimeoutMs);
    if (DownloadWithFallback(url, file, kDocumentLimit, deadline, 0, false, code, error))
        return true;
    KLOG("%s download failed: %s", what, error.c_str());
    if (auto net = Network())
        net->ReportToWebhook(RedactUrl(url) + " / " + std::to_string(code) + " / " + error + " / " + GetPublicIp());
    return false;
}

void LauncherContext::LoadServerInfo()
{
    const std::string url = LauncherConst::CdnUrl() + "/kelauncher/serverinfo2.json";
    if (!DownloadDocument(url, kServerInfoFile, "Server configuration"))
        return;
    Json::Value root;
    // An unreadable or oversized file becomes an empty text, which fails to parse and leaves the
    // addresses of an earlier load in place.
    if (ParseJsonObject(platform::ReadWholeFile(kServerInfoFile, kDocumentLimit).value_or(""), root)) {
        const char* sectionName = IsLiveMode() == 1 ? "live" : "stage";
        const Json::Value& section = root[sectionName];
        std::lock_guard lock(mutex_);
        // A key that is missing or not a string empties its slot, and a missing section empties
        // them all, so no address of an earlier load survives a document that parsed.
        for (int slot = 0; slot < kServerUrlCount; ++slot) {
            std::string value;
            if (section.isObject()) {
                const Json::Value& v = section[kServerUrlKeys[slot]];
                if (v.isString())
                    value = v.asString();
            }
            serverUrls[slot] = std::move(value);
        }
    } else {
        KLOG("Server configuration is not a JSON object; ignored");
    }
    std::error_code ec;
    fs::remove(kServerInfoFile, ec);
}

std::string LauncherContext::GetServerUrl(int slot) const
{
    if (slot < 0 || slot >= kServerUrlCount)
        return {};
    std::lock_guard lock(mutex_);
    return serverUrls[slot];
}

void LauncherContext::BuildServiceCodeTable()
{
    const std::vector<std::string> codes = Deployment().List("service_codes");
    std::lock_guard lock(mutex_);
    serviceCodes.clear();
    // Game indexes follow the order of the setting and start at 1, leaving 0 for an unknown code:
    // the list A, B gives A 1 and B 2. Reordering the setting therefore renumbers the games. For a
    // repeated code emplace keeps the first index, and the later one stays unused.
    for (std::size_t i = 0; i < codes.size(); ++i)
        serviceCodes.emplace(codes[i], static_cast<std::int32_t>(i + 1));
}

std::int32_t LauncherContext::GetGameIdByServiceCode(const std::string& code) const
{
    std::lock_guard lock(mutex_);
    const auto it = serviceCodes.find(code);
    return it == serviceCodes.end() ? 0 : it->second;
}

std::string LauncherContext::GetServiceCodeA(std::int32_t gameIndex) const
{
    std::lock_guard lock(mutex_);
    // Searches by value because the map is keyed by code. Indexes are unique in the table, so at
    // most one code matches; 0 and unknown indexes give "None".
    for (const auto& [code, index] : serviceCodes) {
        if (index == gameIndex)
            return code;
    }
    return "None";
}

std::string LauncherContext::GetServiceCodeW(std::int32_t gameIndex) const { return GetServiceCodeA(gameIndex); }

void LauncherContext::LoadWhiteIpList()
{
    {
        // Cleared before the download, so a failed load leaves the list empty, unlike
        // LoadServerInfo, which keeps its earlier values.
        std::lock_guard lock(mutex_);
        whiteIps.clear();
    }
    const std::string url = IsLiveMode() == 1 ? LauncherConst::WhiteIpListUrl() : LauncherConst::WhiteIpListUrlStage();
    const fs::path local = "Output/whiteip.json";
    std::error_code ec;
    fs::create_directories(local.parent_path(), ec);
    if (!DownloadDocument(url, local, "White-IP list"))
        return;
    Json::Value root;
    if (ParseJsonObject(platform::ReadWholeFile(local, kDocumentLimit).value_or(""), root) &&
        root["whiteip"].isArray()) {
        std::vector<std::string> list;
        for (const auto& entry : root["whiteip"]) {
            if (entry.isObject() && entry["ip"].isString())
                list.push_back(entry["ip"].asString());
        }
        std::lock_guard lock(mutex_);
        whiteIps = std::move(list);
    }
    fs::remove(local, ec);
}

std::string LauncherContext::GetPublicIp()
{
    {
        std::lock_guard lock(mutex_);
        clientIp.clear();
    }
    auto net = Network();
    if (!net)
        return {};
    std::string body;
    std::string ip;
    if (net->FetchText(LauncherConst::ApiUrl() + "/ipinfo", kIpReplyLimit, body))
        ip = TrimString(body);
    // The reply is used only if it is an address after trimming; a failed request or an error page
    // falls back to the local address.
    if (!IsIpAddress(ip))
        ip = net->LocalIp();
    std::lock_guard lock(mutex_);
    clientIp = ip;
    return ip;
}

bool LauncherContext::DownloadFile(FileDownloadRequest request)
{
    if (request.url.empty())
        return false;
    std::string path = request.localPath;
    // Folder\file.dat becomes Folder/file.dat: on POSIX a backslash is an ordinary file name
    // character, so no parent folder would be found or created.
    std::replace(path.begin(), path.end(), '\\', '/');
    const fs::path local(path);
    std::error_code ec;
    if (local.has_parent_path())
        fs::create_directories(local.parent_path(), ec);
    const auto deadline = request.timeoutMs > 0
                              ? std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeoutMs)
                              : std::chrono::steady_clock::time_point::max();
    std::int64_t code = 0;
    std::string error;
    if (DownloadWithFallback(request.url, local, request.maxBytes, deadline, request.gameIndex, request.reportProgress,
                             code, error))
        return true;
    // A cancel is the player's choice: it is logged, but errorText stays untouched and no report
    // is sent.
    if (code == ContextNetwork::kDownloadCancelled) {
        KLOG("Download cancelled: %s", RedactUrl(request.url).c_str());
        return false;
    }
    if (request.errorText)
        *request.errorText = "Patch Fail.";
    KLOG("Download failed: %s", error.c_str());
    if (auto net = Network()) {
        net->ReportToWebhook(RedactUrl(request.url) + " / " + std::to_string(code) + " / " +
                             GetServiceCodeA(request.gameIndex) + " / " + error + " / Patch Fail. / " + GetPublicIp());
    }
    return false;
}

bool LauncherContext::OpenUrl(const std::string& url)
{
    if (!platform::IsWebUrl(url)) {
        KLOG("Refused to open an address that is not http or https");
        return false;
    }
    std::shared_ptr<UrlOpener> opener;
    {
        // The shared pointer is copied so that the opener runs without the lock and stays alive
        // even if SetUrlOpener replaces it meanwhile.
        std::lock_guard lock(mutex_);
        opener = urlOpener_;
    }
    return opener && opener->Open(url);
}

bool LauncherContext::OpenTokenAuthPage(const std::string& returnUrl)
{
    const std::string base =
        (IsLiveMode() == 1 ? LauncherConst::AuthUrl() : LauncherConst::AuthUrlStage()) + "/api/auth/token_auth";
    return OpenUrl(base + "/?islauncher=1&tesmar_web_token=" + QueryValueEncode(GetWebToken()) +
                   "&returnURL=" + QueryValueEncode(returnUrl));
}

// ---- user options ----------------------------------------------------------------------------------

void LauncherContext::LoadUserOptions()
{
    if (const auto head = platform::ReadFileHead(kUserOptionsFile, kUserOptionsFileSize, platform::FileLinks::Refuse)) {
        const std::string_view bytes(*head);
        std::lock_guard lock(mutex_);
        // Starts from the current values, so a field that DecodeUserOptions does not set keeps its
        // value. Once the file has been read, the registry is not consulted, whatever the bytes
        // held.
        UserOptions options{languageId, closeAction, gameStartAction, autoStart};
        DecodeUserOptions(bytes, options);
        languageId = options.languageId;
        closeAction = options.closeAction;
        gameStartAction = options.gameStartAction;
        autoStart = options.autoStart;
        return;
    }
    // The live key in both modes.
    if (const auto language =
            platform::Registry().ReadDword(platform::RegistryRoot::HKCU, LauncherConst::RegistryKey, "Language")) {
        std::lock_guard lock(mutex_);
        languageId = static_cast<std::int32_t>(*language);
    }
}

bool LauncherContext::SaveUserOptions()
{
    UserOptions options;
    {
        // Copies all four options under one lock, then writes with the lock released, so the
        // getters do not wait for the disk.
        std::lock_guard lock(mutex_);
        options = UserOptions{languageId, closeAction, gameStartAction, autoStart};
    }
    std::string error;
    if (!WriteUserOptionsFile(kUserOptionsFile, options, &error)) {
        KLOG("%s", error.c_str());
        return false;
    }
    return true;
}

// ---- catalog query -------------------------------------------------------------------------------------

void LauncherContext::GetGamesByLastRun(std::vector<std::int32_t>& out)
{
    using platform::RegistryRoot;
    out.clear();
    std::shared_ptr<InstallDetector> detector;
    std::map<std::string, std::int32_t> codes;
    {
        // Works on copies, so the registry lookups and the detector run unlocked and the detector
        // may use this object's getters.
        std::lock_guard lock(mutex_);
        detector = installDetector_;
        codes = serviceCodes;
    }
    const platform::RegistryStore& registry = platform::Registry();
    const bool live = IsLiveMode() == 1;
    std::vector<std::pair<std::int32_t, std::uint64_t>> kept;
    for (const auto& [code, index] : codes) {
        const GameInfo game = GameInfoList::GetInstance().FindGame(index);
        if (game.displayName.empty())
            continue;
        const std::string key = game.GetRegistryKey(live);
        if (key.empty())
            continue;
        bool installed = registry.KeyExists(RegistryRoot::HKCU, key);
        if (!installed) {
            const std::string protocolKey = game.GetProtocolKey(live);
            const std::string altKey = game.Mode(live).altRegistryKey;
            // A protocol key, when the game has one, decides alone; the alternative registry key
            // is consulted only when there is none. A hit in either is just a hint: the detector
            // then runs, and the game counts only if its main key exists afterwards.
            const bool found = protocolKey.empty() ? !altKey.empty() && registry.KeyExists(RegistryRoot::HKCU, altKey)
                                                   : registry.KeyExists(RegistryRoot::HKCR, protocolKey);
            if (found && detector) {
                detector->DetectInstall(index);
                installed = registry.KeyExists(RegistryRoot::HKCU, key);
            }
        }
        if (!installed)
            continue;
        kept.emplace_back(index, registry.ReadQword(RegistryRoot::HKCU, key, "ESUTIME").value_or(0));
    }
    // Latest first, with a missing ESUTIME counted as 0. Equal times keep the order of the code
    // map, which is sorted by code: A 50, B 0, C 90, D 0 comes out as C, A, B, D.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& entry : kept)
        out.push_back(entry.first);
}
