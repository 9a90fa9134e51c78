// The web API wrappers of NetworkWeb: request bodies and reply mapping.
#include <json/json.h>

#include <cstdio>
#include <cstring>

#include "core/Deployment.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/MD5.h"
#include "core/Utilities.h"
#include "net/NetworkWeb.h"
#include "net/NetworkWebDetail.h"

namespace NetworkWeb {
namespace {

// How a reply member reads.
enum class Read { Missing, Ok, WrongType };

// Callers tell three outcomes apart: no such member, a usable number, or a member of another type.
// out is written only on Ok, so a caller's initial value survives the other two. An explicit JSON
// null is found by the lookup and so counts as WrongType, not Missing.
Read ReadInt(const Json::Value& reply, const char* name, std::int32_t& out)
{
    const Json::Value* v = reply.find(name, name + std::strlen(name));
    if (!v)
        return Read::Missing;
    if (v->isBool()) {
        out = v->asBool() ? 1 : 0;
        return Read::Ok;
    }
    // isInt also accepts a real with no fraction that fits the range, so 1.0 reads as 1, while 1.5
    // and the text "1" end as WrongType.
    if (v->isInt()) {
        out = v->asInt();
        return Read::Ok;
    }
    return Read::WrongType;
}

// A flag: a boolean, or a number that counts as true when it is not 0.
Read ReadFlag(const Json::Value& reply, const char* name, bool& out)
{
    const Json::Value* v = reply.find(name, name + std::strlen(name));
    if (!v)
        return Read::Missing;
    if (v->isBool()) {
        out = v->asBool();
        return Read::Ok;
    }
    // Numbers go through double so that fractions and values too large for an int still count: 0.5
    // gives true, 0 gives false.
    if (v->isNumeric()) {
        out = v->asDouble() != 0.0;
        return Read::Ok;
    }
    return Read::WrongType;
}

// Unlike the two readers above, it converts nothing: a number where text is expected is WrongType.
// An empty string is Ok, so callers that test only the outcome accept it.
Read ReadString(const Json::Value& reply, const char* name, std::string& out)
{
    const Json::Value* v = reply.find(name, name + std::strlen(name));
    if (!v)
        return Read::Missing;
    if (!v->isString())
        return Read::WrongType;
    out = v->asString();
    return Read::Ok;
}

// A form value: every byte but letters, digits and "-._~" %-encoded.
std::string FormValue(const std::string& value)
{
    return detail::PercentEncode(
        value, [](unsigned char c) { return detail::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

// A value inside the JSON object of a "req=" body: JSON-escaped, then the bytes that a form
// decoder would take apart %-encoded, so the server's form decoding gives the JSON text back.
std::string ReqValue(const std::string& value)
{
    // JSON escaping has to run first, as it works on the raw text. '%' must be encoded too, or a
    // literal "%41" in a value would arrive as "A"; likewise "a+b" is sent as "a%2Bb", since a
    // form decoder turns a bare '+' into a space.
    return detail::PercentEncode(JsonEscape(value), [](unsigned char c) {
        return c != '%' && c != '&' && c != '+' && c != '=' && c != '#' && c != ' ';
    });
}

std::string ReplaceEvery(std::string text, const std::string& pattern, const std::string& with)
{
    return ReplaceAll(std::move(text), pattern, with);
}

// Returns the decoded text by value, so that it can stand inside the expressions that build the
// OTP pair and the launch arguments.
std::string Decoded(const std::string& text)
{
    std::string out;
    UrlDecode(text, out);
    return out;
}

// Posts the body to the API path; the reply when it is a JSON object, else null.
Json::Value CallApi(const std::string& path, const std::string& body)
{
    bool parsed = false;
    Json::Value reply = CallCurl(MakeApiUrl(path), body, parsed);
    // Arrays and bare values are turned into null as well, because jsoncpp's find may only be used
    // on an object or null. Callers thus need a single isNull test before they read members; an
    // empty object passes it and then shows up as missing members.
    return parsed && reply.isObject() ? reply : Json::Value();
}

}  // namespace

// Returns whether the game is under maintenance. False alone is ambiguous: it also covers an
// unknown game and a failed request, and only the latter sets requestFailed. play keeps the
// caller's value in both of those cases.
bool ApiCheckMaintenance(std::int32_t gameIndex, bool& play, bool& requestFailed)
{
    requestFailed = false;
    const auto game = FindGameRef(gameIndex, IsLive());
    if (!game)
        return false;
    const Json::Value reply =
        CallApi("v1/kelauncher/check_maintenance", "service_code=" + FormValue(game->serviceCode));
    bool playFlag = false;
    bool isMT = false;
    // A missing flag is no error and stays false; only a member of the wrong type spoils the
    // reply.
    if (reply.isNull() || ReadFlag(reply, "play", playFlag) == Read::WrongType ||
        ReadFlag(reply, "isMT", isMT) == Read::WrongType) {
        requestFailed = true;
        return false;
    }
    // play is handed out before the "result_code" test, so it is valid even when that test returns
    // false. For a reply with play 1 and isMT true but no "result_code", play becomes true and the
    // function returns false. Only the presence of "result_code" matters, not its value.
    play = playFlag;
    if (!reply.isMember("result_code"))
        return false;
    return isMT;
}

// Ends in one of three ways: requestFailed for an unusable reply, the server's own code for a
// refusal, or code 1 with the token and nickname. The result is filled only after both strings
// have been checked, so a failure never carries half of a sign-in.
LoginCheckResult ApiLoginCheck(const std::string& userId, const std::string& password, const std::string& clientIp,
                               bool& requestFailed)
{
    requestFailed = false;
    const std::string hashPassword = Md5HexOfString(password);
    const std::string fingerprint = Md5HexOfString(userId + Deployment().Text("platform_key"));
    // The two hashes are hex text and need no form encoding; the user ID and the address do.
    const std::string body = "game=kesu&user_id=" + FormValue(userId) + "&hash_password=" + hashPassword +
                             "&client_ip=" + FormValue(clientIp) + "&fingerprint=" + fingerprint;
    LoginCheckResult result;
    const Json::Value reply = CallApi("v1/kelauncher/login_check", body);
    std::int32_t code = -1;
    if (reply.isNull() || ReadInt(reply, "code", code) != Read::Ok) {
        requestFailed = true;
        return result;
    }
    // A refusal is a valid answer, so requestFailed stays false and the caller gets the code, for
    // example 0, with no token.
    if (code != 1) {
        result.code = code;
        return result;
    }
    std::string token, nickname;
    const Read tokenRead = ReadString(reply, "tesmar_web_token", token);
    const Read nickRead = ReadString(reply, "user_nickName", nickname);
    // A missing nickname is tolerated and leaves that field empty, but a nickname of the wrong
    // type rejects the whole reply.
    if (tokenRead == Read::WrongType || nickRead == Read::WrongType) {
        requestFailed = true;
        return result;
    }
    if (tokenRead == Read::Missing)
        return result;  // code -1: a sign-in without a token is no sign-in
    result.code = 1;
    result.webToken = std::move(token);
    result.nickname = std::move(nickname);
    return result;
}

// Returns the decoded key and OTP joined by ':', or an empty string on failure. A refusal by the
// server is reported through requestFailed too, unlike in ApiMakeGameLaunchArgs, which posts to
// the same path but passes the code on.
std::string ApiMakeOtp(const std::string& userId, const std::string& serviceCode, const std::string& clientIp,
                       bool& requestFailed)
{
    requestFailed = false;
    const std::string body = "req={\"user_id\":\"" + ReqValue(userId) + "\",\"client_ip\":\"" + ReqValue(clientIp) +
                             "\",\"service_code\":\"" + ReqValue(serviceCode) + "\",\"channeling_index\":0}";
    const Json::Value reply = CallApi("member/makeOTP_v2", body);
    std::int32_t code = 0;
    std::string userKey, userOtp;
    if (reply.isNull() || ReadInt(reply, "result_code", code) != Read::Ok || code != 1 ||
        ReadString(reply, "user_key", userKey) != Read::Ok || ReadString(reply, "user_otp", userOtp) != Read::Ok) {
        requestFailed = true;
        return {};
    }
    // Both parts are decoded before joining: a key "ab%2B" and an OTP "12" give "ab+:12".
    return Decoded(userKey) + ":" + Decoded(userOtp);
}

// Requests a key and OTP, then fills them into the game's argument template. An empty return needs
// both out-parameters to explain it: requestFailed for a malformed reply, a resultCode other than
// 1 for a refusal, and otherwise an unknown game, an empty template or a missing key or OTP.
std::string ApiMakeGameLaunchArgs(std::int32_t& resultCode, bool& requestFailed, const std::string& userId,
                                  const std::string& clientIp, const std::string& serviceCode, std::int32_t gameIndex,
                                  const std::string& webToken)
{
    requestFailed = false;
    const std::string body = "req={\"user_id\":\"" + ReqValue(userId) + "\",\"client_ip\":\"" + ReqValue(clientIp) +
                             "\",\"service_code\":\"" + ReqValue(serviceCode) +
                             "\",\"channeling_index\":0,\"web_token\":\"" + ReqValue(webToken) + "\"}";
    const Json::Value reply = CallApi("member/makeOTP_v2", body);
    std::int32_t code = 0;  // a missing "result_code" reads as 0: a refusal, not a failed request
    if (reply.isNull() || ReadInt(reply, "result_code", code) == Read::WrongType) {
        requestFailed = true;
        return {};
    }
    // Set only once the reply is readable; after an earlier failure resultCode still holds what
    // the caller put there.
    resultCode = code;
    if (code != 1)
        return {};
    const auto game = FindGameRef(gameIndex, IsLive());
    if (!game || game->launchArgsTemplate.empty())
        return {};
    std::string userKey, userOtp;
    const Read keyRead = ReadString(reply, "user_key", userKey);
    // The OTP is read only after a good key; without one it counts as Missing, so the test below
    // blames the key alone.
    const Read otpRead = keyRead == Read::Ok ? ReadString(reply, "user_otp", userOtp) : Read::Missing;
    if (keyRead == Read::WrongType || otpRead == Read::WrongType)
        requestFailed = true;
    if (keyRead != Read::Ok || otpRead != Read::Ok)
        return {};

    std::string args = game->launchArgsTemplate;
    // Each pattern includes its closing '>', so "<PUK>" cannot match inside "<PUKD>" or "<PUKE>".
    // The key and OTP each have a decoded, a re-encoded and an as-received form: for a key "a%2Bb"
    // these are "a+b", "a%252Bb" and "a%2Bb".
    args = ReplaceEvery(std::move(args), "<PTESMAR_TOKEN>", "fromKeLauncher::TESMAR");
    args = ReplaceEvery(std::move(args), "<PUKD>", Decoded(userKey));
    args = ReplaceEvery(std::move(args), "<PUKE>", UrlEncode(userKey));
    args = ReplaceEvery(std::move(args), "<PUK>", userKey);
    args = ReplaceEvery(std::move(args), "<PUOPTD>", Decoded(userOtp));
    args = ReplaceEvery(std::move(args), "<PUOPTE>", UrlEncode(userOtp));
    args = ReplaceEvery(std::move(args), "<PUOPT>", userOtp);
    // Every replacement scans the text inserted before it. With the user ID last, placeholder-like
    // text in it is not expanded by this function.
    args = ReplaceEvery(std::move(args), "<PCID>", userId);
    return args;
}

// Returns true only for a "result_code" of 1. A missing or different code means no, without
// requestFailed.
bool ApiCheckUseOtp(const std::string& userId, const std::string& clientIp, bool& requestFailed)
{
    requestFailed = false;
    const std::string body = "req={\"otp_service_code\":\"kesu\",\"service_code\":\"kesu\",\"user_id\":\"" +
                             ReqValue(userId) + "\",\"client_ip\":\"" + ReqValue(clientIp) + "\"}";
    const Json::Value reply = CallApi("v1/KesuAuthenticator/checkUseOTP", body);
    std::int32_t code = 0;
    // A null reply is folded into WrongType, so one test covers both kinds of failure.
    const Read read = reply.isNull() ? Read::WrongType : ReadInt(reply, "result_code", code);
    if (read == Read::WrongType) {
        requestFailed = true;
        return false;
    }
    return read == Read::Ok && code == 1;
}

// A refused OTP and a broken reply look the same to the caller: requestFailed is set and the
// result is a default one. Code 1 does not promise that the strings are filled.
OtpCheckResult ApiCheckOtp(const std::string& userKey, const std::string& otp, const std::string& clientIp,
                           const std::string& serviceCode, bool& requestFailed)
{
    requestFailed = false;
    const std::string body = "req={\"user_key\":\"" + ReqValue(userKey) + "\",\"user_otp\":\"" + ReqValue(otp) +
                             "\",\"service_code\":\"" + ReqValue(serviceCode) + "\",\"client_ip\":\"" +
                             ReqValue(clientIp) + "\",\"channeling_index\":\"0\"}";
    OtpCheckResult result;
    const Json::Value reply = CallApi("member/checkOTP", body);
    std::int32_t code = 0;
    if (reply.isNull() || ReadInt(reply, "result_code", code) != Read::Ok || code != 1) {
        requestFailed = true;
        return result;
    }
    result.code = 1;
    // Each member is taken only when the one before it was there.
    std::string* const fields[] = {&result.userId, &result.webToken, &result.nickname};
    // Must stay in step with fields, as index i pairs a name with its target. If
    // "tesmar_web_token" is missing, the loop stops there: userId is kept and nickname stays empty
    // even when the reply has one.
    const char* const names[] = {"user_id", "tesmar_web_token", "nickname"};
    for (int i = 0; i < 3; ++i) {
        const Read read = ReadString(reply, names[i], *fields[i]);
        if (read == Read::WrongType) {
            requestFailed = true;
            // Returns a fresh result so that strings already taken, and code 1, are dropped.
            return OtpCheckResult{};
        }
        if (read == Read::Missing)
            break;
    }
    return result;
}

// Only builds the address; the visit is made by VisitAndAsk. live selects both the game entry and
// the host, and the token comes from the shared LauncherContext, so it must be stored there
// beforehand. An unknown game gives an empty return address instead of an error.
std::string MakeTokenAuthUrl(bool live, std::int32_t gameIndex)
{
    const auto game = FindGameRef(gameIndex, live);
    const std::string base = live ? LauncherConst::AuthUrl() : LauncherConst::AuthUrlStage();
    return base + "/api/auth/token_auth/?islauncher=1&tesmar_web_token=" +
           QueryValueEncode(LauncherContext::GetInstance().GetWebToken()) +
           "&returnURL=" + QueryValueEncode(game ? game->gamePageUrl : std::string{});
}

namespace {

// One handle with an in-memory cookie jar: the token sign-in visit, then the game's start request.
// Returns the start request's reply as an object, or null. A visit that cannot be made (bad address,
// no connection) ends it before the start request: without the sign-in cookie the start would go out
// unsigned. The visit's reply itself is not examined.
Json::Value VisitAndAsk(const std::string& authUrl, const std::string& startUrl)
{
    CURL* h = detail::NewHandle();
    if (!h)
        return {};
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    std::string reply;
    bool ok = false;
    // The order matters: the sign-in sets the cookie that the second request sends, and both share
    // the handle that holds the jar.
    for (const std::string* url : {&authUrl, &startUrl}) {
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_slist* resolve = nullptr;
        // Drops the sign-in page's body, so that only the start request's reply is parsed after
        // the loop.
        reply.clear();
        ReplySink sink{&reply};
        CURLcode rc = detail::ApplyCommonOptions(h, *url, false, errorBuffer, &resolve);
        if (rc == CURLE_OK) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);  // a forced reload: nothing from a cache
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlWriteCallback);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
            rc = curl_easy_perform(h);
        }
        // libcurl does not copy this list, so it is freed only after the transfer. It is freed on
        // the failure path too, and a null list is accepted.
        curl_slist_free_all(resolve);
        ok = rc == CURLE_OK;
        if (!ok)
            break;
    }
    curl_easy_cleanup(h);
    if (!ok)
        return {};
    bool parsed = false;
    Json::Value value = detail::ParseReply(reply, parsed);
    return value.isObject() ? value : Json::Value();
}

// Looks up a deployment text by key: "game_start_url" when live, "game_start_url_stage" otherwise.
std::string StartBase(const char* key, bool live)
{
    return Deployment().Text(std::string(key) + (live ? "" : "_stage"));
}

}  // namespace

// Fills the web token and country placeholders, which ApiMakeGameLaunchArgs leaves in its text.
// Any "code" except 0 counts as success here, unlike the calls that insist on 1.
bool ApiGameStart(bool live, std::int32_t gameIndex, std::string& launchArgs)
{
    const Json::Value reply =
        VisitAndAsk(MakeTokenAuthUrl(live, gameIndex), StartBase("game_start_url", live) + "/launcher/game_start");
    std::int32_t code = 0;
    std::string token, country;
    if (reply.isNull() || ReadInt(reply, "code", code) != Read::Ok || code == 0)
        return false;
    // Both strings are checked before the first replacement, so launchArgs is unchanged whenever
    // false is returned. A missing string is accepted, and its placeholder is replaced by nothing.
    if (ReadString(reply, "token", token) == Read::WrongType ||
        ReadString(reply, "countryCode", country) == Read::WrongType)
        return false;
    launchArgs = ReplaceEvery(std::move(launchArgs), "<PWEBTOKEN>", token);
    launchArgs = ReplaceEvery(std::move(launchArgs), "<PLANGCODE>", country);
    return true;
}

// The OTP variant: it wants "RESULT" to be exactly 1 and fills only the language placeholder,
// leaving "<PWEBTOKEN>" as it is.
bool ApiGameStartOtp(bool live, std::int32_t gameIndex, std::string& launchArgs)
{
    const Json::Value reply = VisitAndAsk(MakeTokenAuthUrl(live, gameIndex),
                                          StartBase("game_start_otp_url", live) + "/launcher/game_start_otp");
    std::int32_t result = 0;
    std::string lang;
    if (reply.isNull() || ReadInt(reply, "RESULT", result) != Read::Ok || result != 1 ||
        ReadString(reply, "lang_code", lang) == Read::WrongType)
        return false;
    launchArgs = ReplaceEvery(std::move(launchArgs), "<PLANGCODE>", lang);
    return true;
}

}  // namespace NetworkWeb
