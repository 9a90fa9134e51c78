// The downloaders against a real HTTP(S) server on 127.0.0.1: every row checks the result and the
// exact bytes left on disk (the file and its ".part" companion).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "LoopbackService.h"
#include "net/CDownloadCallback.h"
#include "net/DownloadReceivers.h"
#include "net/DownloadUrlToFile.h"
#include "net/HttpTransfer.h"
#include "net/LauncherContextNetwork.h"
#include "net/NetworkWeb.h"
#include "net/cFile.h"
#include "net/cFileDownloader.h"
#include "net/cResDownloader.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"
#include "support/Wait.h"

// Designated initializers leave the other members at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Fault = LoopbackService::FaultKind;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text is exactly 44 bytes, a length the rows below use as literal numbers ("bytes=44-",
// Answer206(0, 44)). A change to its length has to be carried into them.
const std::string kBody = "The whole body of the file, 44 bytes long...";

// Keeps a missing file apart from an empty one: the first gives nullopt, the second an empty
// string. One comparison can so check both that a file exists and what it holds.
std::optional<std::string> ReadIfExists(const fs::path& p)
{
    if (!fs::exists(p))
        return std::nullopt;
    return TempDir::Read(p);
}

// Short time-outs, so stalls fail fast; restored after each test.
class Downloader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults belong to the whole process, not to one transfer, so the old ones are saved
        // before anything changes them. TearDown puts them back, or later tests would run with
        // these short limits.
        saved_ = HttpTransfer::Defaults();
        TransferOptions o;
        o.connectTimeout = std::chrono::seconds(2);
        o.lowSpeedTime = std::chrono::seconds(1);
        o.maxRedirects = 5;
        HttpTransfer::SetDefaults(o);
        svc.File("/f.bin", kBody);
    }
    void TearDown() override
    {
        HttpTransfer::SetDefaults(saved_);
        // The receivers are plain pointers to views that live on a test's stack. They are cleared
        // here so that no later test reports into an object that is gone.
        DownloadReceivers::SetGameView(nullptr);
        DownloadReceivers::SetRestoreDialog(nullptr);
    }

    TransferOptions saved_;
    TempDir dir;
    LoopbackService svc;
};

// Records the cHttp callbacks.
class RecordingHttp : public cHttp {
public:
    RecordingHttp() : cHttp("RecordingHttp") {}
    // The download thread calls the overrides below, and they write to the members of this class.
    // The thread has to end in this destructor, because by the time the base destructor runs those
    // members no longer exist.
    ~RecordingHttp() override { Stop(); }

    std::vector<std::int64_t> starts;
    std::vector<std::pair<std::int64_t, std::int64_t>> completes;
    std::int64_t progressBytes = 0;

protected:
    void OnProgress(std::int32_t bytes, const std::string&) override { progressBytes += bytes; }
    void OnStart(std::int64_t offset) override { starts.push_back(offset); }
    void OnComplete(std::int64_t start, std::int64_t done) override { completes.emplace_back(start, done); }
};

// One case of the table. The defaults describe a resumed download of "/f.bin" that succeeds and
// leaves the whole body, so a row names only what differs from that.
struct Row {
    const char* name;
    std::function<void(LoopbackService&)> setup;
    std::string path = "/f.bin";
    std::optional<std::string> localBefore;  // content of the file before the download
    bool resume = true;
    bool ok = true;
    std::optional<std::string> fileAfter = kBody;  // nullopt: must not exist
    std::string rangeAsked;                        // Range header of the (last) request, "" = none
};

// "/f.bin" answered 206 with `count` bytes from `first` and their Content-Range, whatever was asked.
std::function<void(LoopbackService&)> Answer206(std::size_t first, std::size_t count)
{
    // The handler runs after this function has returned, so it captures both numbers by value.
    // Answer206(20, 10) sends the bytes 20 to 29 under "bytes 20-29/44". The count must be at
    // least 1, since the last position is first + count - 1.
    return [first, count](LoopbackService& s) {
        s.Handle("GET", "/f.bin", [first, count](const LoopbackService::Request&) {
            LoopbackService::Reply r;
            r.status = 206;
            r.body = kBody.substr(first, count);
            r.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) +
                                               "/" + std::to_string(kBody.size())}};
            return r;
        });
    };
}

// "/f.bin" as a web server gives it: a Range request gets 416 with an HTML page, any other the file.
void Answer416WithAPage(LoopbackService& s)
{
    s.Handle("GET", "/f.bin", [](const LoopbackService::Request& req) {
        LoopbackService::Reply r;
        // Only the presence of the header counts, not its value. A client that drops its Range
        // after the 416 therefore gets the whole body from the same address, which lets a too long
        // local file be replaced.
        if (req.HasHeader("Range")) {
            r.status = 416;
            r.body = "<html><body>416 Requested Range Not Satisfiable</body></html>";
            r.contentType = "text/html";
            r.headers = {{"Content-Range", "bytes */" + std::to_string(kBody.size())}};
        } else {
            r.body = kBody;
        }
        return r;
    });
}

