// The web API wrappers against the loopback service: the exact request of each call, and a table of
// replies per call with the result they map to (missing members, wrong types, non-objects, cut-off
// bodies and the calls' own edge cases).
#include <gtest/gtest.h>

#include "core/MD5.h"
#include "net/NetworkWeb.h"
#include "net/WebApi.h"
#include "support/NetFixture.h"

namespace {

// Each wrapper is driven through a table: a row installs a canned reply on the service, the call
// runs against it, and the return value, the output arguments and the failed flag are compared.
// The recorded request body is then checked as exact text. Game numbers resolve through the
// records added in the fixture, which supply the service code, the launch template and the home
// address. The later tests cover the sign-in visit that precedes a game start, the cookie the two
// requests share, and replies that are too large.
constexpr const char* kCut = "{\"result_code\":1,\"user_key\":\"k";  // a body cut off mid-member

class NetworkWebApi : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        // The template lists the raw, decoded and encoded forms of both key and OTP, so one
        // expected string checks them together. The second <PUK> at the end shows that a repeated
        // placeholder is replaced as well.
        AddGame(3, "KSG03", "-t <PTESMAR_TOKEN> <PUK>|<PUKD>|<PUKE>|<PUOPT>|<PUOPTD>|<PUOPTE>|<PCID>|<PUK>",
                "https://g3.example/home");
        AddGame(6, "KSG06");  // no launch-argument template
    }
    std::string LastBody(const std::string& path)
    {
        const auto requests = svc.Requests(path);
        return requests.empty() ? "<none>" : requests.back().body;
    }
    ::NetworkWebApi api;  // the real implementation of the engine's interface
};

