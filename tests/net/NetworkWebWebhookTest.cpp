// Webhook reports: the two envelopes byte for byte, report texts that stay valid JSON, the report
// tails, the upload with its follow-up file message, the crash record of a crashed child process
// sent on the next call, and secrets that never reach a report or the log.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "core/CrashHandler.h"
#include "core/LauncherConst.h"
#include "core/Logger.h"
#include "core/MD5.h"
#include "core/Utilities.h"
#include "net/NetworkWeb.h"
#include "platform/RegistryStore.h"
#include "support/NetFixture.h"

namespace {

using Fault = LoopbackService::FaultKind;

// Checks the reports that go to the webhook robot: their wording, their JSON envelopes and their
// delivery. Ordinary reports are queued like telemetry, whereas a crash report is posted at once
// in three steps: text message, file upload, then a file message with the media id from the
// upload's answer. Crash records lie in a dump directory and are retried on later calls until
// accepted or dropped. The tests read what the loopback server received and what remains on disk,
// and change the server's answers or the deployment settings to force each failure.
class NetworkWebWebhook : public NetFixture {
protected:
    // A missing part is recorded as a failure without stopping the test, and the empty part
    // returned lets the caller's own comparisons fail instead of crash.
    static LoopbackService::Part Part(const LoopbackService::Request& r, const std::string& name)
    {
        for (const auto& p : r.parts)
            if (p.name == name)
                return p;
        ADD_FAILURE() << "no part " << name;
        return {};
    }
    // Returns the bodies of text and file messages alike, in order of arrival, so one complete
    // crash report counts as two.
    std::vector<std::string> PostedTexts()
    {
        std::vector<std::string> out;
        for (const auto& r : svc.Requests("/cgi-bin/webhook/send"))
            out.push_back(r.body);
        return out;
    }
};

TEST_F(NetworkWebWebhook, EnvelopesByteForByte)
{
    // The blank after the content and the tabs in the file envelope are part of the expected
    // bytes, so tidying the format strings breaks this test.
    EXPECT_EQ(NetworkWeb::MakeWebhookTextBody("Api Error  / 6"),
              "{\"msgtype\":\"text\",\"text\":{ \"content\":\"Api Error  / 6 \"} }");
    EXPECT_EQ(NetworkWeb::MakeWebhookFileBody("m-1"),
              "{\t\t\t\t\"msgtype\":\"file\",\t\t\t\t\"file\":{ \t\t\t\t\"media_id\":\"m-1 \"\t\t\t\t} \t\t\t\t}");

    // Holds a quote, a backslash, line breaks, a tab, a control character and a two-byte UTF-8
    // letter. Parsing the body must give back the same text plus the envelope's trailing blank.
    const std::string nasty = "say \"hi\"\\ now\nline2\r\ttab\x01 \xc3\xa9";
    const Json::Value parsed = ParseJson(NetworkWeb::MakeWebhookTextBody(nasty));
    ASSERT_TRUE(parsed.isObject());
    EXPECT_EQ(parsed["text"]["content"].asString(), nasty + " ");
    EXPECT_TRUE(ParseJson(NetworkWeb::MakeWebhookFileBody("a\"b")).isObject());
}

TEST_F(NetworkWebWebhook, ReportTails)
{
    NetworkWeb::ReportTail tail{"198.51.100.4", std::nullopt, "Debian GNU/Linux 12", "English", ""};
    const std::string head = "Api Error  / 28 / Timeout was reached / 198.51.100.4 / https://api.example/v1/x";
    const std::string fixed = " / OS  : Debian GNU/Linux 12 / OS Language : English";
    struct Case {
        std::optional<std::int64_t> version;
        const char* userId;
        std::string expected;
    };
    // An absent version and version 0 differ: the first leaves the part out, the second prints
    // "Launcher Version : 0". An absent user id drops the ID part.
    const Case cases[] = {
        {std::nullopt, "", head + fixed},
        {0, "", head + " / Launcher Version : 0" + fixed},
        {1042, "player7", head + " / Launcher Version : 1042" + fixed + " / ID : player7"},
    };
    for (const Case& c : cases) {
        // The tail is reused, so after the loop it still holds the last row's 1042 and player7,
        // which the next expectation relies on. Reordering the rows would break it.
        tail.launcherVersion = c.version;
        tail.userId = c.userId;
        EXPECT_EQ(NetworkWeb::FormatApiErrorReport(28, "Timeout was reached", "https://api.example/v1/x", tail),
                  c.expected);
    }
    // Only the value of key is masked; the x=1 after it survives, so the address stays useful in a
    // report.
    EXPECT_EQ(
        NetworkWeb::FormatApiWatchErrorReport(7, "refused", "http://h/cgi-bin/webhook/send?key=K&x=1", "dump", tail),
        "ApiWatch Error  / 7 / refused / 198.51.100.4 / http://h/cgi-bin/webhook/send?key=***&x=1 / dump"
        " / Launcher Version : 1042" +
            fixed + " / ID : player7");

    // The launcher key of the current mode decides the version part.
    const std::string key(LauncherConst::RegistryKey);
    // Three states in turn: no launcher key gives no version, a key without VERSION gives 0, and a
    // stored 7 gives 7.
    EXPECT_FALSE(NetworkWeb::CollectReportTail().launcherVersion.has_value());
    ASSERT_TRUE(platform::Registry().CreateKey(RegistryRoot::HKCU, key));
    EXPECT_EQ(NetworkWeb::CollectReportTail().launcherVersion, 0);
    ASSERT_TRUE(platform::Registry().WriteDword(RegistryRoot::HKCU, key, "VERSION", 7));
    EXPECT_EQ(NetworkWeb::CollectReportTail().launcherVersion, 7);
    // The key written above still exists, but stage mode looks under a different one, so the
    // version is absent again.
    dir.Write("_stagemode.txt", "");
    EXPECT_FALSE(NetworkWeb::CollectReportTail().launcherVersion.has_value()) << "stage reads the stage key";
}

TEST_F(NetworkWebWebhook, QueuedReportsNeedAKey)
{
    // The report is only queued here, with the key already in its address.
    NetworkWeb::ReportToWebhook("File fetch failed \"x\"");
    auto queued = DrainQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].url, svc.Url("/cgi-bin/webhook/send?key=") + kTestWebhookKey);
    EXPECT_EQ(WebhookContent(queued[0].body), "File fetch failed \"x\" ");

    PointDeploymentAt(svc, "\"webhook_key\":\"\"");
    NetworkWeb::ReportToWebhook("dropped");
    // A cut-off reply is a transfer failure, which would normally queue a report of its own.
    // Without a key that one is dropped as well, so the empty queue below covers both this call
    // and the explicit report.
    svc.Fault("/v1/cut", Fault::Truncated, WithBody("{\"code\":1}"));
    bool parsed = true;
    EXPECT_TRUE(NetworkWeb::CallCurl(svc.Url("/v1/cut"), "", parsed).isNull());
    EXPECT_EQ(svc.Requests("/v1/cut").size(), 2u) << "the request and its retry";
    EXPECT_TRUE(DrainQueue().empty());
    // Forgets the two requests to /v1/cut, so the last check sees only what the crash report might
    // send.
    svc.ClearRequests();
    const auto record = dir.Write("crash.dmp", "KESU crash record\n");
    EXPECT_FALSE(NetworkWeb::SendCrashReport("dropped", record.string(), "dump"));
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(NetworkWebWebhook, UploadPostsTheFileThenItsMessage)
{
    // The explicit length 8 keeps the zero byte and what follows it; built from the bare literal,
    // the string would end after "rec". This proves the upload is binary-exact.
    const auto file = dir.Write("dmp/KeLauncher 20260101120000.dmp", std::string("rec\0ord\n", 8));
    EXPECT_TRUE(NetworkWeb::SendCrashReport("RunTimeError / test", file.string(), "dump"));

    const auto texts = PostedTexts();
    // The order matters: the text goes out first, and the file message can only follow the upload,
    // since it quotes the media id from that answer.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], NetworkWeb::MakeWebhookTextBody("RunTimeError / test"));
    EXPECT_EQ(texts[1], NetworkWeb::MakeWebhookFileBody("loopback-media-1"));
    for (const auto& r : svc.Requests("/cgi-bin/webhook/send"))
        EXPECT_EQ(r.Param("key"), kTestWebhookKey);

    const auto uploads = svc.Requests("/cgi-bin/webhook/upload_media");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Param("key"), kTestWebhookKey);
    EXPECT_EQ(uploads[0].Param("type"), "file");
    // With an Expect header the client may hold back the body until the server agrees to take it,
    // which delays the upload on servers that don't answer that.
    EXPECT_FALSE(uploads[0].HasHeader("Expect"));
    ASSERT_EQ(uploads[0].parts.size(), 3u);
    const auto sendfile = Part(uploads[0], "sendfile");
    // The file part carries the bare name, while the separate "filename" field carries the full
    // path.
    EXPECT_EQ(sendfile.filename, "KeLauncher 20260101120000.dmp");
    EXPECT_EQ(sendfile.content, std::string("rec\0ord\n", 8));
    EXPECT_EQ(Part(uploads[0], "filename").content, file.string());
    EXPECT_EQ(Part(uploads[0], "submit").content, "send");

    // A reply without "media_id" ends the report after its text.
    svc.ClearRequests();
    // The answer is a 200 but holds no media id, so there is nothing to refer to: one text is
    // posted, no file message follows, and the call returns false.
    svc.Json("POST", "/cgi-bin/webhook/upload_media", 200, "{\"errcode\":40001}");
    EXPECT_FALSE(NetworkWeb::SendCrashReport("again", file.string(), "dump"));
    EXPECT_EQ(PostedTexts().size(), 1u);
}

