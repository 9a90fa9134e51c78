/*
 * Runs single downloads through HttpTransfer::Download, with a small observer on the stack that
 * turns transfer events into progress reports. UrlDownloadToFile feeds running totals to a
 * callback that can stop the transfer. DownloadUrlToFile feeds block sizes straight to the
 * registered receiver.
 */
#include "net/DownloadUrlToFile.h"

#include "net/CDownloadCallback.h"
#include "net/DownloadReceivers.h"
#include "net/cFile.h"

namespace {

// OnProgress expects totals while the transfer reports blocks, so received_ adds them up from the
// start offset: blocks of 400 and 600 from offset 0 give 400, then 1000.
class CallbackObserver : public TransferObserver {
public:
    explicit CallbackObserver(CDownloadCallback* cb) : cb_(cb) {}
    void OnTransferStart(std::uint64_t offset) override { received_ = offset; }
    void OnTransferBytes(std::uint64_t bytes) override
    {
        received_ += bytes;
        // The answer is only noted here; the transfer stops when it next asks IsTransferCancelled.
        if (cb_ && cb_->OnProgress(received_, 0, 0, std::string()) == CDownloadCallback::Answer::Abort)
            aborted_ = true;
    }
    bool IsTransferCancelled() override { return aborted_; }

private:
    CDownloadCallback* cb_;
    std::uint64_t received_ = 0;
    bool aborted_ = false;
};

class ReceiverObserver : public TransferObserver {
public:
    ReceiverObserver(std::int32_t gameIndex, std::string path) : gameIndex_(gameIndex), path_(std::move(path)) {}
    void OnTransferBytes(std::uint64_t bytes) override
    {
        if (gameIndex_ != 0) {
            auto* view = DownloadReceivers::GameView();
            if (view && !view->IsGameDownloadCancelled(gameIndex_))
                view->AddGameDownloadedBytes(gameIndex_, path_, bytes);
        } else if (auto* dialog = DownloadReceivers::RestoreDialog()) {
            dialog->AddProgress(bytes);
        }
    }

private:
    std::int32_t gameIndex_;
    std::string path_;
};

}  // namespace

TransferResult UrlDownloadToFile(const std::string& url, const std::string& localPath, CDownloadCallback* callback,
                                 std::uint64_t maxBytes, DownloadDeadline deadline)
{
    // With an empty argument no folder is created, and Download itself returns the error.
    if (!url.empty() && !localPath.empty())
        CreateDirectoriesOfPath(localPath);
    CallbackObserver observer(callback);
    return HttpTransfer::Download({url, localPath, false, false, maxBytes, deadline}, &observer);
}

bool DownloadUrlToFile(std::int32_t gameIndex, const std::string& url, const std::string& localPath,
                       bool reportProgress, std::string* error, std::uint64_t maxBytes, DownloadDeadline deadline)
{
    if (url.empty()) {
        if (error)
            *error = "No address to download";
        return false;
    }
    CreateDirectoriesOfPath(localPath);
    ReceiverObserver observer(gameIndex, localPath);
    // Download returns only after the transfer has ended, so a local observer lives long enough.
    const TransferResult r =
        HttpTransfer::Download({url, localPath, false, true, maxBytes, deadline}, reportProgress ? &observer : nullptr);
    // `error` is written only on failure; after a success it keeps the caller's text.
    if (!r.ok && error)
        *error = r.error;
    return r.ok;
}