TEST_F(Downloader, TableOfRepliesAndLocalFiles)
{
    // The first 20 bytes are a true prefix of the body, so a resume has to ask for "bytes=20-" and
    // fetch the other 24.
    const std::string half = kBody.substr(0, 20);
    // clang-format off
    const std::vector<Row> rows = {
        {.name = "200 whole file", .setup = {}, .resume = false},
        {.name = "206 resume from the local size", .setup = {}, .localBefore = half,
         .rangeAsked = "bytes=20-"},
        {.name = "already complete", .setup = {}, .localBefore = kBody, .rangeAsked = "bytes=44-"},
        {.name = "Range ignored restarts from zero",
         .setup = [](LoopbackService& s) { s.Fault("/f.bin", Fault::IgnoreRange); },
         .localBefore = std::string("WRONG PREFIX"), .rangeAsked = "bytes=12-"},
        {.name = "local file larger than the remote restarts", .setup = {}, .localBefore = kBody + "tail"},
        {.name = "404 saves nothing",
         .setup = [](LoopbackService& s) { s.Fault("/f.bin", Fault::NotFound, {.body = "<html>gone</html>"}); },
         .resume = false, .ok = false, .fileAfter = std::nullopt},
        {.name = "500 keeps the old file",
         .setup = [](LoopbackService& s) { s.Fault("/f.bin", Fault::ServerError, {.body = "<html>err</html>"}); },
         .localBefore = std::string("old"), .resume = false, .ok = false, .fileAfter = std::string("old")},
        {.name = "truncated body fails",
         .setup = [](LoopbackService& s) { s.Fault("/f.bin", Fault::Truncated); },
         .resume = false, .ok = false, .fileAfter = std::nullopt},
        {.name = "chunked", .setup = [](LoopbackService& s) { s.Fault("/f.bin", Fault::Chunked); }, .resume = false},
        {.name = "stall after headers times out",
         .setup = [](LoopbackService& s) { s.Fault("/f.bin", Fault::StallAfterHeaders, {.sendBytes = 5}); },
         .resume = false, .ok = false, .fileAfter = std::nullopt},
        {.name = "stall before headers times out",
         .setup = [](LoopbackService& s) { s.Fault("/f.bin", Fault::StallBeforeHeaders); },
         .resume = false, .ok = false, .fileAfter = std::nullopt},
        {.name = "redirect followed",
         .setup = [](LoopbackService& s) { s.Fault("/old", Fault::Redirect, {.location = "/f.bin"}); },
         .path = "/old", .resume = false},
        {.name = "redirect loop fails",
         .setup = [](LoopbackService& s) { s.Fault("/loop", Fault::RedirectLoop); }, .path = "/loop",
         .resume = false, .ok = false, .fileAfter = std::nullopt},
        {.name = "206 with a Content-Range for another offset", .setup = Answer206(0, 44), .localBefore = half,
         .ok = false, .fileAfter = half},
        {.name = "206 that stops short of the end", .setup = Answer206(20, 10), .localBefore = half, .ok = false,
         .fileAfter = half},
        // Web servers answer an unsatisfiable range with an error page.
        {.name = "416 with a body for a complete file", .setup = Answer416WithAPage, .localBefore = kBody,
         .rangeAsked = "bytes=44-"},
        {.name = "416 with a body for a larger local file", .setup = Answer416WithAPage,
         .localBefore = kBody + "tail"},
    };
    // clang-format on
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own server, which hides nothing from the row before: faults, handlers
        // and the request log start empty. The fixture's server is not used in this test.
        LoopbackService s;
        s.File("/f.bin", kBody);
        // Rows without a special reply leave the function empty, and calling an empty
        // std::function throws.
        if (row.setup)
            row.setup(s);
        // A numbered folder per row keeps a .part file that a failed resumable row may leave from
        // being picked up as the start of the next row's download.
        const fs::path local = dir / ("case" + std::to_string(n++) + "/file.bin");
        if (row.localBefore)
            dir.Write(local.lexically_relative(dir.path()).string(), *row.localBefore);

        RecordingHttp dl;
        const std::int64_t bytes = dl.Download(s.Url(row.path), local.string(), row.resume ? 1 : 0);
        const TransferResult r = dl.LastResult();
        EXPECT_EQ(r.ok, row.ok) << r.error;
        // A successful call returns the size of the finished file and not the bytes that came over
        // the network: the resume from 20 returns 44 although only 24 were fetched. A failure
        // returns 0.
        EXPECT_EQ(bytes, row.ok ? static_cast<std::int64_t>(kBody.size()) : 0);
        // Status 0 stands for a success and -5 for a failed transfer, whichever way it failed.
        EXPECT_EQ(dl.Status(), row.ok ? 0 : -5);
        if (!row.ok) {
            EXPECT_FALSE(r.error.empty());
        }
        EXPECT_EQ(ReadIfExists(local), row.fileAfter);
        // A failed download that may resume is allowed to keep its .part file for the next
        // attempt, so those rows are left out. A success, or a download without resume, must have
        // none.
        if (!row.resume || row.ok) {
            EXPECT_FALSE(fs::exists(HttpTransfer::PartPath(local))) << "a .part file was left";
        }
        if (row.ok) {
            // Completion is reported once with where the body began; the bytes add up.
            ASSERT_EQ(dl.starts.size(), 1u);
            ASSERT_EQ(dl.completes.size(), 1u);
            // The pair holds the offset at which the body began and the final size. For the resume
            // from 20 that is (20, 44).
            EXPECT_EQ(dl.completes[0], std::make_pair(dl.starts[0], std::int64_t(kBody.size())));
            // Progress counts only newly received bytes, so the start offset has to be added: 20 +
            // 24 = 44. After a restart from zero the offset must be 0 again, or the sum would come
            // out too large.
            EXPECT_EQ(dl.starts[0] + dl.progressBytes, std::int64_t(kBody.size()));
        } else {
            EXPECT_TRUE(dl.completes.empty());
        }
        // Rows with an empty rangeAsked are not checked here. For the others the last request
        // counts, and the list must not be empty before back() is called on it.
        if (!row.rangeAsked.empty()) {
            const auto reqs = s.Requests("/f.bin");
            ASSERT_FALSE(reqs.empty());
            EXPECT_EQ(reqs.back().Header("Range"), row.rangeAsked);
        }
    }
}

TEST_F(Downloader, TruncatedTransferKeepsItsPartAndResumes)
{
    // The server breaks off after 10 of the 44 bytes. With resume on, these bytes are kept in the
    // .part file, while the final name stays free until the body is whole.
    svc.Fault("/f.bin", Fault::Truncated, {.sendBytes = 10});
    const fs::path local = dir / "f.bin";
    cResDownloader dl;
    EXPECT_EQ(dl.Download(svc.Url("/f.bin"), local.string(), 1), 0);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(ReadIfExists(HttpTransfer::PartPath(local)), kBody.substr(0, 10));

    svc.ClearFault("/f.bin");
    // The same object is used again, so nothing of the failed run may carry over into its result.
    // The return value is the full 44 bytes, of which 10 came from the .part file and 34 from this
    // request.
    EXPECT_EQ(dl.Download(svc.Url("/f.bin"), local.string(), 1), static_cast<std::int64_t>(kBody.size()));
    EXPECT_EQ(ReadIfExists(local), kBody);
    EXPECT_EQ(svc.Requests("/f.bin").back().Header("Range"), "bytes=10-");
    EXPECT_EQ(dl.StartOffset(), 10);
}

