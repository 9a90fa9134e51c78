#include "net/cHttp.h"

#include <atomic>

#include "core/Utilities.h"
#include "net/cFile.h"

namespace {

// Connections per server the install manager may run at once. libcurl has no process-wide
// per-server limit, so the value is the downloaders' own.
constexpr std::int32_t kConnectionsPerServer = 4;

}  // namespace

std::int32_t GetMaxConnections()
{
    static const std::int32_t limit = kConnectionsPerServer;
    return limit;
}

// Bridges the transfer core's observer calls to the cHttp callbacks.
class cHttp::Observer : public TransferObserver {
public:
    Observer(cHttp& owner, bool restart) : owner_(owner), restart_(restart) {}

    void OnTransferStart(std::uint64_t offset) override
    {
        if (!restart_)
            owner_.OnStart(static_cast<std::int64_t>(offset));
    }
    void OnTransferBytes(std::uint64_t bytes) override
    {
        progressed_ = true;
        owner_.OnProgress(static_cast<std::int32_t>(bytes), owner_.localPath_);
    }
    bool IsTransferCancelled() override
    {
        return owner_.cancel_.load() || (owner_.threaded_ && owner_.IsStopped()) || owner_.IsCancelledByOwner();
    }
    bool progressed() const { return progressed_; }

private:
    cHttp& owner_;
    bool restart_;
    bool progressed_ = false;
};

cHttp::cHttp(std::string threadName) : cThread(std::move(threadName)) { GetMaxConnections(); }

cHttp::~cHttp()
{
    cancel_ = true;
    Stop();
}

bool cHttp::Prepare(const std::string& url, const std::string& localPath, std::int32_t resume, std::uint64_t maxBytes,
                    std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = TransferResult();
    status_ = 0;
    cancel_ = false;
    // The limits count characters (UTF-16 units), not the bytes of their UTF-8 text. A name that
    // fits them but not the file system (a component over 255 bytes) fails where the file is
    // made, with the path in the error.
    const char* refused = nullptr;
    if (url.empty() || localPath.empty())
        refused = "No address or file to download";
    else if (Utf16Length(url) > kMaxUrlLength)
        refused = "The address is longer than 1023 characters";
    else if (Utf16Length(localPath) > kMaxPathLength)
        refused = "The path is longer than 255 characters";
    if (refused != nullptr) {
        last_.error = refused;
        if (!localPath.empty())
            last_.error = "Couldn't save '" + localPath + "': " + last_.error;
        status_ = -5;
        return false;
    }
    resume_ = resume;
    maxBytes_ = maxBytes;
    deadline_ = deadline;
    url_ = url;
    localPath_ = localPath;
    if (!resume) {
        startOffset_ = 0;
        bytesDone_ = 0;
    }
    CreateDirectoriesOfPath(localPath_);
    return true;
}

bool cHttp::StartDownload(const std::string& url, const std::string& localPath, std::int32_t resume,
                          std::uint64_t maxBytes)
{
    Stop();
    if (!Prepare(url, localPath, resume, maxBytes, std::chrono::steady_clock::time_point::max()))
        return false;
    threaded_ = true;
    return Start(1);
}

std::int64_t cHttp::Download(const std::string& url, const std::string& localPath, std::int32_t resume,
                             std::uint64_t maxBytes, std::chrono::steady_clock::time_point deadline)
{
    if (!Prepare(url, localPath, resume, maxBytes, deadline))
        return 0;
    threaded_ = false;
    Run();
    std::lock_guard<std::mutex> lock(mutex_);
    return last_.ok ? bytesDone_ : 0;
}

void cHttp::Cancel() { cancel_ = true; }

void cHttp::Run()
{
    TransferOptions options = HttpTransfer::Defaults();
    if (options.userAgent.empty())
        options.userAgent = Name();
    TransferResult r;
    for (int pass = 0;; ++pass) {
        Observer observer(*this, pass > 0);
        r = HttpTransfer::Download({url_, localPath_, resume_ != 0, false, maxBytes_, deadline_}, &observer, options);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            startOffset_ = static_cast<std::int64_t>(r.startOffset);
            bytesDone_ = static_cast<std::int64_t>(r.bytesDone);
        }
        if (r.ok || r.cancelled || r.tooLarge || r.deadlinePassed)
            break;  // a reply past the size bound is not taken again, nor one past the deadline
        // A transfer that broke off after delivering bytes starts over (threaded runs only).
        const bool brokeOff = r.curlCode != 0 && r.httpStatus >= 200 && r.httpStatus < 300;
        if (threaded_ && resume_ && brokeOff && observer.progressed() && !IsStopped() && !cancel_ &&
            pass < kMaxRestarts)
            continue;
        break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = r;
        status_ = r.ok || r.cancelled ? 0 : -5;
    }
    if (r.ok)
        OnComplete(static_cast<std::int64_t>(r.startOffset), static_cast<std::int64_t>(r.bytesDone));
}

std::int64_t cHttp::StartOffset() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return startOffset_;
}

std::int64_t cHttp::BytesDone() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesDone_;
}

std::int32_t cHttp::Status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

TransferResult cHttp::LastResult() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}