TEST_F(NetworkWebWebhook, CrashReportText)
{
    // The report shortens the record's path to its file name and puts 0x before the digest.
    // Without a user id it says "Not Login", unlike the API error report, which leaves the ID part
    // out.
    CrashRecord record;
    record.file = "dmp/KeLauncher 20261217041500.dmp";
    record.instructionPointer = 0x401a2b;
    record.digest = "0123456789abcdef0123456789abcdef";
    NetworkWeb::ReportTail tail{"198.51.100.4", 3, "Debian GNU/Linux 12", "English", ""};
    EXPECT_EQ(NetworkWeb::FormatCrashReport(record, tail),
              "RunTimeError / EIP : 0x00401a2b / KeLauncher 20261217041500.dmp / 0x0123456789abcdef0123456789abcdef / "
              "Not Login / 198.51.100.4 / Launcher Version : 3 / OS  : Debian GNU/Linux 12 / OS Language : English");
    // Eight hex digits are a minimum, not a limit: 0x401a2b was padded to 0x00401a2b, while this
    // twelve-digit address is printed whole.
    record.instructionPointer = 0x7f12345678ab;
    tail.userId = "player7";
    tail.launcherVersion.reset();
    EXPECT_EQ(
        NetworkWeb::FormatCrashReport(record, tail),
        "RunTimeError / EIP : 0x7f12345678ab / KeLauncher 20261217041500.dmp / 0x0123456789abcdef0123456789abcdef / "
        "player7 / 198.51.100.4 / OS  : Debian GNU/Linux 12 / OS Language : English");
}