TEST_F(Downloader, TlsVerifiesAgainstTheConfiguredCa)
{
    auto tls = LoopbackService::Tls();
    ASSERT_TRUE(tls);
    tls->File("/f.bin", kBody);
    // This address is served over TLS but points to the fixture's plain HTTP server, which sets up
    // the downgrade tried at the end of the test.
    tls->Fault("/to-plain", Fault::Redirect, {.location = svc.Url("/f.bin")});
    const auto local = dir / "tls.bin";

    TransferResult r = HttpTransfer::Download({tls->Url("/f.bin"), local});
    EXPECT_FALSE(r.ok) << "the test CA is not trusted by default";
    EXPECT_FALSE(fs::exists(local));

    // Starting from the current defaults keeps the fixture's short time-outs. Only the CA file
    // changes, and only for the calls that are given these options.
    TransferOptions o = HttpTransfer::Defaults();
    o.caFile = LoopbackService::TestCaFile();
    r = HttpTransfer::Download({tls->Url("/f.bin"), local}, nullptr, o);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadIfExists(local), kBody);

    const auto refused = dir / "refused.bin";
    r = HttpTransfer::Download({tls->Url("/to-plain"), refused}, nullptr, o);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(refused));
    // The request log of the plain server shows that the redirect was refused before anything was
    // sent there. A failed result alone could also come from a request that went out and was
    // rejected afterwards.
    EXPECT_TRUE(svc.Requests("/f.bin").empty()) << "an https download went on over http";
}

TEST_F(Downloader, NamesWithSpaces)
{
    TempDir served;
    served.Write("dir one/my file.bin", kBody);
    svc.ServeDir(served.path(), "/cdn");
    const auto local = dir / "local dir" / "my file.bin";

    // The base ends in a slash here and has none in the download below, yet both must give one
    // slash at the joint. The backslash of the relative name becomes a slash, and the blanks
    // become %20.
    EXPECT_EQ(HttpTransfer::JoinUrl(svc.Url("/cdn/"), "dir one\\my file.bin"), svc.Url("/cdn/dir%20one/my%20file.bin"));
    // Bytes that would end or change the address are encoded too.
    EXPECT_EQ(HttpTransfer::JoinUrl("http://h/", std::string("/a\0b/\xc3\xa9#?.bin", 13)),
              "http://h/a%00b/%C3%A9%23%3F.bin");
    cResDownloader dl;
    EXPECT_EQ(dl.Download(HttpTransfer::JoinUrl(svc.Url("/cdn"), "dir one/my file.bin"), local.string(), 0),
              static_cast<std::int64_t>(kBody.size()));
    EXPECT_EQ(ReadIfExists(local), kBody);
    // Without the removal the comparison after the next download would also pass on the file left
    // by the first one.
    fs::remove(local);
    // An address written with a raw blank works too.
    EXPECT_TRUE(DownloadUrlToFile(0, svc.Url("/cdn/dir one/my file.bin"), local.string()));
    EXPECT_EQ(ReadIfExists(local), kBody);
}

// Records the tile calls of the downloaders.
class FakeGameView : public IGameDownloadView {
public:
    void AddGameDownloadedBytes(std::int32_t game, const std::string& name, std::uint64_t bytes) override
    {
        // The call comes from the download thread of a cFileDownloader while the test may be
        // reading the totals, so both are changed under the lock.
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({game, name, bytes});
        total += bytes;
    }
    // Only the game in cancelGame counts as cancelled. Downloads of other games go on even when
    // the flag is set.
    bool IsGameDownloadCancelled(std::int32_t game) override { return cancelled.load() && game == cancelGame; }

    struct Call {
        std::int32_t game;
        std::string name;
        std::uint64_t bytes;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    std::uint64_t total = 0;
    // Atomic because a test sets it while the download thread is asking for it.
    std::atomic<bool> cancelled{false};
    std::int32_t cancelGame = 3;
};

class FakeRestoreDialog : public IGameRestoreProgress {
public:
    void AddProgress(std::uint64_t bytes) override { total += bytes; }
    std::uint64_t total = 0;
};

// Waits for the thread to end without asking it to stop, so the transfer comes to its own result.
// LastResult is read only after this.
void WaitUntilFinished(const cThread& t)
{
    EXPECT_TRUE(WaitUntil([&] { return !t.IsRunning(); }, "the download thread to finish"));
}

// Runs a threaded cFileDownloader of game 3 (resume set) to its end.
TransferResult DownloadForGame3(const std::string& url, const fs::path& local, cFileDownloader& dl)
{
    // The game has to be set before the start, because the new thread may report its first bytes
    // at once.
    dl.gameIndex = 3;
    EXPECT_TRUE(dl.StartDownload(url, local.string(), 1));
    WaitUntilFinished(dl);
    return dl.LastResult();
}

TEST_F(Downloader, ThreadedRunStartsOverAfterABrokenTransfer)
{
    // The first two replies break off after 10 bytes each; the third delivers the rest.
    svc.Fault("/f.bin", Fault::Truncated, {.sendBytes = 10, .count = 2});
    // Declared before the downloader, so it is destroyed after it and a thread that still runs
    // never reports into a dead view.
    FakeGameView view;
    DownloadReceivers::SetGameView(&view);
    const auto local = dir / "restart.bin";
    cFileDownloader dl;
    const TransferResult r = DownloadForGame3(svc.Url("/f.bin"), local, dl);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadIfExists(local), kBody);
    const auto reqs = svc.Requests("/f.bin");
    // One start covers all three requests: the downloader repeats a broken transfer by itself.
    // Each retry continues at the end of the .part file, so the offsets go from none to 10 and
    // then 20.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].Header("Range"), "");
    EXPECT_EQ(reqs[1].Header("Range"), "bytes=10-");
    EXPECT_EQ(reqs[2].Header("Range"), "bytes=20-");
    // The three replies bring 10 + 10 + 24 = 44 bytes. If every retry reported its resume offset
    // again, the total would be 10 + 20 higher, that is 74.
    EXPECT_EQ(view.total, kBody.size()) << "a restart must not count the resumed bytes twice";
}

