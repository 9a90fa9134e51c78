/*
 * Reports a transfer's byte counts to the game view under gameIndex and polls that view for
 * cancellation; with no view, the download runs on unreported and cannot be cancelled from there.
 */
#include "net/cFileDownloader.h"

#include "net/DownloadReceivers.h"

cFileDownloader::cFileDownloader() : cHttp("cFileDownloader") {}

cFileDownloader::~cFileDownloader()
{
    Cancel();
    Stop();  // Run calls our overrides: join before this part is gone
}

void cFileDownloader::OnProgress(std::int32_t bytes, const std::string& localPath)
{
    if (auto* view = DownloadReceivers::GameView())
        view->AddGameDownloadedBytes(gameIndex, localPath, static_cast<std::uint64_t>(bytes));
}

void cFileDownloader::OnStart(std::int64_t offset)
{
    // The resume offset goes in as one addition, with an empty path.
    if (auto* view = DownloadReceivers::GameView())
        view->AddGameDownloadedBytes(gameIndex, std::string(), static_cast<std::uint64_t>(offset));
}

bool cFileDownloader::IsCancelledByOwner()
{
    auto* view = DownloadReceivers::GameView();
    return view && view->IsGameDownloadCancelled(gameIndex);
}
