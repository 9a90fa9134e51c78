// The demo service answers the client's web API as a service would, serves its data folder with
// the right content types and its own address, and logs every request.
#include "DemoService.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include "core/MD5.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <chrono>
#include <cstdlib>
#include <future>

namespace {

// Goes into service.json and into the sign-in fingerprint, and the two must agree for a sign-in to
// succeed.
constexpr const char* kPlatformKey = "TEST-PLATFORM-KEY-0000025";

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // A parse error is not reported here. It shows in the caller's checks instead, as a missing
    // number reads as 0, which is none of the result codes expected below.
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

class DemoServiceTest : public ::testing::Test {
protected:
    DemoServiceTest()
    {
        // The data files are written before the service is created on them. KSG05 and KSG09 are
        // the two special games of the maintenance test; KSG01 is in neither list.
        dir_.Write("data/service.json",
                   std::string(R"({"accounts":[{"id":"demo","password":"pw","nickname":"Demo"}],)") +
                       R"("platform_key":")" + kPlatformKey + R"(","maintenance":["KSG05"],"closed":["KSG09"]})");
        dir_.Write("data/www/home.html", "<html>home at {{BASE}}/home</html>");
        dir_.Write("data/www/game/ksg01.html", "<html>game</html>");
        dir_.Write("data/www/assets/site.js", "var base = '{{BASE}}';");
        dir_.Write("data/www/games/KSG01/install/KSG01_setup", R"({"URL":"{{BASE}}/games/KSG01/install/files"})");
        // Five binary bytes followed by the eight of {{BASE}}, 13 in all; the length is needed
        // because of the NULs. The placeholder is there to show that it is left as it is.
        dir_.Write("data/www/games/KSG01/patch/2/a.lzma", std::string("\x5d\0\0\x80\0{{BASE}}", 13));
        // Port 0 lets the system choose a free one, so the client takes the real address from
        // BaseUrl.
        service_ = std::make_unique<DemoService>(dir_ / "data", 0, dir_ / "log/requests.log");
        client_ = std::make_unique<httplib::Client>(service_->BaseUrl());
    }

    Json::Value Post(const std::string& path, const std::string& body)
    {
        auto res = client_->Post(path, body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res) << path;
        // Without an answer the caller gets a null value, so its checks fail instead of the test
        // crashing.
        return res ? ParseJson(res->body) : Json::Value();
    }

    std::string LoginBody(const std::string& id, const std::string& password, const std::string& key = kPlatformKey)
    {
        // The password goes as its MD5 hex, and the fingerprint is the MD5 hex of the id followed
        // directly by the key. A different key thus spoils the fingerprint alone.
        return "game=kesu&user_id=" + id + "&hash_password=" + Md5HexOfString(password) +
               "&client_ip=127.0.0.1&fingerprint=" + Md5HexOfString(id + key);
    }