// A size bound (a listed size, a document's cap) ends a reply that runs past it, whichever
// downloader carries it: a body without end, and a length announced beyond the bound, fail with
// "too large", publish nothing and leave no .part file; the bytes taken never pass the bound. A
// file of exactly the bound is whole.
TEST_F(Downloader, SizeBoundEndsAReplyThatRunsPastIt)
{
    constexpr std::uint64_t kBound = 200000;
    svc.Fault("/endless", Fault::Endless);
    // One byte over is the smallest excess, and the announced length already shows it. The file of
    // exactly the bound is the matching case on the other side.
    svc.File("/announced", std::string(kBound + 1, 'a'));
    svc.File("/exact", std::string(kBound, 'e'));
    FakeGameView view;
    DownloadReceivers::SetGameView(&view);
    // Downloads for game 0 report to the restore dialog and those for game 3 to the game view.
    // Both are watched, so the bytes are seen whichever way carries them.
    FakeRestoreDialog restore;
    DownloadReceivers::SetRestoreDialog(&restore);

    struct Way {
        const char* name;
        std::function<TransferResult(const std::string& url, const fs::path& local)> run;
    };
    // Each entry wraps one downloader so that it takes an address and a path and gives a
    // TransferResult. The loop can then judge them all by the same rules.
    const Way ways[] = {
        {"cHttp on the caller's thread",
         [&](const std::string& url, const fs::path& local) {
             RecordingHttp dl;
             dl.Download(url, local.string(), 1, kBound);
             // This class overrides OnProgress and passes nothing on to the receivers, so its
             // bytes are checked here and not in the loop.
             EXPECT_LE(dl.progressBytes, static_cast<std::int64_t>(kBound));
             return dl.LastResult();
         }},
        {"cFileDownloader on its thread",
         [&](const std::string& url, const fs::path& local) {
             cFileDownloader dl;
             dl.gameIndex = 3;
             EXPECT_TRUE(dl.StartDownload(url, local.string(), 1, kBound));
             WaitUntilFinished(dl);
             return dl.LastResult();
         }},
        {"UrlDownloadToFile",
         [&](const std::string& url, const fs::path& local) {
             CDownloadCallback cb(url, 0, 3, 1);
             return UrlDownloadToFile(url, local.string(), &cb, kBound);
         }},
        {"DownloadUrlToFile",
         [&](const std::string& url, const fs::path& local) {
             TransferResult r;
             r.ok = DownloadUrlToFile(0, url, local.string(), true, &r.error, kBound);
             // This function gives back only a bool and a text, so the reason is read from the
             // message. The number in it is kBound, and the two have to change together.
             r.tooLarge = r.error.find("larger than the 200000 bytes") != std::string::npos;
             return r;
         }},
    };
    int n = 0;
    for (const Way& way : ways) {
        for (const char* path : {"/endless", "/announced", "/exact"}) {
            SCOPED_TRACE(std::string(way.name) + " " + path);
            view.total = 0;
            restore.total = 0;
            const fs::path local = dir / ("bound" + std::to_string(n++)) / "file.bin";
            // Without the bound an endless body would never end: the abort turns that into a failure.
            TransferResult r;
            // The limit of 30 seconds guards against a hang and is no part of the expected
            // behaviour: with the size bound working, each case ends long before it.
            const auto ended = RunBounded([&] { r = way.run(svc.Url(path), local); }, NetworkWeb::AbortRequests,
                                          "the bounded download", 30s);
            // The abort holds for the whole process, so it is lifted before the assertion. A
            // failed assertion leaves the test at once and would otherwise leave requests blocked
            // for the tests that follow.
            NetworkWeb::ResumeRequests();
            ASSERT_TRUE(ended);
            EXPECT_LE(view.total + restore.total, kBound) << "bytes taken past the bound";
            EXPECT_FALSE(fs::exists(HttpTransfer::PartPath(local)));
            if (std::string(path) == "/exact") {
                EXPECT_TRUE(r.ok) << r.error;
                EXPECT_EQ(fs::file_size(local), kBound);
                continue;
            }
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.tooLarge) << r.error;
            EXPECT_FALSE(fs::exists(local));
        }
    }
}

