/*
 * Converts a running byte total into increments, sent to the game view for a nonzero game index
 * and to the restore dialog for index 0.
 */
#include "net/CDownloadCallback.h"

#include <chrono>

#include "net/DownloadReceivers.h"

CDownloadCallback::CDownloadCallback(std::string name, std::int32_t timeValue, std::int32_t gameIndex,
                                     std::int32_t mode)
    : mode_(mode),
      gameIndex_(gameIndex),
      name_(std::move(name)),
      deadline_(timeValue + std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count())
{
    (void)deadline_;
}

CDownloadCallback::Answer CDownloadCallback::OnProgress(std::uint64_t progress, std::uint64_t, std::uint32_t,
                                                        const std::string&)
{
    // Totals of 1000, 1000 and 1500 yield increments of 1000 and 500. The early return also keeps
    // the unsigned subtraction from wrapping when a total falls back.
    if (progress <= lastProgress_)
        return Answer::Continue;
    const std::uint64_t delta = progress - lastProgress_;
    if (gameIndex_ != 0) {
        if (auto* view = DownloadReceivers::GameView()) {
            if (view->IsGameDownloadCancelled(gameIndex_) || mode_ != 1)
                return Answer::Abort;
            view->AddGameDownloadedBytes(gameIndex_, statusText_, delta);
        }
    } else if (auto* dialog = DownloadReceivers::RestoreDialog()) {
        if (mode_ != 1)
            return Answer::Abort;
        dialog->AddProgress(delta);
    }
    // Reached without a receiver too, so bytes that arrive while none is registered are not
    // reported later.
    lastProgress_ = progress;
    return Answer::Continue;
}