TEST_F(NetworkWebApi, CheckMaintenance)
{
    const std::string path = "/v1/kelauncher/check_maintenance";
    // A failed row leaves `play` at the caller's true and returns false, so an unreadable answer
    // does not block playing. The result code does not decide anything here: with 0 and isMT 1 the
    // call still reports maintenance.
    struct Case {
        const char* reply;
        bool maintenance;
        bool play;  // the caller set true
        bool failed;
    };
    const Case cases[] = {
        {"{\"play\":true}", false, true, false},                           // no result_code: play only
        {"{\"result_code\":0,\"play\":1,\"isMT\":1}", true, true, false},  // numbers are flags
        {"{\"result_code\":5,\"play\":false,\"isMT\":0}", false, false, false},
        {"{\"result_code\":1}", false, false, false},                 // missing flags read false
        {"{\"result_code\":1,\"play\":\"yes\"}", false, true, true},  // wrong type
        {"{\"result_code\":1,\"isMT\":[1]}", false, true, true},
        {"[1]", false, true, true},
        {"{\"play\":tr", false, true, true},
        {"", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        svc.Json("POST", path, 200, c.reply);
        bool play = true;
        // The flag starts as the opposite of the expected value, so a row passes only if the call
        // really writes it. The other tables do the same.
        bool failed = !c.failed;
        EXPECT_EQ(api.ApiCheckMaintenance(3, play, failed), c.maintenance);
        EXPECT_EQ(play, c.play);
        EXPECT_EQ(failed, c.failed);
    }
    EXPECT_EQ(LastBody(path), "service_code=KSG03");

    // A game that is not in the catalog: no request, flag cleared, play untouched.
    svc.ClearRequests();
    bool play = true;
    bool failed = true;
    EXPECT_FALSE(api.ApiCheckMaintenance(21, play, failed));
    EXPECT_TRUE(play);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(NetworkWebApi, LoginCheck)
{
    const std::string path = "/v1/kelauncher/login_check";
    // A code of -1 has two causes which the failed flag separates: an unreadable reply sets it, a
    // sign-in with code 1 but no token does not. A refusal such as -5 keeps its code but drops the
    // token that came with it.
    struct Case {
        const char* reply;
        int code;
        const char* token;
        const char* nickname;
        bool failed;
    };
    const Case cases[] = {
        {"{\"code\":1,\"tesmar_web_token\":\"T1\",\"user_nickName\":\"Nick\"}", 1, "T1", "Nick", false},
        {"{\"code\":1,\"tesmar_web_token\":\"T1\"}", 1, "T1", "", false},
        {"{\"code\":1,\"user_nickName\":\"Nick\"}", -1, "", "", false},  // signed in without a token
        {"{\"code\":-5,\"tesmar_web_token\":\"T1\"}", -5, "", "", false},
        {"{}", -1, "", "", true},
        {"{\"code\":\"1\"}", -1, "", "", true},
        {"{\"code\":1,\"tesmar_web_token\":7}", -1, "", "", true},
        {"[]", -1, "", "", true},
        {"{\"code\":1,\"tesmar", -1, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        svc.Json("POST", path, 200, c.reply);
        bool failed = !c.failed;
        // The plus, the space and the ampersand would change or split the form if they were sent
        // raw.
        const auto r = api.ApiLoginCheck("player+1", "pa ss&word", "203.0.113.7", failed);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.webToken, c.token);
        EXPECT_EQ(r.nickname, c.nickname);
        EXPECT_EQ(failed, c.failed);
    }
    // The hash covers the user id as typed, before form encoding: "player+1" goes into the hash
    // while "player%2B1" goes into the body. The password is likewise hashed in its raw form.
    const std::string fingerprint = Md5HexOfString("player+1PLATFORMKEY-0123456789ABC");
    EXPECT_EQ(LastBody(path), "game=kesu&user_id=player%2B1&hash_password=" + Md5HexOfString("pa ss&word") +
                                  "&client_ip=203.0.113.7&fingerprint=" + fingerprint);
    bool failed = false;
    api.ApiLoginCheck("player+2", "pa ss&word", "203.0.113.7", failed);
    EXPECT_EQ(LastBody(path).find(fingerprint), std::string::npos) << "the fingerprint follows the user id";
}

TEST_F(NetworkWebApi, MakeOtp)
{
    const std::string path = "/member/makeOTP_v2";
    // On success the result is key and OTP, each percent-decoded, joined by a colon: "k%2F1" and
    // "o%3A2" give "k/1:o:2". Anything else, including a readable refusal with code 2, yields an
    // empty string and sets the flag.
    struct Case {
        const char* reply;
        const char* result;
        bool failed;
    };
    const Case cases[] = {
        {"{\"result_code\":1,\"user_key\":\"k%2F1\",\"user_otp\":\"o%3A2\"}", "k/1:o:2", false},
        {"{\"result_code\":2,\"user_key\":\"k\",\"user_otp\":\"o\"}", "", true},
        {"{\"result_code\":1,\"user_key\":\"k\"}", "", true},
        {"{\"result_code\":1,\"user_otp\":\"o\"}", "", true},
        {"{\"result_code\":1,\"user_key\":1,\"user_otp\":\"o\"}", "", true},
        {"{\"user_key\":\"k\",\"user_otp\":\"o\"}", "", true},
        {"\"text\"", "", true},
        {kCut, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        svc.Json("POST", path, 200, c.reply);
        bool failed = !c.failed;
        EXPECT_EQ(api.ApiMakeOtp("u1", "KSG03", "203.0.113.7", failed), c.result);
        EXPECT_EQ(failed, c.failed);
    }
    EXPECT_EQ(
        LastBody(path),
        "req={\"user_id\":\"u1\",\"client_ip\":\"203.0.113.7\",\"service_code\":\"KSG03\",\"channeling_index\":0}");
    // Values that would break the JSON or the form: escaped, and the server's form decoding gives
    // the JSON back.
    bool failed = false;
    api.ApiMakeOtp("a\"b&c+d", "KSG03", "1.2.3.4", failed);
    const std::string body = LastBody(path);
    // Escaping happens in two layers. JSON turns the quote into \" first, then form encoding turns
    // & into %26 and + into %2B. The 32 characters end just after the first letter of the next
    // member, so the whole encoded id is covered.
    EXPECT_EQ(body.substr(0, 32), "req={\"user_id\":\"a\\\"b%26c%2Bd\",\"c");
}

TEST_F(NetworkWebApi, MakeGameLaunchArgs)
{
    const std::string path = "/member/makeOTP_v2";
    // In the first row <PUK> keeps "k%41" as received, <PUKD> decodes it to "kA", and <PUKE>
    // writes each received byte as hex, so k, %, 4, 1 become %6B%25%34%31. The OTP goes through
    // the same three forms, and <PCID> becomes the user id.
    struct Case {
        int game;
        const char* reply;
        const char* args;
        int resultCode;  // the caller set 99
        bool failed;
    };
    const Case cases[] = {
        {3, "{\"result_code\":1,\"user_key\":\"k%41\",\"user_otp\":\"p%20q\"}",
         "-t fromKeLauncher::TESMAR k%41|kA|%6B%25%34%31|p%20q|p q|%70%25%32%30%71|u1|k%41", 1, false},
        {3, "{\"result_code\":-80}", "", -80, false},  // closed test: the caller reads the code
        {3, "{\"result_code\":1,\"user_key\":\"k\"}", "", 1, false},
        {3, "{\"result_code\":1,\"user_otp\":\"o\"}", "", 1, false},
        {3, "{\"result_code\":1,\"user_key\":\"k\",\"user_otp\":2}", "", 1, true},
        {6, "{\"result_code\":1,\"user_key\":\"k\",\"user_otp\":\"o\"}", "", 1, false},  // no template
        {3, "{\"user_key\":\"k\",\"user_otp\":\"o\"}", "", 0, false},                    // no result_code: a refusal
        {3, "{\"result_code\":\"1\"}", "", 99, true},
        {3, "7", "", 99, true},
        {3, kCut, "", 99, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        svc.Json("POST", path, 200, c.reply);
        // The value 99 shows whether the code was written. A cut-off body, a non-object or a code
        // of the wrong type leaves it alone, a missing code writes 0, and a wrongly typed OTP
        // fails the call after the 1 was already stored.
        int resultCode = 99;
        bool failed = !c.failed;
        EXPECT_EQ(api.ApiMakeGameLaunchArgs(resultCode, failed, "u1", "203.0.113.7", "KSG03", c.game, "WT9"), c.args);
        EXPECT_EQ(resultCode, c.resultCode);
        EXPECT_EQ(failed, c.failed);
    }
    // Same request as the plain OTP call, with the web token added as the last member.
    EXPECT_EQ(LastBody(path), "req={\"user_id\":\"u1\",\"client_ip\":\"203.0.113.7\",\"service_code\":\"KSG03\","
                              "\"channeling_index\":0,\"web_token\":\"WT9\"}");

    dir.Write("_stagemode.txt", "");  // the stage template of the catalog record
    // The second address is the stage base, so with the marker file present the request must
    // arrive under "/stage".
    LoadApiBase(svc.BaseUrl(), svc.Url("/stage"));
    svc.Json("POST", "/stage/member/makeOTP_v2", 200, "{\"result_code\":1,\"user_key\":\"k\",\"user_otp\":\"o\"}");
    int resultCode = 0;
    bool failed = false;
    // The 9 characters are the "stage:" prefix followed by the start of the ordinary template, "-t
    // ".
    EXPECT_EQ(api.ApiMakeGameLaunchArgs(resultCode, failed, "u1", "ip", "KSG03", 3, "WT9").substr(0, 9), "stage:-t ");
}

TEST_F(NetworkWebApi, CheckUseOtp)
{
    const std::string path = "/v1/KesuAuthenticator/checkUseOTP";
    // A missing code counts as "does not use OTP" and is not a failure; a code given as a string
    // is one.
    struct Case {
        const char* reply;
        bool uses;
        bool failed;
    };
    // clang-format off
    const Case cases[] = {
        {"{\"result_code\":1}", true, false},  {"{\"result_code\":0}", false, false},
        {"{}", false, false},                  {"{\"result_code\":\"1\"}", false, true},
        {"null", false, true},                 {"{\"result_code\":1", false, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        svc.Json("POST", path, 200, c.reply);
        bool failed = !c.failed;
        EXPECT_EQ(api.ApiCheckUseOtp("u1", "203.0.113.7", failed), c.uses);
        EXPECT_EQ(failed, c.failed);
    }
    // Both service codes are the fixed text "kesu"; the caller supplies only the user id and the
    // address.
    EXPECT_EQ(LastBody(path), "req={\"otp_service_code\":\"kesu\",\"service_code\":\"kesu\",\"user_id\":\"u1\","
                              "\"client_ip\":\"203.0.113.7\"}");
}

TEST_F(NetworkWebApi, CheckOtp)
{
    const std::string path = "/member/checkOTP";
    // Members are filled in the order user id, token, nickname. Unlike the launch arguments, a
    // failure here resets everything: a user id of the wrong type gives code 0 although the reply
    // said 1. A readable code of 0 also counts as failed.
    struct Case {
        const char* reply;
        int code;
        const char* userId;
        const char* token;
        const char* nickname;
        bool failed;
    };
    const Case cases[] = {
        {"{\"result_code\":1,\"user_id\":\"u\",\"tesmar_web_token\":\"t\",\"nickname\":\"n\"}", 1, "u", "t", "n",
         false},
        // The first missing member ends the filling, even when later ones are there.
        {"{\"result_code\":1,\"user_id\":\"u\",\"nickname\":\"n\"}", 1, "u", "", "", false},
        {"{\"result_code\":1}", 1, "", "", "", false},
        {"{\"result_code\":0,\"user_id\":\"u\"}", 0, "", "", "", true},
        {"{\"user_id\":\"u\"}", 0, "", "", "", true},
        {"{\"result_code\":1,\"user_id\":5}", 0, "", "", "", true},
        {"[\"result_code\"]", 0, "", "", "", true},
        {"{\"result_code\":1,\"user_id\":\"u", 0, "", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        svc.Json("POST", path, 200, c.reply);
        bool failed = !c.failed;
        const auto r = api.ApiCheckOtp("K1", "O:1", "203.0.113.7", "kesu", failed);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.userId, c.userId);
        EXPECT_EQ(r.webToken, c.token);
        EXPECT_EQ(r.nickname, c.nickname);
        EXPECT_EQ(failed, c.failed);
    }
    // The channeling index is the string "0" in this request, whereas the OTP request sends the
    // number 0.
    EXPECT_EQ(LastBody(path), "req={\"user_key\":\"K1\",\"user_otp\":\"O:1\",\"service_code\":\"kesu\","
                              "\"client_ip\":\"203.0.113.7\",\"channeling_index\":\"0\"}");
}

TEST_F(NetworkWebApi, TheLoopbackServiceAnswersEveryCallAsTheServiceDoes)
{
    svc.AddApiRoutes();
    // Both values start opposite to what the built-in reply should produce, so the checks below
    // prove that they were written.
    bool failed = true;
    bool play = false;
    EXPECT_FALSE(api.ApiCheckMaintenance(3, play, failed));
    EXPECT_TRUE(play);
    EXPECT_FALSE(failed);
    const auto login = api.ApiLoginCheck("u1", "pw", "203.0.113.7", failed);
    EXPECT_EQ(login.code, 1);
    EXPECT_EQ(login.webToken, "loopback-web-token");
    EXPECT_EQ(api.ApiMakeOtp("u1", "KSG03", "203.0.113.7", failed), "loopback-user-key:123456");
    EXPECT_FALSE(failed);
    int resultCode = 0;
    // The 46 characters cover the fixed token, the whole raw key and the first two letters of the
    // decoded key, which looks the same because it has nothing to decode.
    EXPECT_EQ(api.ApiMakeGameLaunchArgs(resultCode, failed, "u1", "203.0.113.7", "KSG03", 3, "WT").substr(0, 46),
              "-t fromKeLauncher::TESMAR loopback-user-key|lo");
    EXPECT_FALSE(api.ApiCheckUseOtp("u1", "203.0.113.7", failed));
    EXPECT_FALSE(failed);
    const auto otp = api.ApiCheckOtp("loopback-user-key", "123456", "203.0.113.7", "kesu", failed);
    EXPECT_EQ(otp.code, 1);
    EXPECT_EQ(otp.userId, "loopback-user");
    EXPECT_FALSE(failed);
}

TEST_F(NetworkWebApi, TokenAuthUrl)
{
    // The token is not an argument of the URL builder; it comes from this shared context, so it
    // has to be set first.
    LauncherContext::GetInstance().SetWebToken("WT1");
    EXPECT_EQ(NetworkWeb::MakeTokenAuthUrl(true, 3),
              svc.BaseUrl() +
                  "/api/auth/token_auth/?islauncher=1&tesmar_web_token=WT1&returnURL=https://g3.example/home");
    // With false the stage form is built: "/st" goes in front of the path and "/stage" is appended
    // to the game's home address.
    EXPECT_EQ(NetworkWeb::MakeTokenAuthUrl(false, 3), svc.BaseUrl() +
                                                          "/st/api/auth/token_auth/?islauncher=1&tesmar_web_token=WT1"
                                                          "&returnURL=https://g3.example/home/stage");
}

TEST_F(NetworkWebApi, TokenAuthUrlEncodesTheTokenAndAFailedVisitStopsTheStart)
{
    // The token mixes characters that a query treats specially with a two-byte UTF-8 letter, which
    // must come out as %C3%A9, one escape per byte.
    const std::string token = "W T&x+%\xC3\xA9";
    LauncherContext::GetInstance().SetWebToken(token);
    EXPECT_EQ(NetworkWeb::MakeTokenAuthUrl(true, 3),
              svc.BaseUrl() + "/api/auth/token_auth/?islauncher=1&tesmar_web_token=W%20T%26x%2B%25%C3%A9"
                              "&returnURL=https://g3.example/home");
    svc.Json("GET", "/g7/launcher/game_start", 200, "{\"code\":3,\"token\":\"TK\",\"countryCode\":\"KR\"}");

    std::string args = "<PWEBTOKEN>";
    EXPECT_TRUE(api.ApiGameStart(true, 3, args));
    const auto visits = svc.Requests("/api/auth/token_auth/");
    ASSERT_EQ(visits.size(), 1u);
    // The service decodes the query, so getting the original token back proves the encoding loses
    // nothing.
    EXPECT_EQ(visits[0].Param("tesmar_web_token"), token);
    EXPECT_EQ(visits[0].Param("x"), "");
    EXPECT_EQ(visits[0].Param("returnURL"), "https://g3.example/home");

    // The sign-in address now redirects to itself, so the visit can never complete. Both kinds of
    // start must then return false and leave the placeholders as they were.
    svc.Fault("/api/auth/token_auth/", LoopbackService::FaultKind::RedirectLoop);
    args = "<PWEBTOKEN>";
    EXPECT_FALSE(api.ApiGameStart(true, 3, args));
    EXPECT_FALSE(api.ApiGameStartOtp(true, 3, args));
    EXPECT_EQ(args, "<PWEBTOKEN>");
    // The single request is the one from the successful start above.
    EXPECT_EQ(svc.Requests("/g7/launcher/game_start").size(), 1u) << "a start went out without its sign-in visit";
    EXPECT_TRUE(svc.Requests("/g8/launcher/game_start_otp").empty());
}

TEST_F(NetworkWebApi, GameStartSharesTheSignInCookieAndFillsThePlaceholders)
{
    LauncherContext::GetInstance().SetWebToken("WT1");
    // The cookie is handed out only for the right token, and the game routes below give the row's
    // reply only to a request carrying that cookie. A filled row therefore proves that the sign-in
    // and the start share their cookies.
    svc.Handle("GET", "/api/auth/token_auth/", [](const LoopbackService::Request& r) {
        LoopbackService::Reply reply;
        if (r.Param("tesmar_web_token") == "WT1")
            reply.headers.push_back({"Set-Cookie", "game_session=s42; Path=/"});
        reply.body = "<html>signed in</html>";
        return reply;
    });
    std::string startReply;
    // The reply is captured by reference, so each row can change it without registering the routes
    // again.
    auto game = [&startReply](const LoopbackService::Request& r) {
        LoopbackService::Reply reply;
        reply.contentType = "application/json";
        reply.body = r.Header("Cookie").find("game_session=s42") != std::string::npos ? startReply : "{\"code\":0}";
        return reply;
    };
    svc.Handle("GET", "/g7/launcher/game_start", game);
    svc.Handle("GET", "/g8/launcher/game_start_otp", game);

    // The two starts read different members. The plain one accepts code 3 and fills both
    // placeholders, <PLANGCODE> from countryCode. The OTP one accepts RESULT 1 and fills only
    // <PLANGCODE>, from lang_code, leaving <PWEBTOKEN> in place. A refused or unreadable reply
    // changes nothing in the string.
    struct Case {
        bool otp;
        const char* reply;
        bool filled;
        const char* args;
    };
    const Case cases[] = {
        {false, "{\"code\":3,\"token\":\"TK\",\"countryCode\":\"KR\"}", true, "a TK b KR TK"},
        {false, "{\"code\":0,\"token\":\"TK\",\"countryCode\":\"KR\"}", false,
         "a <PWEBTOKEN> b <PLANGCODE> <PWEBTOKEN>"},
        {false, "{\"code\":\"3\"}", false, "a <PWEBTOKEN> b <PLANGCODE> <PWEBTOKEN>"},
        {false, "{\"code\":3,\"tok", false, "a <PWEBTOKEN> b <PLANGCODE> <PWEBTOKEN>"},
        {true, "{\"RESULT\":1,\"lang_code\":\"en\",\"user_key\":\"x\"}", true, "a <PWEBTOKEN> b en <PWEBTOKEN>"},
        {true, "{\"RESULT\":2,\"lang_code\":\"en\"}", false, "a <PWEBTOKEN> b <PLANGCODE> <PWEBTOKEN>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        startReply = c.reply;
        std::string args = "a <PWEBTOKEN> b <PLANGCODE> <PWEBTOKEN>";
        EXPECT_EQ(c.otp ? api.ApiGameStartOtp(true, 3, args) : api.ApiGameStart(true, 3, args), c.filled);
        EXPECT_EQ(args, c.args);
    }
    const auto visits = svc.Requests("/api/auth/token_auth/");
    ASSERT_FALSE(visits.empty());
    EXPECT_EQ(visits[0].Param("returnURL"), "https://g3.example/home");
}

// A reply that would be read as a good answer, were it not past the cap, is a failed request.
TEST_F(NetworkWebApi, AnAnswerPastTheReplyCapIsAFailedRequest)
{
    // The padding value alone is as long as the limit, so the quotes and the other members push
    // the body past it.
    const std::string pad = "\"pad\":\"" + std::string(NetworkWeb::kReplyLimit, 'p') + "\"";
    svc.Json("POST", "/v1/kelauncher/check_maintenance", 200,
             "{" + pad + ",\"result_code\":0,\"play\":true,\"isMT\":true}");
    // The reply says true for both flags, so `play` staying false and the false result show that
    // nothing was taken from it.
    bool play = false;
    bool failed = false;
    EXPECT_FALSE(api.ApiCheckMaintenance(3, play, failed));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(play);

    // Code 3 with a token would fill the placeholder in a reply of normal size; only the length
    // makes this start fail.
    svc.Json("GET", "/g7/launcher/game_start", 200, "{" + pad + ",\"code\":3,\"token\":\"TK\",\"countryCode\":\"KR\"}");
    std::string args = "<PWEBTOKEN>";
    EXPECT_FALSE(api.ApiGameStart(true, 3, args));
    EXPECT_EQ(args, "<PWEBTOKEN>");
}

}  // namespace