    TempDir dir_;
    std::unique_ptr<DemoService> service_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(DemoServiceTest, SignInCheckAnswersLikeTheService)
{
    ASSERT_TRUE(service_->Ok()) << service_->Error();
    struct Case {
        const char* what;
        std::string body;
        // -96 is for a wrong password, -99 for an unknown id or a fingerprint that does not fit.
        // The clear password comes with a right fingerprint, so it fails as a password.
        int code;
    } cases[] = {
        {"right password", LoginBody("demo", "pw"), 1},
        {"wrong password", LoginBody("demo", "PW"), -96},
        {"unknown id", LoginBody("nobody", "pw"), -99},
        {"another platform key", LoginBody("demo", "pw", "OTHER-PLATFORM-KEY-000025"), -99},
        {"password sent in clear",
         "game=kesu&user_id=demo&hash_password=pw&fingerprint=" + Md5HexOfString(std::string("demo") + kPlatformKey),
         -96},
    };
    for (const auto& c : cases) {
        const Json::Value reply = Post("/api/v1/kelauncher/login_check", c.body);
        EXPECT_EQ(reply["code"].asInt(), c.code) << c.what;
        // The token comes with a successful sign-in and must be absent from the other replies.
        EXPECT_EQ(reply.isMember("tesmar_web_token"), c.code == 1) << c.what;
    }
}

TEST_F(DemoServiceTest, OneTimePasswordsSignInOnceAndFollowTheWebToken)
{
    // The order matters: the sign-in gives the web token, the web token gets a user key and
    // one-time password, and checkOTP redeems those two.
    const std::string token =
        Post("/api/v1/kelauncher/login_check", LoginBody("demo", "pw"))["tesmar_web_token"].asString();
    ASSERT_FALSE(token.empty());
    const Json::Value stale =
        Post("/api/member/makeOTP_v2",
             R"(req={"user_id":"demo","client_ip":"1","service_code":"KSG01","channeling_index":0,"web_token":"old"})");
    EXPECT_EQ(stale["result_code"].asInt(), -90);
    const Json::Value issued =
        Post("/api/member/makeOTP_v2",
             R"(req={"user_id":"demo","client_ip":"1","service_code":"KSG01","channeling_index":0,"web_token":")" +
                 token + R"("})");
    ASSERT_EQ(issued["result_code"].asInt(), 1);
    const std::string key = issued["user_key"].asString();
    const std::string otp = issued["user_otp"].asString();
    auto check = [&](const std::string& k, const std::string& o) {
        return Post("/api/member/checkOTP", R"(req={"user_key":")" + k + R"(","user_otp":")" + o +
                                                R"(","service_code":"kesu","client_ip":"1","channeling_index":"0"})");
    };
    // The wrong password is tried first, to show that a failed check does not use up the right
    // one.
    EXPECT_EQ(check(key, otp + "1")["result_code"].asInt(), -1);
    const Json::Value accepted = check(key, otp);
    EXPECT_EQ(accepted["result_code"].asInt(), 1);
    EXPECT_EQ(accepted["user_id"].asString(), "demo");
    EXPECT_EQ(accepted["nickname"].asString(), "Demo");
    EXPECT_EQ(check(key, otp)["result_code"].asInt(), -1) << "a one-time password signs in once";
}

TEST_F(DemoServiceTest, SocialSignInPageHandsAValidPairToTheLocalListener)
{
    auto page = client_->Get("/sns/google");
    ASSERT_TRUE(page);
    const std::string& body = page->body;
    const auto at = body.find("http://127.0.0.1:5096/?user_key=");
    ASSERT_NE(at, std::string::npos) << body;
    // The first '=' from the address on is the one after user_key; the key runs from there to the
    // next '&'.
    const auto keyAt = body.find('=', at) + 1;
    const std::string key = body.substr(keyAt, body.find('&', keyAt) - keyAt);
    // 9 is the length of "user_otp=", so this is the first character of the password.
    const auto otpAt = body.find("user_otp=", at) + 9;
    const std::string otp = body.substr(otpAt, body.find('&', otpAt) - otpAt);
    const Json::Value accepted =
        Post("/api/member/checkOTP", R"(req={"user_key":")" + key + R"(","user_otp":")" + otp + R"("})");
    EXPECT_EQ(accepted["result_code"].asInt(), 1);
}

TEST_F(DemoServiceTest, MaintenanceAndClosedGames)
{
    struct Case {
        const char* code;
        // The two are independent: a game under maintenance still answers play, while a closed one
        // has play false and is not under maintenance.
        bool play, maintenance;
    } cases[] = {{"KSG01", true, false}, {"KSG05", true, true}, {"KSG09", false, false}};
    for (const auto& c : cases) {
        const Json::Value reply = Post("/api/v1/kelauncher/check_maintenance", std::string("service_code=") + c.code);
        EXPECT_EQ(reply["play"].asBool(), c.play) << c.code;
        EXPECT_EQ(reply["isMT"].asBool(), c.maintenance) << c.code;
        EXPECT_TRUE(reply.isMember("result_code")) << c.code;
    }
}