// Every download keeps the disk's reserve, whatever size its list claims (999999999999 bytes
// here): a body without a length stops before the reserve, an announced length that does not fit
// is refused before its body, and an honest file that fits is whole. The one-shot downloads
// leave nothing; a resumable one keeps the true prefix it has.
TEST_F(Downloader, DiskReserveBoundsEveryDownloadWhateverItsListedSize)
{
    // The room is 2 MiB. The announced file of 4 MiB can never fit, and the honest one of 1 MiB
    // always does as long as the disk is empty when its case starts.
    constexpr std::uint64_t kRoom = 2u << 20;
    // Far above the room, so the size bound cannot be what ends these downloads. Only the check of
    // the free space can, which is why noDiskRoom is expected below.
    constexpr std::uint64_t kLyingSize = 999999999999ull;
    svc.Fault("/endless", Fault::Endless);
    svc.File("/announced", std::string(2 * kRoom, 'a'));
    svc.File("/honest", std::string(kRoom / 2, 'h'));
    fs::create_directories(dir / "disk");
    SmallDisk disk(dir / "disk", kRoom);

    struct Way {
        const char* name;
        bool resumable;
        std::function<TransferResult(const std::string& url, const fs::path& local)> run;
    };
    const Way ways[] = {
        {"UrlDownloadToFile", false,
         [&](const std::string& url, const fs::path& local) {
             return UrlDownloadToFile(url, local.string(), nullptr, kLyingSize);
         }},
        {"cHttp, resumable", true,
         [&](const std::string& url, const fs::path& local) {
             RecordingHttp dl;
             dl.Download(url, local.string(), 1, kLyingSize);
             return dl.LastResult();
         }},
        {"the launcher's fetch", false,
         [&](const std::string& url, const fs::path& local) {
             LauncherContextNetwork net;
             std::int64_t code = 0;
             TransferResult r;
             r.ok = net.DownloadToFile(url, local, kLyingSize, kNoDownloadDeadline, 0, false, false, code, r.error);
             // The launcher's fetch reports the reason through its code, which is turned into the
             // flag that the other ways set themselves.
             r.noDiskRoom = code == ContextNetwork::kDownloadNoDiskRoom;
             return r;
         }},
    };
    int n = 0;
    for (const Way& way : ways) {
        for (const char* path : {"/endless", "/announced", "/honest"}) {
            SCOPED_TRACE(std::string(way.name) + " " + path);
            const fs::path local = dir / "disk" / std::to_string(n++) / "file.bin";
            // Taken before each case, so that the comparison for the announced file sees only what
            // this one download wrote.
            const std::uint64_t before = SmallDisk::BytesBelow(dir / "disk");
            TransferResult r;
            const auto ended = RunBounded([&] { r = way.run(svc.Url(path), local); }, NetworkWeb::AbortRequests,
                                          "the download on a small disk", 30s);
            NetworkWeb::ResumeRequests();
            ASSERT_TRUE(ended);
            // The peak is what counts here. A failed one-shot download deletes its file, so the
            // space in use at the end would not show that the reserve had been touched.
            EXPECT_LE(disk.MostAdded(), kRoom) << "the disk fell below its reserve";
            if (std::string(path) == "/honest") {
                EXPECT_TRUE(r.ok) << r.error;
                EXPECT_EQ(fs::file_size(local), kRoom / 2);
                // Gives the room back. The file takes 1 MiB of the 2 MiB, which the next way's
                // cases need again.
                fs::remove(local);
                continue;
            }
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.noDiskRoom) << r.error;
            EXPECT_FALSE(fs::exists(local));
            // With an announced length the lack of room is known before the body, so not one byte
            // may be written, not even to a .part file. The endless body has no length and can
            // only be stopped on the way, which leaves a resumable download its prefix.
            if (std::string(path) == "/announced")
                EXPECT_EQ(SmallDisk::BytesBelow(dir / "disk"), before) << "a body was written";
            else if (!way.resumable)
                EXPECT_FALSE(fs::exists(HttpTransfer::PartPath(local)));
            // Also removes the .part file that the resumable way keeps from the endless body. It
            // would fill the small disk and make the honest file fail.
            fs::remove_all(local.parent_path());
        }
    }
}

// A FIFO planted at the download's work file must not hold the transfer (opening it to write would
// wait for a reader for ever): the download fails with a clear error and the FIFO is not written.
TEST_F(Downloader, AFifoAtTheWorkFileIsRefusedAtOnce)
{
    svc.File("/small", "content");
    const fs::path local = dir / "fifo" / "file.bin";
    fs::create_directories(local.parent_path());
    // The FIFO takes the name of the .part file and not the final name, because the .part file is
    // the one the transfer opens for writing.
    ASSERT_EQ(::mkfifo(HttpTransfer::PartPath(local).c_str(), 0600), 0);
    TransferResult r;
    const auto ended = RunBounded(
        [&] {
            RecordingHttp dl;
            dl.Download(svc.Url("/small"), local.string(), 1);
            r = dl.LastResult();
        },
        NetworkWeb::AbortRequests, "the download over a FIFO", 30s);
    NetworkWeb::ResumeRequests();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(r.ok);
    // The text shows that the download failed on saving. A time-out or an aborted request would
    // also give a result that is not ok.
    EXPECT_NE(r.error.find("Couldn't save"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::is_regular_file(local));
}

TEST_F(Downloader, FileDownloaderReportsResumeOffsetAndBytesToItsTile)
{
    FakeGameView view;
    DownloadReceivers::SetGameView(&view);
    const auto local = dir / "game" / "data.bin";
    // 30 of the 44 bytes are there already under the final name, without a .part file. The
    // download has to take them over as its start.
    dir.Write("game/data.bin", kBody.substr(0, 30));

    cFileDownloader dl;
    const TransferResult r = DownloadForGame3(svc.Url("/f.bin"), local, dl);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadIfExists(local), kBody);
    ASSERT_FALSE(view.calls.empty());
    // The resumed bytes come first, in a call of their own with an empty name. The later calls
    // carry the local path and add the 14 new bytes, so the tile reaches 44 and not just 14.
    EXPECT_EQ(view.calls[0].name, "");
    EXPECT_EQ(view.calls[0].bytes, 30u);
    EXPECT_EQ(view.total, kBody.size());
    for (std::size_t i = 1; i < view.calls.size(); ++i)
        EXPECT_EQ(view.calls[i].name, local.string());
    EXPECT_EQ(dl.StartOffset(), 30);
    EXPECT_EQ(dl.BytesDone(), static_cast<std::int64_t>(kBody.size()));
}

