#pragma once
// cResDownloader: a silent downloader for single documents (no progress, no tile).
#include "net/cHttp.h"

class cResDownloader : public cHttp {
public:
    cResDownloader() : cHttp("cResDownloader") {}
    ~cResDownloader() override
    {
        Cancel();
        Stop();
    }

protected:
    void OnProgress(std::int32_t, const std::string&) override {}
};