TEST_F(NetworkWebWebhook, ACrashedChildIsReportedOnTheNextCall)
{
    const auto dumps = dir / "dmp";
    // The crash needs a process of its own, as it would otherwise take the test runner down with
    // it. The child must never return from this block, or it would run the remaining tests a
    // second time.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit leaves without the exit handlers and stream buffers inherited from the parent.
        // Code 3 then appears in the parent's failure message and tells a failed install from
        // other endings.
        if (!InstallCrashHandler(dumps))
            _exit(3);
        crashReportArmed = true;
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must still die from a signal after the handler has written its record; a handler
    // that ended the process with a normal exit would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    const auto pending = PendingCrashRecords(dumps);
    ASSERT_EQ(pending.size(), 1u);
    const std::string name = pending[0].filename().string();

    PointDeploymentAt(svc, "\"webhook_key\":\"\"");
    // The return value counts accepted reports, so 0 here together with the kept record means "not
    // yet sent", not "nothing to send".
    EXPECT_EQ(NetworkWeb::SendPendingCrashReports(dumps), 0);
    EXPECT_EQ(PendingCrashRecords(dumps).size(), 1u) << "without a key the record waits";

    PointDeploymentAt(svc);
    EXPECT_EQ(NetworkWeb::SendPendingCrashReports(dumps), 1);
    const auto texts = PostedTexts();
    ASSERT_EQ(texts.size(), 2u);
    const std::string text = WebhookContent(texts[0]);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(text.rfind("RunTimeError / EIP : 0x", 0), 0u) << text;
    EXPECT_NE(text.find(" / " + name + " / 0x"), std::string::npos) << text;
    EXPECT_NE(text.find(" / Not Login / "), std::string::npos) << text;
    const auto uploads = svc.Requests("/cgi-bin/webhook/upload_media");
    ASSERT_EQ(uploads.size(), 1u);
    const auto sendfile = Part(uploads[0], "sendfile");
    EXPECT_EQ(sendfile.filename, name);
    EXPECT_EQ(sendfile.content.rfind("KESU crash record", 0), 0u);
    EXPECT_TRUE(PendingCrashRecords(dumps).empty()) << "a sent record is removed";
}

