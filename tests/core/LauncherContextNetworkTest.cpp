// LauncherContext on its real network (NetworkWeb, the downloaders) against a loopback service:
// configuration download, public address, file fetch and the webhook report of a failure.
#include <gtest/gtest.h>

#include "LoopbackService.h"
#include "core/LauncherContext.h"
#include "core/Utilities.h"
#include "net/DownloadReceivers.h"
#include "net/LauncherContextNetwork.h"
#include "net/NetworkWeb.h"
#include "support/LoopbackFaults.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

namespace {

class LauncherContextNetworkTest : public StateSandbox {
protected:
    void SetUp() override
    {
        StateSandbox::SetUp();
        ASSERT_TRUE(svc_.Ok());
        const std::string base = svc_.BaseUrl();
        Deploy(R"({"cdn_url":")" + base + R"(","api_url":")" + base + R"(","webhook_url":")" + base +
               R"(","webhook_key":"hook-key"})");
        ctx_.SetNetwork(std::make_shared<LauncherContextNetwork>());
    }
    LoopbackService svc_;
    LauncherContext& ctx_ = LauncherContext::GetInstance();
};

TEST_F(LauncherContextNetworkTest, ConfigurationAndPublicAddress)
{
    svc_.Json("GET", "/kelauncher/serverinfo2.json", 200,
              R"({"live":{"api":"http://127.0.0.1:1/api","Notice":"http://127.0.0.1:1/n"},"stage":{}})");
    ctx_.LoadServerInfo();
    EXPECT_EQ(ctx_.GetServerUrl(kServerApi), "http://127.0.0.1:1/api");
    EXPECT_EQ(ctx_.GetServerUrl(kServerNotice), "http://127.0.0.1:1/n");
    EXPECT_EQ(ctx_.GetServerUrl(kServerFaq), "");
    EXPECT_FALSE(std::filesystem::exists(Dir() / "serverionfo.json"));

    svc_.Text("GET", "/ipinfo", 200, "203.0.113.7\r\n");
    EXPECT_EQ(ctx_.GetPublicIp(), "203.0.113.7");
    svc_.Text("GET", "/ipinfo", 200, std::string(5000, '1'));
    EXPECT_EQ(ctx_.GetPublicIp(), GetLocalIp());
    svc_.Fault("/ipinfo", LoopbackService::FaultKind::ServerError);
    EXPECT_EQ(ctx_.GetPublicIp(), GetLocalIp());
}

TEST_F(LauncherContextNetworkTest, FailedDownloadIsReportedToTheWebhook)
{
    svc_.File("/files/ok.bin", "content");
    FileDownloadRequest ok;
    ok.url = svc_.Url("/files/ok.bin");
    ok.localPath = "dl/ok.bin";
    ok.reportProgress = true;
    ok.gameIndex = 5;
    ASSERT_TRUE(ctx_.DownloadFile(ok));
    EXPECT_EQ(Read(Dir() / "dl/ok.bin"), "content");
    EXPECT_EQ(ctx_.WatchQueueSize(), 0u);

    svc_.Fault("/files/gone.bin", LoopbackService::FaultKind::NotFound);
    svc_.AddWebhookRoutes();
    std::string error;
    FileDownloadRequest gone = ok;
    gone.url = svc_.Url("/files/gone.bin");
    gone.localPath = "dl/gone.bin";
    gone.errorText = &error;
    ctx_.BuildServiceCodeTable();
    EXPECT_FALSE(ctx_.DownloadFile(gone));
    EXPECT_EQ(error, "Patch Fail.");
    EXPECT_FALSE(std::filesystem::exists(Dir() / "dl/gone.bin"));

    // The report waits in the watch queue and goes out with the next watch step.
    ASSERT_EQ(ctx_.WatchQueueSize(), 1u);
    ctx_.SendNextWatchRecord();
    ASSERT_TRUE(svc_.WaitForRequests("/cgi-bin/webhook/send", 1));
    const auto sent = svc_.Requests("/cgi-bin/webhook/send");
    EXPECT_EQ(sent[0].Param("key"), "hook-key");
    EXPECT_NE(sent[0].body.find("/files/gone.bin / 404 / KSG05 / "), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("Patch Fail."), std::string::npos) << sent[0].body;
}

// A tile the player cancelled: the fetch is neither retried nor reported as "Patch Fail.".
TEST_F(LauncherContextNetworkTest, CancelledDownloadIsNotRetriedNorReported)
{
    struct CancelledView : IGameDownloadView {
        void AddGameDownloadedBytes(std::int32_t, const std::string&, std::uint64_t) override {}
        bool IsGameDownloadCancelled(std::int32_t) override { return true; }
    } view;
    DownloadReceivers::SetGameView(&view);
    svc_.File("/files/big.bin", std::string(1 << 20, 'x'));
    svc_.AddWebhookRoutes();
    std::string error;
    FileDownloadRequest req;
    req.url = svc_.Url("/files/big.bin");
    req.localPath = "dl/big.bin";
    req.reportProgress = true;
    req.gameIndex = 5;
    req.errorText = &error;
    EXPECT_FALSE(ctx_.DownloadFile(req));
    DownloadReceivers::SetGameView(nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ctx_.WatchQueueSize(), 0u);
    EXPECT_LE(svc_.Requests("/files/big.bin").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Dir() / "dl/big.bin"));
}

