/*
 * Prepares a test in which the application's network code talks to a loopback service instead of
 * real servers. SetUp first points the deployment at that service, then resets the process-wide
 * launcher state, and loads the server addresses last, because that step needs the service, the
 * sender and the deployment in place. Tests then add games to the catalog and read back queued
 * records or webhook bodies. DrainQueue serves both to collect records and to discard those left
 * from earlier steps.
 */
#include "support/NetFixture.h"

#include "core/Deployment.h"
#include "core/GameInfoList.h"
#include "net/DownloadUrlToFile.h"
#include "net/NetworkWeb.h"

namespace {

// Sends queued records the way the application's network does; everything else fails.
class QueueSender final : public ContextNetwork {
public:
    // Reports failure through requestFailed, so the default reply carries no answer to act on.
    OtpCheckReply ApiCheckOtp(const std::string&, const std::string&, const std::string&, const std::string&,
                              bool& requestFailed) override
    {
        requestFailed = true;
        return {};
    }
    void ApiWatchCallFromWatchData(const WatchData& data) override { NetworkWeb::ApiWatchCallFromWatchData(data); }
    void ReportToWebhook(const std::string& text) override { NetworkWeb::ReportToWebhook(text); }
    // Performs a real download with the caller's size limit and deadline; the game index and both
    // flags are ignored. The detailed outcome is reduced to code 0 or -1, with the reason in
    // error.
    bool DownloadToFile(const std::string& url, const std::filesystem::path& file, std::uint64_t maxBytes,
                        std::chrono::steady_clock::time_point deadline, std::int32_t, bool, bool, std::int64_t& code,
                        std::string& error) override
    {
        const bool ok = DownloadUrlToFile(0, url, file.string(), false, &error, maxBytes, deadline);
        code = ok ? 0 : -1;
        return ok;
    }
    bool FetchText(const std::string&, std::size_t, std::string&) override { return false; }
    // A fixed address keeps results independent of the machine's interfaces.
    std::string LocalIp() override { return "10.1.2.3"; }
};

}  // namespace

// Text that does not parse gives a null value and the parser's message is dropped, so callers
// check the type before reading members.
Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
        return Json::Value();
    return v;
}

std::string WebhookContent(const std::string& body)
{
    const Json::Value v = ParseJson(body);
    // The checks run from the outside in, since a member may be looked up only in an object.
    // Because v is const, a missing member reads as null and is not inserted.
    if (!v.isObject() || !v["text"].isObject() || !v["text"]["content"].isString())
        return {};
    return v["text"]["content"].asString();
}

void NetFixture::SetUp()
{
    StateSandbox::SetUp();
    // Everything below builds on the service's address, so a service that did not start ends SetUp
    // here.
    ASSERT_TRUE(svc.Ok());
    PointDeploymentAt(svc);
    // A host name that a test did not mean to resolve asks a closed loopback port, never a server
    // outside this machine.
    dir.Write("DNS.txt", "127.0.0.1:9\n");
    NetworkWeb::RequestTimeouts t;
    t.connectMs = 3000;
    t.lowSpeedSeconds = 5;
    t.totalMs = 8000;
    t.dnsMs = 1500;
    NetworkWeb::SetRequestTimeouts(t);
    // Called here and in TearDown, so a test that stops requests does not affect the next one.
    NetworkWeb::ResumeRequests();
    // The context is a singleton that outlives each test, so its network, login, client address
    // and queue are put into a known state here.
    LauncherContext& context = LauncherContext::GetInstance();
    context.SetNetwork(std::make_shared<QueueSender>());
    context.Logout();
    context.SetClientIp("203.0.113.7");
    DrainQueue();
    LoadCatalog({});
    svc.AddWatchRoutes();
    svc.AddWebhookRoutes();
    LoadApiBase(svc.BaseUrl(), svc.Url("/stage"));
}

// Publishes both addresses as the server info file, makes the context load it, and checks that the
// address for the current mode arrived. A failed check leaves this helper only, not the test that
// called it, and skips the final drain.
void NetFixture::LoadApiBase(const std::string& liveApi, const std::string& stageApi)
{
    svc.Json("GET", "/kelauncher/serverinfo2.json", 200,
             "{\"live\":{\"api\":\"" + liveApi + "\"},\"stage\":{\"api\":\"" + stageApi + "\"}}");
    LauncherContext& context = LauncherContext::GetInstance();
    context.LoadServerInfo();
    ASSERT_EQ(context.GetServerUrl(kServerApi), context.IsLiveMode() ? liveApi : stageApi);
    DrainQueue();
}

void NetFixture::TearDown() { NetworkWeb::ResumeRequests(); }

// Live and stage addresses share one service and differ by path, such as "/g7" and "/g7st", so the
// requested path tells which mode was used. extraJson holds bare members without braces or a
// leading comma.
void NetFixture::PointDeploymentAt(const LoopbackService& s, const std::string& extraJson)
{
    const std::string base = s.BaseUrl();
    std::string json = "{\"api_url\":\"" + base + "\",\"api_url_stage\":\"" + base + "/stage\"," + "\"cdn_url\":\"" +
                       base + "\"," + "\"watch_server_url\":\"" + base + "\",\"watch_server_url_stage\":\"" + base +
                       "/st\"," + "\"auth_url\":\"" + base + "\",\"auth_url_stage\":\"" + base + "/st\"," +
                       "\"webhook_url\":\"" + base + "\",\"webhook_key\":\"" + kTestWebhookKey + "\"," +
                       "\"game_start_url\":\"" + base + "/g7\",\"game_start_url_stage\":\"" + base + "/g7st\"," +
                       "\"game_start_otp_url\":\"" + base + "/g8\",\"game_start_otp_url_stage\":\"" + base +
                       "/g8st\",\"platform_key\":\"PLATFORMKEY-0123456789ABC\"";
    if (!extraJson.empty())
        json += "," + extraJson;
    json += "}";
    std::string error;
    OverrideDeployment(DeploymentSettings::WithOverrideText(json, &error));
    ASSERT_TRUE(error.empty()) << error;
}

// Stage values are derived from the live ones so tests can tell them apart: "-a" becomes
// "stage:-a", and the page address gains "/stage". An empty value stays empty in both modes, so a
// game without arguments or page can be tested too.
void NetFixture::AddGame(int index, const std::string& serviceCode, const std::string& launchArgs,
                         const std::string& gamePageUrl)
{
    GameInfo g;
    g.gameIndex = index;
    g.displayName = "Game " + std::to_string(index);
    g.serviceCode = serviceCode;
    g.live.launchArgsTemplate = launchArgs;
    g.stage.launchArgsTemplate = launchArgs.empty() ? "" : "stage:" + launchArgs;
    g.live.gamePageUrl = gamePageUrl;
    g.stage.gamePageUrl = gamePageUrl.empty() ? "" : gamePageUrl + "/stage";
    PutCatalogGame(g);
}

// Pops records until none is left, so the result runs from oldest to newest and the queue ends up
// empty.
std::vector<WatchData> NetFixture::DrainQueue()
{
    std::vector<WatchData> out;
    WatchData record;
    while (LauncherContext::GetInstance().PopOldestWatchRecord(record))
        out.push_back(record);
    return out;
}
