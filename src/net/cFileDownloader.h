#pragma once
// cFileDownloader: the per-file worker of the install download manager. Reports its bytes to the
// game list tile of its game (DownloadReceivers::GameView) and aborts when that tile is cancelled.
//
// Thread contract: gameIndex is set by the owner before the start; callbacks run on the worker.
#include <cstdint>

#include "net/cHttp.h"

class cFileDownloader : public cHttp {
public:
    cFileDownloader();
    ~cFileDownloader() override;

    std::int32_t gameIndex = 0;

protected:
    void OnProgress(std::int32_t bytes, const std::string& localPath) override;
    void OnStart(std::int64_t offset) override;
    bool IsCancelledByOwner() override;
};