TEST_F(DemoServiceTest, ServesPagesAndDocumentsWithItsOwnAddress)
{
    const std::string base = service_->BaseUrl();
    struct Case {
        const char* path;
        // Empty means that the content type is not checked, as for the install document, whose
        // name has no extension.
        const char* type;
        // "/" and "/home" both give home.html, and "/game/ksg01" finds game/ksg01.html, so the
        // extension is left out of page addresses.
        std::string body;
    } cases[] = {
        {"/", "text/html", "<html>home at " + base + "/home</html>"},
        {"/home", "text/html", "<html>home at " + base + "/home</html>"},
        {"/game/ksg01", "text/html", "<html>game</html>"},
        {"/assets/site.js", "text/javascript", "var base = '" + base + "';"},
        {"/games/KSG01/install/KSG01_setup", "", R"({"URL":")" + base + R"(/games/KSG01/install/files"})"},
    };
    for (const auto& c : cases) {
        auto res = client_->Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 200) << c.path;
        EXPECT_EQ(res->body, c.body) << c.path;
        if (*c.type) {
            // rfind from position 0 tests for a prefix, which lets a charset follow the type.
            EXPECT_EQ(res->get_header_value("Content-Type").rfind(c.type, 0), 0u) << c.path;
        }
    }
    // A packed file is binary: only text files are filled in, and Range works on every file.
    auto packed = client_->Get("/games/KSG01/patch/2/a.lzma", {{"Range", "bytes=5-"}});
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->status, 206);
    // The range skips the five binary bytes and leaves the placeholder, which a text file would
    // have had replaced by the address.
    EXPECT_EQ(packed->body, "{{BASE}}");
    EXPECT_EQ(client_->Get("/games/KSG01/patch/2/missing")->status, 404);
}

TEST_F(DemoServiceTest, LogsEveryRequestAsAJsonLine)
{
    Post("/watch/api/v1/launcher/heartbeat", R"({"os_code":"1"})");
    client_->Get("/ipinfo");
    // Ends the service before its log is read, so no request is still being handled.
    service_.reset();
    std::vector<Json::Value> lines;
    std::istringstream log(TempDir::Read(dir_ / "log/requests.log"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(ParseJson(line));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["method"].asString(), "POST");
    EXPECT_EQ(lines[0]["path"].asString(), "/watch/api/v1/launcher/heartbeat");
    EXPECT_EQ(lines[0]["body"].asString(), R"({"os_code":"1"})");
    EXPECT_EQ(lines[1]["path"].asString(), "/ipinfo");
    EXPECT_FALSE(lines[1]["time"].asString().empty());
}

// The tour holds a transfer so that a window shown only during it can be seen: the held request
// is logged and waits, everything else is answered, and a release (or the service's end) lets it go.
TEST_F(DemoServiceTest, AHeldRequestWaitsForItsRelease)
{
    ASSERT_TRUE(service_->Ok()) << service_->Error();
    const auto get = [this](const std::string& path) {
        // Each request gets a client and a thread of its own, as a held one would block client_.
        // The address is copied in beforehand, so the thread does not touch service_, which is
        // reset further down.
        return std::async(std::launch::async, [base = service_->BaseUrl(), path] {
            httplib::Client client(base);
            // Long enough that the client does not give up by itself while the request is held.
            client.set_read_timeout(kWaitLimit);
            auto res = client.Get(path);
            return res ? res->status : -1;
        });
    };
    service_->Hold("/home");
    auto held = get("/home");
    // Wait until the request has arrived; otherwise the check for "not answered" below could pass
    // merely because it had not been sent yet.
    ASSERT_TRUE(service_->Loopback().WaitForRequests("/home", 1, kWaitLimit));
    EXPECT_EQ(client_->Get("/game/ksg01")->status, 200) << "only the held path waits";
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered while held";

    // Released as the tour releases it (scripts/run.sh).
    const std::string release =
        "bash '" + std::string(KE_SOURCE_DIR) + "/tools/demo/release.sh' '" + service_->BaseUrl() + "' /home";
    EXPECT_EQ(std::system(release.c_str()), 0) << "the service refused the release";
    ASSERT_TRUE(WaitUntil([&] { return held.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          "the released request is answered"));
    EXPECT_EQ(held.get(), 200);
    EXPECT_EQ(client_->Get("/home")->status, 200) << "a released path no longer waits";

    // A hold nobody releases ends with the service, which does not wait for it.
    service_->Hold("/home");
    auto orphan = get("/home");
    // The third request for /home: the held one, the one after its release and this one.
    ASSERT_TRUE(service_->Loopback().WaitForRequests("/home", 3, kWaitLimit));
    service_.reset();
    // Just the end of the wait is checked, not the status, since the service may go without
    // sending a reply.
    EXPECT_TRUE(WaitUntil([&] { return orphan.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          "the held request ends with the service"));
}

TEST(DemoServiceData, AMissingDataFolderIsReported)
{
    TempDir dir;
    DemoService service(dir / "nothing", 0, {});
    EXPECT_FALSE(service.Ok());
    // The message has to tell the user what to do, not just that the folder is missing.
    EXPECT_NE(service.Error().find("generate the demo data"), std::string::npos) << service.Error();
}

}  // namespace