TEST_F(Downloader, CancelEndsAStalledTransferPromptly)
{
    // A long low-speed window, so only the cancellation can end the transfer.
    TransferOptions o = HttpTransfer::Defaults();
    // The fixture's limit of one second would end the stalled body by itself and hide a
    // cancellation that does not work. With 60 seconds, an end within the 5 seconds checked below
    // must come from the cancellation.
    o.lowSpeedTime = std::chrono::seconds(60);
    HttpTransfer::SetDefaults(o);
    svc.Fault("/f.bin", Fault::StallAfterHeaders, {.sendBytes = 8});

    struct Case {
        const char* name;
        std::function<void(cFileDownloader&, FakeGameView&)> cancel;
    } const cases[] = {
        {"tile cancelled", [](cFileDownloader&, FakeGameView& v) { v.cancelled = true; }},
        {"Stop", [](cFileDownloader& d, FakeGameView&) { d.Stop(); }},
        {"shutdown abort", [](cFileDownloader&, FakeGameView&) { NetworkWeb::AbortRequests(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGameView view;
        DownloadReceivers::SetGameView(&view);
        const auto local = dir / (std::string(c.name) + ".bin");
        cFileDownloader dl;
        dl.gameIndex = 3;
        ASSERT_TRUE(dl.StartDownload(svc.Url("/f.bin"), local.string(), 1));
        // The transfer is inside the stalled body once the first bytes reached the tile.
        ASSERT_TRUE(WaitUntil(
            [&] {
                // The download thread is still running at this point and may be adding to the
                // total, so it is read under the view's lock.
                std::lock_guard lock(view.mutex);
                return view.total >= 8;
            },
            "the first body bytes"));
        const auto start = Clock::now();
        c.cancel(dl, view);
        WaitUntilFinished(dl);
        // In the "Stop" case this is the second call, so Stop has to accept a download that has
        // already been stopped.
        dl.Stop();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        // Needed after the shutdown case, whose abort would otherwise block later requests. For
        // the other cases it changes nothing.
        NetworkWeb::ResumeRequests();
        EXPECT_FALSE(fs::exists(local));
        if (std::string(c.name) != "Stop") {
            EXPECT_TRUE(dl.LastResult().cancelled) << dl.LastResult().error;
        }
        // A failed transfer has status -5. A cancelled one keeps 0, so the two can be told apart
        // by the status alone.
        EXPECT_EQ(dl.Status(), 0) << "a cancelled download is no failed one";
        svc.ClearRequests();
        // The view ends with this round of the loop, so the global pointer to it is taken back
        // first.
        DownloadReceivers::SetGameView(nullptr);
    }
}

TEST_F(Downloader, TwoDownloadsIntoOneFileTakeTurns)
{
    // Both share "<file>.part": writing there at once truncated each other's bytes and failed the
    // second rename. The second waits for the first; a cancelled waiter ends without a transfer.
    const std::string body(256 * 1024, 'v');
    svc.File("/big.bin", body);
    // 256 KiB at 256 KiB per second take about one second, long enough for the second download to
    // start while the first is still writing.
    svc.Fault("/big.bin", Fault::Slow, {.bytesPerSecond = 256 * 1024});
    const auto local = dir / "PatchVersion.txt";
    struct Cancellable : TransferObserver {
        std::atomic<bool> cancel{false};
        bool IsTransferCancelled() override { return cancel; }
    };
    for (const bool cancelSecond : {false, true}) {
        SCOPED_TRACE(cancelSecond ? "second cancelled while waiting" : "both complete");
        fs::remove(local);
        svc.ClearRequests();
        Cancellable second;
        TransferResult r1, r2;
        std::thread t1([&] { r1 = HttpTransfer::Download({svc.Url("/big.bin"), local}); });
        // The first download must have reached the server before the second starts. Otherwise
        // either thread could get the file first, and the cancelled one might not be the one that
        // waits.
        ASSERT_TRUE(svc.WaitForRequests("/big.bin", 1));
        std::thread t2([&] { r2 = HttpTransfer::Download({svc.Url("/big.bin"), local}, &second); });
        if (cancelSecond)
            second.cancel = true;
        t1.join();
        t2.join();
        EXPECT_TRUE(r1.ok) << r1.error;
        // Without the cancellation the second download gets its turn and succeeds too. With it,
        // the second ends as cancelled, and the file of the first must still be whole afterwards.
        EXPECT_EQ(r2.ok, !cancelSecond) << r2.error;
        EXPECT_EQ(r2.cancelled, cancelSecond);
        EXPECT_EQ(ReadIfExists(local), body);
        EXPECT_FALSE(fs::exists(HttpTransfer::PartPath(local)));
    }
}

TEST_F(Downloader, ThreadedFailureIsAResult)
{
    svc.Fault("/f.bin", Fault::NotFound);
    RecordingHttp dl;
    // The start succeeds although the download will fail: it only says that the thread was
    // launched. The 404 shows up later in LastResult and Status.
    ASSERT_TRUE(dl.StartDownload(svc.Url("/f.bin"), (dir / "x.bin").string(), 1));
    WaitUntilFinished(dl);
    dl.Stop();
    EXPECT_FALSE(dl.LastResult().ok);
    EXPECT_EQ(dl.LastResult().error, "HTTP 404");
    EXPECT_EQ(dl.Status(), -5);
    EXPECT_TRUE(dl.completes.empty());
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

TEST_F(Downloader, LauncherFetchOfACancelledTileIsNotRetried)
{
    FakeGameView view;
    view.cancelled = true;
    DownloadReceivers::SetGameView(&view);
    LauncherContextNetwork net;
    const auto local = dir / "fetch.bin";
    // The fetch is tried once as the first attempt and once as the fallback. Both have to report
    // the cancellation under its own code, so that a caller does not take it for a network error
    // worth a retry.
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback" : "first attempt");
        std::int64_t code = 0;
        std::string error;
        EXPECT_FALSE(
            net.DownloadToFile(svc.Url("/f.bin"), local, 0, kNoDownloadDeadline, 3, true, fallback, code, error));
        EXPECT_EQ(code, ContextNetwork::kDownloadCancelled);
        EXPECT_EQ(error, "Download cancelled");
        EXPECT_FALSE(fs::exists(local));
    }
    // Counted over both rounds. One request is allowed, since the cancellation may be noticed only
    // after it went out, but a second would mean that the fallback went to the network again.
    EXPECT_LE(svc.Requests("/f.bin").size(), 1u) << "the retry downloaded a cancelled file";

    view.cancelled = false;
    std::int64_t code = -1;
    std::string error;
    // The same call with the flag cleared succeeds, which shows that only the cancellation stopped
    // the earlier ones. The size of 0 sets no bound here, as the body of 44 bytes arrives whole.
    EXPECT_TRUE(net.DownloadToFile(svc.Url("/f.bin"), local, 0, kNoDownloadDeadline, 3, true, true, code, error))
        << error;
    EXPECT_EQ(ReadIfExists(local), kBody);
}

TEST_F(Downloader, NothingListeningIsAFailedResult)
{
    int port = 0;
    {
        // The server lives only in this block. Its port was really in use and is closed once the
        // block ends, so the connection is refused at once instead of reaching some other service.
        LoopbackService gone;
        port = gone.Port();
    }
    const auto local = dir / "refused.bin";
    const TransferResult r = HttpTransfer::Download({"http://127.0.0.1:" + std::to_string(port) + "/f.bin", local});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.cancelled);
    // The failure comes from the connection itself, so a curl code is set. This differs from a
    // 404, where the transfer works and the server's answer is the error.
    EXPECT_NE(r.curlCode, 0);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(HttpTransfer::PartPath(local)));
}

TEST_F(Downloader, RejectsAddressesAndPathsThatDoNotFit)
{
    cResDownloader dl;
    EXPECT_EQ(dl.Download(svc.Url("/f.bin?") + std::string(1100, 'a'), (dir / "a.bin").string(), 0), 0);
    EXPECT_EQ(dl.Download(svc.Url("/f.bin"), (dir / std::string(300, 'b')).string(), 0), 0);
    EXPECT_EQ(dl.Download("", (dir / "c.bin").string(), 0), 0);
    // All three calls were refused on their arguments alone, before any request was sent.
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(Downloader, OneShotDownloads)
{
    svc.Fault("/missing", Fault::NotFound);
    svc.File("/empty", "");
    svc.File("/big", std::string(300000, 'z'));
    FakeRestoreDialog restore;
    DownloadReceivers::SetRestoreDialog(&restore);

    std::string error;
    EXPECT_FALSE(DownloadUrlToFile(0, svc.Url("/missing"), (dir / "m").string(), true, &error));
    EXPECT_EQ(error, "HTTP 404");
    EXPECT_FALSE(fs::exists(dir / "m"));
    EXPECT_FALSE(DownloadUrlToFile(0, "", (dir / "n").string()));

    EXPECT_TRUE(DownloadUrlToFile(0, svc.Url("/empty"), (dir / "sub" / "e").string()));
    // An empty body is a valid file: it must exist with no content. The folder "sub" was missing
    // before and is made by the download.
    EXPECT_EQ(ReadIfExists(dir / "sub" / "e"), std::string());

    EXPECT_TRUE(DownloadUrlToFile(0, svc.Url("/big"), (dir / "b").string()));
    // Exactly the size of the large file, so the missing and the empty one before it added nothing
    // to the dialog.
    EXPECT_EQ(restore.total, 300000u);

    // A cancelled tile stops only the reporting.
    FakeGameView view;
    view.cancelled = true;
    DownloadReceivers::SetGameView(&view);
    // This function does not stop for a cancelled tile and still delivers the whole file.
    // UrlDownloadToFile below, with a callback for the same game, ends as cancelled.
    EXPECT_TRUE(DownloadUrlToFile(3, svc.Url("/f.bin"), (dir / "t").string()));
    EXPECT_EQ(ReadIfExists(dir / "t"), kBody);
    EXPECT_TRUE(view.calls.empty());

    // UrlDownloadToFile aborts through its callback when the tile is cancelled.
    CDownloadCallback cb(svc.Url("/big"), 30000, 3, 1);
    TransferResult r = UrlDownloadToFile(svc.Url("/big"), (dir / "u").string(), &cb);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(fs::exists(dir / "u"));
    view.cancelled = false;
    CDownloadCallback cb2(svc.Url("/big"), 30000, 3, 1);
    r = UrlDownloadToFile(svc.Url("/big"), (dir / "u").string(), &cb2);
    EXPECT_TRUE(r.ok) << r.error;
    // The earlier downloads for the cancelled tile reported nothing, so the total is exactly this
    // one file.
    EXPECT_EQ(view.total, 300000u);
    EXPECT_EQ(cb2.LastProgress(), 300000u);
}

TEST(DownloadCallback, ReportsOnlyGrowthAndAbortsAsConfigured)
{
    FakeGameView view;
    FakeRestoreDialog restore;
    using A = CDownloadCallback::Answer;

    {  // no receivers: nothing reported, never aborts
        // This block has to run before the receivers are set. The second callback, for game 5,
        // gives Continue here and Abort further down with the same arguments, so the difference
        // comes from the receiver alone.
        CDownloadCallback cb("u", 0, 0, 0);
        EXPECT_EQ(cb.OnProgress(10, 0, 0, ""), A::Continue);
        CDownloadCallback cb5("u", 0, 5, 0);
        EXPECT_EQ(cb5.OnProgress(10, 0, 0, ""), A::Continue);
    }
    DownloadReceivers::SetGameView(&view);
    DownloadReceivers::SetRestoreDialog(&restore);
    {
        CDownloadCallback cb("u", 0, 4, 1);
        for (std::uint64_t p : {100, 100, 50, 150})
            EXPECT_EQ(cb.OnProgress(p, 0, 0, ""), A::Continue);
        // The values 100, 100, 50 and 150 give two reports. The first adds 100, the repeat and the
        // step back add nothing, and 150 adds the 50 above the highest value so far.
        ASSERT_EQ(view.calls.size(), 2u);
        EXPECT_EQ(view.calls[0].bytes, 100u);
        EXPECT_EQ(view.calls[1].bytes, 50u);
        EXPECT_EQ(view.calls[1].name, "");
    }
    {
        CDownloadCallback cb("u", 0, 5, 0);
        EXPECT_EQ(cb.OnProgress(0, 0, 0, ""), A::Continue);  // no new bytes: no receiver asked
        // With 0 as the last argument the callback aborts at the first new byte once a view is
        // set. The call before it brought no growth and therefore went through.
        EXPECT_EQ(cb.OnProgress(1, 0, 0, ""), A::Abort);
        CDownloadCallback restoreAbort("u", 0, 0, 2);
        EXPECT_EQ(restoreAbort.OnProgress(1, 0, 0, ""), A::Abort);
        CDownloadCallback toRestore("u", 0, 0, 1);
        EXPECT_EQ(toRestore.OnProgress(70, 0, 0, ""), A::Continue);
        // The total is 70 and not 71: the callback that aborted just before did not pass its byte
        // on to the dialog.
        EXPECT_EQ(restore.total, 70u);
        view.cancelled = true;
        CDownloadCallback cancelled("u", 0, 3, 1);
        EXPECT_EQ(cancelled.OnProgress(1, 0, 0, ""), A::Abort);
    }
    // This test has no fixture to clean up after it, so it clears the pointers itself before its
    // two receivers go out of scope.
    DownloadReceivers::SetGameView(nullptr);
    DownloadReceivers::SetRestoreDialog(nullptr);
}

TEST(DownloaderFiles, CreateDirectoriesOfPathAndSizes)
{
    TempDir dir;
    // The last part of a path is taken as a file name and is not created. Backslashes and doubled
    // slashes both count as separators, and a bare name needs no folder at all.
    struct Case {
        const char* path;
        std::vector<const char*> made;
        const char* notMade;
    } const cases[] = {
        {"Output\\Install\\game\\file.json",
         {"Output", "Output/Install", "Output/Install/game"},
         "Output/Install/game/file.json"},
        {"Out2//whiteip.json", {"Out2"}, "Out2/whiteip.json"},
        {"plain.txt", {}, "plain.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(CreateDirectoriesOfPath((dir.path() / c.path).string()));
        for (const char* m : c.made)
            EXPECT_TRUE(fs::is_directory(dir / m)) << m;
        EXPECT_FALSE(fs::exists(dir / c.notMade));
    }
    // A missing file gives 0, the same as an empty one, so the size alone does not tell whether a
    // file exists.
    EXPECT_EQ(GetFileSizeByPath((dir / "none").string()), 0);
    dir.Write("five", "12345");
    EXPECT_EQ(GetFileSizeByPath((dir / "five").string()), 5);

    cFile f;
    ASSERT_TRUE(f.Open((dir / "five").string(), "rb+"));
    ASSERT_TRUE(f.Seek(2, SEEK_SET));
    EXPECT_EQ(f.GetSize(), 5);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 3) << "the position survives GetSize; a short read says so";
    EXPECT_EQ(std::string(buf, 3), "345");
    // The short read left the position at the end, 5, so these two bytes extend the file and
    // overwrite nothing.
    EXPECT_TRUE(f.Write("67", 2));
    EXPECT_EQ(f.Close(), 0);
    // A second Close has nothing left to do and still reports success.
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(TempDir::Read(dir / "five"), "1234567");
}

}  // namespace

// The address and path limits count characters, not UTF-8 bytes. A path within them that the file
// system cannot take (a name over 255 bytes) fails with the path in the error, as does a path
// over the limit.
TEST_F(Downloader, PathLimitsCountCharactersAndFailuresNameThePath)
{
    svc.File("/small", "content");
    // Each letter is one character but two bytes, so a limit counted in bytes would be reached at
    // half the length and the accepted cases below would fail.
    const auto letters = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += "\xc3\xa4";  // 'ä', two bytes
        return out;
    };
    struct Case {
        const char* what;
        fs::path local;
        std::string url;
        bool ok;
    };
    // Joining with an empty name adds the closing separator, which is counted in the size. The
    // first path is then the folder, 120 letters, one separator and 254 - folder - 120 characters,
    // 255 in all. The temporary folder's own path has to be short enough to leave that last number
    // positive.
    const std::string folder = (dir / "").string();
    const std::string url = svc.Url("/small");
    const Case cases[] = {
        {"non-ASCII path of 255 characters", dir / letters(120) / std::string(254 - folder.size() - 120, 'f'),
         svc.Url("/small"), true},
        {"path of 256 characters", dir / letters(120) / std::string(255 - folder.size() - 120, 'f'), svc.Url("/small"),
         false},
        {"name over 255 bytes within 255 characters", dir / letters(128) / "f", svc.Url("/small"), false},
        {"name of 254 bytes", dir / letters(127), svc.Url("/small"), true},
        {"name of 255 bytes", dir / ("x" + letters(127)), svc.Url("/small"), true},
        {"non-ASCII address of 1023 characters", dir / "a.bin", url + "?" + letters(1023 - url.size() - 1), true},
        {"address of 1024 characters", dir / "b.bin", url + "?" + letters(1024 - url.size() - 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHttp dl;
        const std::int64_t bytes = dl.Download(c.url, c.local.string(), 1);
        if (c.ok) {
            EXPECT_EQ(bytes, 7) << dl.LastResult().error;
            EXPECT_EQ(TempDir::Read(c.local), "content");
            continue;
        }
        EXPECT_EQ(bytes, 0);
        // Holds for the refused address as well: its error names the local path and not the
        // address.
        EXPECT_NE(dl.LastResult().error.find(c.local.string()), std::string::npos) << dl.LastResult().error;
    }
    // Long names that share their first bytes keep apart part files, each a name the system takes.
    const fs::path one = HttpTransfer::PartPath(dir / (letters(127) + "a"));
    const fs::path two = HttpTransfer::PartPath(dir / (letters(127) + "b"));
    // Both names have 255 bytes, and ".part" would make them 260, so they have to be shortened.
    // They differ only in the last byte, so merely cutting them would give both downloads the same
    // part file.
    EXPECT_NE(one, two);
    EXPECT_LE(one.filename().string().size(), 255u);
    EXPECT_EQ(one.parent_path(), dir.path());
    // A name with room for the suffix keeps the simple form, without any shortening.
    EXPECT_EQ(HttpTransfer::PartPath(dir / "short.bin"), dir / "short.bin.part");
}