// Only a 2xx answer whose "errcode" is 0, to every step (text message, upload, file message), is
// an accepted report; a record answered with an error or refused by the robot stays for the next
// start and goes once the webhook takes it.
TEST_F(NetworkWebWebhook, ACrashRecordStaysUntilTheWebhookAcceptsIt)
{
    // The robot refuses the first message that holds `holding` with `status` and `body`, then
    // answers as usual.
    const auto refuseMessage = [this](const std::string& holding, int status, const std::string& body) {
        // Replaces the normal route until AddWebhookRoutes restores it. The flag sits behind a
        // shared pointer so that copies of the handler share it; an atomic could not be copied
        // along with the lambda.
        svc.Handle("POST", "/cgi-bin/webhook/send",
                   [refused = std::make_shared<std::atomic<bool>>(false), holding, status,
                    body](const LoopbackService::Request& req) {
                       LoopbackService::Reply r;
                       r.contentType = "application/json";
                       r.body = "{\"errcode\":0,\"errmsg\":\"ok\"}";
                       // The text is tested before the flag is flipped, so a message that doesn't
                       // match uses up nothing. With "media_id" as the mark, the text message
                       // passes and the file message after it is refused.
                       if (req.body.find(holding) != std::string::npos && !refused->exchange(true)) {
                           r.status = status;
                           r.body = body;
                       }
                       return r;
                   });
    };
    const auto refuseUpload = [this](int status, const std::string& body) {
        auto once = WithBody(body);
        once.status = status;
        // One faulty answer only, so the second call in the loop meets the normal upload route
        // again.
        once.count = 1;
        svc.Fault("/cgi-bin/webhook/upload_media", Fault::Status, once);
    };
    struct Case {
        const char* label;
        std::function<void()> refuse;
    };
    // Each row breaks one condition alone. A 500 with errcode 0 shows that the body can't excuse
    // the status, a 200 with 93000 that the status can't excuse the body, and the m-9 rows that a
    // media id doesn't make a refused upload count.
    const Case cases[] = {
        {"text message answered 500", [&] { refuseMessage("RunTimeError", 500, "{\"errcode\":0}"); }},
        {"text message refused with 200", [&] { refuseMessage("RunTimeError", 200, "{\"errcode\":93000}"); }},
        {"file message refused with 200", [&] { refuseMessage("media_id", 200, "{\"errcode\":45009}"); }},
        {"upload answered 500 with a media id", [&] { refuseUpload(500, "{\"media_id\":\"m-9\"}"); }},
        {"upload refused with 200 and a media id",
         [&] { refuseUpload(200, "{\"errcode\":40058,\"media_id\":\"m-9\"}"); }},
    };
    const auto dumps = dir / "dmp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Written anew for each row, because the accepted report at the end of the previous row
        // removed it.
        const auto record = dir.Write("dmp/KeLauncher 20261217041500.dmp", "KESU crash record\nsignal: 6 SIGABRT\n");
        c.refuse();
        EXPECT_EQ(NetworkWeb::SendPendingCrashReports(dumps), 0);
        EXPECT_EQ(PendingCrashRecords(dumps), std::vector<std::filesystem::path>{record}) << "kept for a later start";

        svc.ClearRequests();
        EXPECT_EQ(NetworkWeb::SendPendingCrashReports(dumps), 1);  // the refusal came once; now accepted
        // The retry starts from the beginning: even where the text was accepted the first time and
        // only a later step refused, both messages are posted again.
        EXPECT_EQ(PostedTexts().size(), 2u) << "text and file message";
        EXPECT_TRUE(std::filesystem::is_empty(dumps)) << "record and its count of tries gone";
        EXPECT_TRUE(DrainQueue().empty()) << "an answered post is no transfer failure to report";
        svc.AddWebhookRoutes();
    }
}