// Documents served without end: each kind stops at its cap and fails cleanly (the start-up goes
// on with what it had, the failure is reported), and no temporary file is left growing.
TEST_F(LauncherContextNetworkTest, DocumentsWithoutEndFailAtTheirCap)
{
    svc_.AddWebhookRoutes();
    for (const char* path : {"/kelauncher/serverinfo2.json", "/kelauncher/whiteip.json", "/ipinfo", "/files/a.lst"})
        svc_.Fault(path, LoopbackService::FaultKind::Endless);
    const std::string apiBefore = ctx_.GetServerUrl(kServerApi);
    std::string ip;
    bool listFetched = true;
    const auto fetchAll = [&] {
        ctx_.LoadServerInfo();
        ctx_.LoadWhiteIpList();
        ip = ctx_.GetPublicIp();
        FileDownloadRequest list;
        list.url = svc_.Url("/files/a.lst");
        list.localPath = "dl/a.lst";
        list.maxBytes = kListDocumentLimit;
        listFetched = ctx_.DownloadFile(list);
    };
    // The abort turns a download that would never end into a failure.
    const auto ended = RunBounded(fetchAll, NetworkWeb::AbortRequests, "the fetch of the documents");
    NetworkWeb::ResumeRequests();
    ASSERT_TRUE(ended);

    EXPECT_EQ(ctx_.GetServerUrl(kServerApi), apiBefore) << "the start-up goes on with what it had";
    EXPECT_EQ(ip, GetLocalIp());
    EXPECT_FALSE(listFetched);
    for (const char* file : {"serverionfo.json", "Output/whiteip.json", "dl/a.lst"}) {
        EXPECT_FALSE(std::filesystem::exists(Dir() / file)) << file;
        EXPECT_FALSE(std::filesystem::exists(Dir() / (std::string(file) + ".part"))) << file;
    }
    // Server configuration, white-IP list and the list file: each failure is reported as too large.
    int tooLarge = 0;
    WatchData record;
    while (ctx_.PopOldestWatchRecord(record))
        tooLarge += record.body.find("larger than the") != std::string::npos;
    EXPECT_EQ(tooLarge, 3);
}

// A download still running at its deadline (request.timeoutMs after the call; the first attempt
// and the retry share it) fails as any failed download does: "Patch Fail.", a report, no file.
TEST_F(LauncherContextNetworkTest, ADownloadEndsAtItsDeadlineAsAFailure)
{
    using Fault = LoopbackService::FaultKind;
    svc_.AddWebhookRoutes();
    ctx_.BuildServiceCodeTable();
    const std::string body(64 * 1024, 'b');
    // A minute for the file: far past the deadline, never below 1 B/s.
    const LoopbackService::FaultOptions trickle = TrickleAt(1024);
    LoopbackService::FaultOptions stall;
    stall.sendBytes = 10;
    const struct {
        const char* what;
        Fault fault;
        LoopbackService::FaultOptions options;
        std::int32_t timeoutMs;
        bool ok;
    } cases[] = {
        {"trickle", Fault::Slow, trickle, 300, false},
        {"no answer", Fault::StallBeforeHeaders, {}, 300, false},
        {"stalls after its first bytes", Fault::StallAfterHeaders, stall, 300, false},
        {"in time", Fault::Slow, {}, 600000, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/files/d" + std::to_string(++n) + ".bin";
        svc_.File(path, body);
        svc_.Fault(path, c.fault, c.options);
        std::string error;
        FileDownloadRequest req;
        req.url = svc_.Url(path);
        req.localPath = "dl/d" + std::to_string(n) + ".bin";
        req.gameIndex = 5;
        req.reportProgress = true;
        req.timeoutMs = c.timeoutMs;
        req.errorText = &error;
        bool ok = !c.ok;
        const auto ended = RunBounded([&] { ok = ctx_.DownloadFile(req); }, NetworkWeb::AbortRequests, "the download");
        NetworkWeb::ResumeRequests();
        ASSERT_TRUE(ended);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(std::filesystem::exists(Dir() / req.localPath), c.ok);
        EXPECT_FALSE(std::filesystem::exists(Dir() / (req.localPath + ".part")));
        WatchData record;
        std::string reports;
        while (ctx_.PopOldestWatchRecord(record))
            reports += record.body;
        if (c.ok) {
            EXPECT_EQ(Read(Dir() / req.localPath), body);
            EXPECT_EQ(reports, "");
            continue;
        }
        EXPECT_EQ(error, "Patch Fail.");
        EXPECT_NE(reports.find(path + " / 28 / KSG05 / The download did not end by its deadline / Patch Fail."),
                  std::string::npos)
            << reports;
    }
}

}  // namespace
