// Configuration documents of LauncherContext against a loopback service: server configuration,
// white-IP list, public address, file download, language list, service codes, opening pages.
#include <gtest/gtest.h>

#include "LoopbackService.h"
#include "RecordingNetwork.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/ScrambledString.h"
#include "support/LoopbackFaults.h"
#include "support/Sandbox.h"

namespace {

// Both modes read this one path: the document holds a "live" and a "stage" section, while the
// white-IP list has a separate address for stage.
constexpr const char* kServerInfoPath = "/kelauncher/serverinfo2.json";

// The request keeps the pointer `error`, not a copy of the text, so the string must outlive the
// download call. Null means that the caller wants no error text.
FileDownloadRequest Request(std::int32_t gameIndex, const std::string& url, const std::string& path,
                            std::string* error = nullptr)
{
    FileDownloadRequest r;
    r.gameIndex = gameIndex;
    r.url = url;
    r.localPath = path;
    r.errorText = error;
    return r;
}

// Gives each test its own service, recording network and context, so slots, reports and attempt
// counts start fresh.
class ConfigDocumentsTest : public StateSandbox {
protected:
    void SetUp() override
    {
        StateSandbox::SetUp();
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs against
        // a service that failed to start.
        ASSERT_TRUE(svc_.Ok());
        const std::string base = svc_.BaseUrl();
        // All four addresses lead to the same loopback service and differ only in their path. That
        // lets a test tell from the path which setting was used, such as /auth in live mode and
        // /stageauth in stage mode.
        Deploy(R"({"cdn_url":")" + base + R"(","api_url":")" + base + R"(/api","auth_url":")" + base +
               R"(/auth","auth_url_stage":")" + base + R"(/stageauth"})");
        ctx_.SetNetwork(net_);
    }

    // A section with every key set to "<prefix>-<key>", minus the keys in `skip`.
    static std::string Section(const std::string& prefix, const std::vector<std::string>& skip = {})
    {
        std::string out = "{";
        for (int i = 0; i < kServerUrlCount; ++i) {
            const std::string key = kServerUrlKeys[i];
            // A skipped key is left out of the object altogether, which is not the same as giving
            // it an empty value.
            if (std::find(skip.begin(), skip.end(), key) != skip.end())
                continue;
            // The text starts as "{", so a length above 1 means that a member has already been
            // written. This keeps the commas right even when the first key is skipped.
            if (out.size() > 1)
                out += ",";
            // The value names both its section and its key, so a slot filled from the wrong place
            // shows up at once: prefix "L" and key "find_pw" give "L-find_pw". Nothing is escaped,
            // so a prefix must not contain quotes or backslashes.
            out += "\"" + key + "\":\"" + prefix + "-" + key + "\"";
        }
        return out + "}";
    }

    LoopbackService svc_;
    // Shared with the context, so that a test can set `cancelDownloads` and read the counts while
    // the context uses the same object. Members are destroyed in reverse order, so `ctx_` goes
    // first, while the network and service still exist.
    std::shared_ptr<RecordingNetwork> net_ = std::make_shared<RecordingNetwork>();
    LauncherContext ctx_;
};

TEST_F(ConfigDocumentsTest, ServerInfoFillsTheSlotsOfTheCurrentMode)
{
    // Each section lacks a different key. The live load must leave faq empty rather than borrow
    // "S-faq", and the stage load must clear api rather than keep the earlier "L-api".
    const std::string doc = R"({"live":)" + Section("L", {"faq"}) + R"(,"stage":)" + Section("S", {"api"}) + "}";
    svc_.Json("GET", kServerInfoPath, 200, doc);

    ctx_.LoadServerInfo();
    EXPECT_EQ(ctx_.GetServerUrl(kServerApi), "L-api");
    EXPECT_EQ(ctx_.GetServerUrl(kServerFaq), "");
    EXPECT_EQ(ctx_.GetServerUrl(kServerFindPw), "L-find_pw");
    EXPECT_EQ(ctx_.GetServerUrl(kServerNotice), "L-Notice");
    EXPECT_FALSE(std::filesystem::exists(Dir() / "serverionfo.json"));

    SetStage(true);
    ctx_.LoadServerInfo();
    EXPECT_EQ(ctx_.GetServerUrl(kServerApi), "");
    EXPECT_EQ(ctx_.GetServerUrl(kServerFaq), "S-faq");
    EXPECT_EQ(ctx_.GetServerUrl(kServerLoginApple), "S-login_apple");
    // Missing keys are no failure: both downloads succeeded, so nothing is reported.
    EXPECT_TRUE(net_->Reports().empty());
}