// A webhook that never accepts the report: the record is tried at a bounded number of starts,
// then dropped with a log line.
TEST_F(NetworkWebWebhook, ACrashRecordNeverAcceptedIsDroppedAfterBoundedTries)
{
    ASSERT_TRUE(StartLogging(dir / "log", "KeLauncher", LocalTimeNow, std::chrono::milliseconds(0)));
    // Declared right after logging starts, so its destructor runs on every way out. On a full pass
    // StopDiagnostics is therefore called twice, here and before the log is read.
    struct StopLogAtEnd {
        ~StopLogAtEnd() { StopDiagnostics(); }  // also when an assertion ends the test early
    } stopLog;
    const auto dumps = dir / "dmp";
    dir.Write("dmp/KeLauncher 20261217041500.dmp", "KESU crash record\nsignal: 11 SIGSEGV\n");
    // A count of tries without its record; it must be swept away, or the directory could never
    // become empty.
    dir.Write("dmp/KeLauncher 20261201000000.dmp.tries", "3\n");  // its record is gone
    svc.Fault("/cgi-bin/webhook/send", Fault::ServerError);
    // Stops one short of the limit. With the 5 tries named in the log line, starts 1 to 4 keep the
    // record and the call after the loop is the fifth, which drops it.
    for (int start = 1; start < NetworkWeb::kMaxCrashReportTries; ++start) {
        EXPECT_EQ(NetworkWeb::SendPendingCrashReports(dumps), 0);
        EXPECT_EQ(PendingCrashRecords(dumps).size(), 1u) << "start " << start;
    }
    EXPECT_FALSE(std::filesystem::exists(dumps / "KeLauncher 20261201000000.dmp.tries"));
    // Dropping is not sending: the result is still 0 although the record and its count are gone.
    EXPECT_EQ(NetworkWeb::SendPendingCrashReports(dumps), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dumps));
    // Logging is ended before its files are read, so the drop line is sure to be looked for in a
    // finished log.
    StopDiagnostics();
    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "log"))
        log += TempDir::Read(entry.path());
    EXPECT_NE(log.find("Crash report of 'KeLauncher 20261217041500.dmp' not accepted after 5 tries: dropped"),
              std::string::npos)
        << log;
    // The queue outlives the test, so whatever is in it is discarded here unchecked.
    DrainQueue();
}

TEST_F(NetworkWebWebhook, SecretsNeverReachReportsOrTheLog)
{
    const std::string password = "Pa55-w0rd-secret";
    const std::string token = "web-token-secret-77";
    const std::string otp = "otp-secret-991";
    ASSERT_TRUE(StartLogging(dir / "log", "KeLauncher", LocalTimeNow, std::chrono::milliseconds(0)));
    LauncherContext::GetInstance().SetUserId("player7");
    LauncherContext::GetInstance().SetWebToken(token);
    AddGame(3, "KSG03", "<PUK>", "https://g3.example/home");

    // Every call fails at the transfer (cut-off replies), so each one is reported and logged.
    LoopbackService api;
    // This second server takes the failing calls, while the fixture's own still answers the
    // webhook. Reports about the failures can therefore arrive and be searched.
    for (const char* path : {"/v1/kelauncher/login_check", "/member/checkOTP", "/cgi-bin/webhook/send"})
        api.Fault(path, Fault::Truncated, WithBody("{\"code\":1,\"result_code\":1}"));
    LoadApiBase(api.BaseUrl(), api.BaseUrl());
    bool failed = false;
    NetworkWeb::ApiLoginCheck("player7", password, "203.0.113.7", failed);
    EXPECT_TRUE(failed);
    NetworkWeb::ApiCheckOtp("key-1", otp, "203.0.113.7", "kesu", failed);
    EXPECT_TRUE(failed);
    std::string args = "<PWEBTOKEN>";
    NetworkWeb::ApiGameStart(true, 3, args);
    // The webhook key is part of this address, so a failure here tests whether the key itself
    // leaks through the report or the log.
    EXPECT_NE(NetworkWeb::Watch_CallCurl(api.Url("/cgi-bin/webhook/send?key=") + kTestWebhookKey, "{}", "dump"), 0);
    const auto logins = api.Requests("/v1/kelauncher/login_check");
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins[0].body.find(password), std::string::npos) << "only the hash travels";

    // Send the queued reports the way the watch thread does.
    while (LauncherContext::GetInstance().WatchQueueSize() > 0)
        LauncherContext::GetInstance().SendNextWatchRecord();
    StopDiagnostics();

    std::string everything;
    for (const auto& text : PostedTexts())
        everything += text + "\n";
    // Guards against an empty success: had no report arrived, the search for secrets below would
    // find nothing and pass. The "Curl Error" check does the same for the log.
    ASSERT_NE(everything.find("Api Error"), std::string::npos) << "the failures were reported";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "log"))
        everything += TempDir::Read(entry.path());
    ASSERT_NE(everything.find("Curl Error"), std::string::npos) << "the failures were logged";
    // The password's MD5 counts as a secret too, since the login sends a hash in place of the
    // password.
    for (const std::string& secret : {password, Md5HexOfString(password), token, otp, std::string(kTestWebhookKey)})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

}  // namespace