TEST_F(ConfigDocumentsTest, ServerInfoIgnoresBadDocuments)
{
    svc_.Json("GET", kServerInfoPath, 200, R"({"live":)" + Section("L") + "}");
    ctx_.LoadServerInfo();
    // The cases below expect "L-api" to survive, which means something only if this first load
    // really filled the slots.
    ASSERT_EQ(ctx_.GetServerUrl(kServerMypage), "L-mypage");

    struct Case {
        const char* name;
        std::string body;
        const char* apiAfter;  // slot 0 afterwards
    };
    // Two outcomes are told apart. Text that cannot be parsed, or whose root is not an object,
    // leaves the slots as they were. A readable object replaces them, and a missing section or a
    // value that is not a string then reads as empty.
    const Case cases[] = {
        {"malformed JSON keeps the slots", R"({"live":{"api":"X")", "L-api"},
        {"not an object keeps the slots", R"(["live"])", "L-api"},
        {"wrong member types read as empty", R"({"live":{"api":7,"mypage":{"a":1}}})", ""},
        {"missing section empties the slots", R"({"stage":{"api":"S"}})", ""},
        {"nesting too deep keeps the slots", "{\"live\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
         "L-api"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_.LoadServerInfo();  // refill from the last good document
        svc_.Json("GET", kServerInfoPath, 200, c.body);
        ctx_.LoadServerInfo();
        EXPECT_EQ(ctx_.GetServerUrl(kServerApi), c.apiAfter);
        EXPECT_FALSE(std::filesystem::exists(Dir() / "serverionfo.json"));
        // Puts the good document back for the refill at the top of the next round. Without it, the
        // slot emptied by the third case would still be empty in the last one, which expects
        // "L-api".
        svc_.Json("GET", kServerInfoPath, 200, R"({"live":)" + Section("L") + "}");
    }
    // The bad bodies arrived with status 200, so the download itself succeeded, and only failed
    // downloads are reported.
    EXPECT_TRUE(net_->Reports().empty());
}

TEST_F(ConfigDocumentsTest, FailedServerInfoDownloadIsReported)
{
    svc_.Json("GET", kServerInfoPath, 200, R"({"live":)" + Section("L") + "}");
    ctx_.LoadServerInfo();
    svc_.Fault(kServerInfoPath, LoopbackService::FaultKind::ServerError, WithBody("<html>oops</html>"));
    // The report includes the public address, so the lookup gets a fixed answer that can be
    // searched for below.
    svc_.Text("GET", "/api/ipinfo", 200, "198.51.100.7");
    ctx_.LoadServerInfo();

    EXPECT_EQ(ctx_.GetServerUrl(kServerApi), "L-api");  // unchanged
    EXPECT_EQ(net_->DownloadAttempts(), 3);             // one good, then a failure and its retry
    const auto reports = net_->Reports();
    // Two failed attempts make one report, not one for each attempt. The assertion also guards the
    // `reports[0]` accesses that follow.
    ASSERT_EQ(reports.size(), 1u);
    // `rfind` with position 0 can match only at the start, so this is a prefix test: the report
    // must begin with the address and the status.
    EXPECT_EQ(reports[0].rfind(svc_.Url(kServerInfoPath) + " / 500 / ", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find(" / 198.51.100.7"), std::string::npos) << reports[0];
    EXPECT_FALSE(std::filesystem::exists(Dir() / "serverionfo.json"));
}

TEST_F(ConfigDocumentsTest, WhiteIpListInOrderAndExactMatch)
{
    // The object without "ip" and the bare number 5 are passed over without ending the list: the
    // entry after them is still read, and the order stays that of the document.
    svc_.Json("GET", "/kelauncher/whiteip.json", 200,
              R"({"whiteip":[{"ip":"203.0.113.9"},{"ip":"FE80::AB"},{"x":1},5,{"ip":"fe80::cd"}]})");
    svc_.Json("GET", "/stage/kelauncher/whiteip.json", 200, R"({"whiteip":[{"ip":"198.51.100.1"}]})");

    ctx_.LoadWhiteIpList();
    EXPECT_EQ(ctx_.GetWhiteIps(), (std::vector<std::string>{"203.0.113.9", "FE80::AB", "fe80::cd"}));
    EXPECT_FALSE(std::filesystem::exists(Dir() / "Output/whiteip.json"));

    const struct {
        const char* ip;
        bool white;
    } cases[] = {{"203.0.113.9", true},   {"fe80::cd", true},      {"fe80::ab", false},
                 {"203.0.113.90", false}, {" 203.0.113.9", false}, {"", false}};
    for (const auto& c : cases) {
        ctx_.SetClientIp(c.ip);
        EXPECT_EQ(ctx_.IsWhiteIp(), c.white) << c.ip;
    }

    SetStage(true);
    ctx_.LoadWhiteIpList();
    EXPECT_EQ(ctx_.GetWhiteIps(), (std::vector<std::string>{"198.51.100.1"}));

    // A failed download empties this list, whereas the server configuration keeps its old values.
    // No address stays white on the strength of an earlier list.
    svc_.Fault("/stage/kelauncher/whiteip.json", LoopbackService::FaultKind::NotFound);
    ctx_.LoadWhiteIpList();
    EXPECT_TRUE(ctx_.GetWhiteIps().empty());
    ASSERT_EQ(net_->Reports().size(), 1u);
    EXPECT_NE(net_->Reports()[0].find("/stage/kelauncher/whiteip.json / 404 / "), std::string::npos);
}

TEST_F(ConfigDocumentsTest, PublicIpOnlyAcceptsAnAddress)
{
    const struct {
        const char* reply;  // nullptr: the service answers 404
        const char* ip;
    } cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {" 203.0.113.7\r\n", "203.0.113.7"},
        {"2001:db8::1\n", "2001:db8::1"},
        {"<html>proxy login</html>", "10.1.2.3"},
        {"203.0.113.7; rm -rf /", "10.1.2.3"},
        {"999.1.1.1", "10.1.2.3"},
        {"   ", "10.1.2.3"},
        {nullptr, "10.1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply ? c.reply : "(404)");
        if (c.reply)
            svc_.Text("GET", "/api/ipinfo", 200, c.reply);
        else
            svc_.Fault("/api/ipinfo", LoopbackService::FaultKind::NotFound);
        EXPECT_EQ(ctx_.GetPublicIp(), c.ip);
        // The lookup also stores its result as the client address. The rows share one context, so
        // the HTML row, coming after 2001:db8::1, shows that a failed lookup replaces the previous
        // address instead of keeping it.
        EXPECT_EQ(ctx_.GetClientIp(), c.ip);
    }
}

TEST_F(ConfigDocumentsTest, DownloadFile)
{
    // The length is given because the data starts with a NUL byte, at which a plain C string would
    // end. Two control bytes and the seven letters of "payload" make 9.
    svc_.File("/files/a.bin", std::string("\0\1payload", 9));
    // A value no download sets, so the checks can tell an untouched error text from one that was
    // cleared.
    std::string error = "none";

    // Empty address: nothing touched.
    EXPECT_FALSE(ctx_.DownloadFile(Request(3, "", "x/y.bin", &error)));
    EXPECT_FALSE(std::filesystem::exists(Dir() / "x"));
    EXPECT_EQ(net_->DownloadAttempts(), 0);
    EXPECT_EQ(error, "none");

    // Success: folders made.
    EXPECT_TRUE(ctx_.DownloadFile(Request(3, svc_.Url("/files/a.bin"), "deep\\er/a.bin", &error)));
    // The backslash in the requested path counts as a folder separator, so the file lands in
    // deep/er and not in a folder named "deep\er".
    EXPECT_EQ(Read(Dir() / "deep/er/a.bin"), std::string("\0\1payload", 9));
    EXPECT_EQ(error, "none");

    // Failure: "Patch Fail.", a report with the game's service code, no error page on disk.
    ctx_.BuildServiceCodeTable();
    svc_.Fault("/files/missing.bin", LoopbackService::FaultKind::NotFound, WithBody("<html>not here</html>"));
    EXPECT_FALSE(ctx_.DownloadFile(Request(3, svc_.Url("/files/missing.bin"), "out/missing.bin", &error)));
    EXPECT_EQ(error, "Patch Fail.");
    EXPECT_FALSE(std::filesystem::exists(Dir() / "out/missing.bin"));
    ASSERT_EQ(net_->Reports().size(), 1u);
    // Index 3 gives KSG03 from the built-in code list, since the fixture's settings name no
    // service codes.
    EXPECT_EQ(net_->Reports()[0].rfind(svc_.Url("/files/missing.bin") + " / 404 / KSG03 / ", 0), 0u)
        << net_->Reports()[0];
    EXPECT_NE(net_->Reports()[0].find(" / Patch Fail. / "), std::string::npos);

    // Without an error receiver the failure is still a result.
    EXPECT_FALSE(ctx_.DownloadFile(Request(0, svc_.Url("/files/missing.bin"), "m")));

    // Cancelled by the player: no retry, no "Patch Fail.", no report.
    net_->cancelDownloads = true;
    // Earlier steps have already added attempts and reports, so the cancelled download is measured
    // against the counts at this point.
    const int attempts = net_->DownloadAttempts();
    const std::size_t reports = net_->Reports().size();
    error = "none";
    // The service does have this file and served it above, so only the cancellation can make the
    // call fail.
    EXPECT_FALSE(ctx_.DownloadFile(Request(3, svc_.Url("/files/a.bin"), "c/a.bin", &error)));
    EXPECT_EQ(net_->DownloadAttempts(), attempts + 1);
    EXPECT_EQ(net_->Reports().size(), reports);
    EXPECT_EQ(error, "none");
}

// An address may carry secrets in its query (a signed CDN address, a sign-in token): every report
// and log line of a failed or cancelled fetch shows their values masked.
TEST_F(ConfigDocumentsTest, SecretsInAddressesAreMaskedInReportsAndTheLog)
{
    // The query ends in "path=" because the context appends its document path to cdn_url. The path
    // thus becomes the last parameter's value, and the service sees each request at /cdn, where a
    // single fault catches them all.
    const std::string query = "?key=cdn-key-secret&tesmar_web_token=web-token-secret&token=plain-token-secret"
                              "&Signature=signature-secret&path=";
    const std::string masked = "?key=***&tesmar_web_token=***&token=***&Signature=***&path=";
    const std::string base = svc_.BaseUrl();
    Deploy(R"({"cdn_url":")" + base + "/cdn" + query + R"(","api_url":")" + base + R"(/api"})");
    svc_.Fault("/cdn", LoopbackService::FaultKind::NotFound);
    ASSERT_TRUE(StartLogging(Dir() / "log", "KeLauncher", LocalTimeNow, std::chrono::milliseconds(0)));
    // Stops the logger on an early exit too. On the normal path `StopDiagnostics` runs twice, so a
    // second call has to be harmless.
    struct StopLogAtEnd {
        ~StopLogAtEnd() { StopDiagnostics(); }
    } stopLog;

    ctx_.LoadServerInfo();
    ctx_.LoadWhiteIpList();
    const std::string file = svc_.Url("/cdn") + query + "/files/a.bin";
    EXPECT_FALSE(ctx_.DownloadFile(Request(3, file, "a.bin")));
    net_->cancelDownloads = true;
    EXPECT_FALSE(ctx_.DownloadFile(Request(3, file, "a.bin")));  // logs the cancelled address
    // The log files are read below, so logging is ended first.
    StopDiagnostics();

    const auto reports = net_->Reports();
    // Four fetches went wrong but only three are reported: the cancelled one appears in the log
    // alone.
    ASSERT_EQ(reports.size(), 3u) << "server configuration, white-IP list, file";
    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir() / "log"))
        log += Read(entry.path());
    EXPECT_NE(log.find("Download cancelled: " + svc_.Url("/cdn") + masked), std::string::npos) << log;
    for (const std::string& text : {reports[0], reports[1], reports[2], log}) {
        // The masked form must be present as well. Otherwise an empty report or log would pass the
        // search for secrets below.
        EXPECT_NE(text.find(masked), std::string::npos) << text;
        for (const char* secret : {"cdn-key-secret", "web-token-secret", "plain-token-secret", "signature-secret"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

TEST_F(ConfigDocumentsTest, WithoutNetworkEveryRequestFails)
{
    LauncherContext bare;
    std::string code;
    EXPECT_FALSE(bare.ParseCommandLine({"p", "KESU_Starter", "x:TESMAR:g1:key:a:b"}, code));
    EXPECT_EQ(bare.GetPublicIp(), "");
    EXPECT_FALSE(bare.DownloadFile(Request(0, svc_.Url("/x"), "x")));
    bare.LoadServerInfo();
    EXPECT_EQ(bare.GetServerUrl(kServerApi), "");
}

// Accepts whatever it is given, so a false result from `OpenUrl` means that the context itself
// refused the address.
class RecordingOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override
    {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

TEST_F(ConfigDocumentsTest, OpenUrlOnlyOpensWebAddresses)
{
    auto opener = std::make_shared<RecordingOpener>();
    ctx_.SetUrlOpener(opener);
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://127.0.0.1/page?a=1&b=2", true},
        {"HTTP://127.0.0.1/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"/usr/bin/xterm", false},
        {"http://", false},
        {"", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(ctx_.OpenUrl(c.url), c.opens) << c.url;
        if (c.opens)
            expected.push_back(c.url);
    }
    // Refused addresses never reached the opener, and accepted ones arrived in order and
    // unchanged, "HTTP" in capitals included.
    EXPECT_EQ(opener->opened, expected);
}

TEST_F(ConfigDocumentsTest, TokenAuthPageByMode)
{
    auto opener = std::make_shared<RecordingOpener>();
    ctx_.SetUrlOpener(opener);
    ctx_.SetWebToken("tok");
    EXPECT_TRUE(ctx_.OpenTokenAuthPage("https://127.0.0.1/game/7"));
    SetStage(true);
    EXPECT_TRUE(ctx_.OpenTokenAuthPage("https://127.0.0.1/game/8"));
    ASSERT_EQ(opener->opened.size(), 2u);
    EXPECT_EQ(opener->opened[0], svc_.Url("/auth/api/auth/token_auth/?islauncher=1&tesmar_web_token=tok&returnURL="
                                          "https://127.0.0.1/game/7"));
    EXPECT_EQ(opener->opened[1], svc_.Url("/stageauth/api/auth/token_auth/?islauncher=1&tesmar_web_token=tok&"
                                          "returnURL=https://127.0.0.1/game/8"));
    // A token or address with "&", "#" or a space cannot add parameters or cut the address.
    ctx_.SetWebToken("t&k n");
    EXPECT_TRUE(ctx_.OpenTokenAuthPage("https://127.0.0.1/g?a=1&b=2#top"));
    ASSERT_EQ(opener->opened.size(), 3u);
    // Only the characters that would break the query are encoded: "&" becomes %26, "#" becomes %23
    // and a space %20. The ":", "/", "?" and "=" of the return address stay readable.
    EXPECT_EQ(opener->opened[2], svc_.Url("/stageauth/api/auth/token_auth/?islauncher=1&tesmar_web_token=t%26k%20n&"
                                          "returnURL=https://127.0.0.1/g?a=1%26b=2%23top"));
}

TEST_F(ConfigDocumentsTest, ServiceCodeTable)
{
    // A game's id is its position in this list, counted from 1. The repeated KSG01 is dropped but
    // still uses up position 3, so ABC gets id 4 and index 3 reads "None".
    Deploy(R"({"service_codes":["KSG01","KSG02","KSG01","ABC"]})");
    ctx_.BuildServiceCodeTable();
    EXPECT_EQ(ctx_.GetGameIdByServiceCode("KSG01"), 1);  // an existing code is not overwritten
    EXPECT_EQ(ctx_.GetGameIdByServiceCode("KSG02"), 2);
    EXPECT_EQ(ctx_.GetGameIdByServiceCode("ABC"), 4);
    // Codes respect case, and 0 stands for an unknown code, which is free because ids start at 1.
    EXPECT_EQ(ctx_.GetGameIdByServiceCode("ksg01"), 0);
    EXPECT_EQ(ctx_.GetServiceCodeA(4), "ABC");
    EXPECT_EQ(ctx_.GetServiceCodeA(3), "None");
    for (int index : {0, 35, -1})
        EXPECT_EQ(ctx_.GetServiceCodeW(index), "None") << index;

    // With no override the built-in list of 34 codes applies. Building again replaces the table,
    // so ABC from the first build is gone.
    StateSandbox::Deploy("{}");
    ctx_.BuildServiceCodeTable();
    EXPECT_EQ(ctx_.GetServiceCodes().size(), 34u);
    EXPECT_EQ(ctx_.GetServiceCodeW(34), "KSG34");
    EXPECT_EQ(ctx_.GetGameIdByServiceCode("ABC"), 0);
}

// Langinfo.inf with records written in file order: code, nameTextKey, id, pageText1, pageText2.
std::string LangRecord(const std::string& code, const std::string& key, std::int32_t id, const std::string& p1,
                       const std::string& p2)
{
    std::string out;
    // One key serves all four strings of the record, while the id is written as a plain number.
    const std::uint16_t k = ScrambleKey();
    AppendScrambledString(out, code, k);
    AppendScrambledString(out, key, k);
    AppendInt32(out, id);
    AppendScrambledString(out, p1, k);
    AppendScrambledString(out, p2, k);
    return out;
}

TEST_F(ConfigDocumentsTest, LanguageList)
{
    std::string file;
    // The header promises three records, but the third is cut short. The reader must keep the two
    // complete ones rather than trust the count or reject the file.
    AppendInt32(file, 3);
    file += LangRecord("en", "TXT_Lang_En", 1, "English", "en-US");
    file += LangRecord("de", "", 4, "Deutsch", "de-DE");  // empty key: not a copy of the code
    const std::string third = LangRecord("fr", "TXT_Lang_Fr", 7, "Francais", "fr-FR");
    file += third.substr(0, third.size() - 3);  // truncated record: dropped
    Write("Info/Langinfo.inf", file);

    ctx_.LoadLanguageInfo("Info/Langinfo.inf");
    const auto list = ctx_.GetLanguageList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].code, "en");
    EXPECT_EQ(list[0].nameTextKey, "TXT_Lang_En");
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].pageText1, "English");
    EXPECT_EQ(list[0].pageText2, "en-US");
    EXPECT_EQ(list[1].code, "de");
    EXPECT_EQ(list[1].nameTextKey, "");
    EXPECT_EQ(list[1].pageText1, "Deutsch");

    EXPECT_EQ(ctx_.FindLanguageIndex(4), 1);
    // An unknown id gives 0, the same result as a match on the first record, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(ctx_.FindLanguageIndex(9), 0);
    EXPECT_EQ(ctx_.GetCurrentLanguageCode(), "en");  // languageId 0 matches nothing: record 0
    ctx_.SetLanguageId(4);
    EXPECT_EQ(ctx_.GetCurrentLanguageCode(), "de");

    // A missing file clears the list instead of keeping the old one. With no record 0 to fall back
    // on, the current code is then empty, although the language id is still 4.
    ctx_.LoadLanguageInfo("Info/Missing.inf");
    EXPECT_TRUE(ctx_.GetLanguageList().empty());
    EXPECT_EQ(ctx_.GetCurrentLanguageCode(), "");
}

}  // namespace
