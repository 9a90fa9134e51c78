// kesutool fetch URL FILE [--resume] [--cacert FILE]: downloads the address into the file through
// the launcher's downloader (cHttp). Exits 0 on success, 1 with the error text on failure.
#include <cstdio>

#include "Commands.h"
#include "net/HttpTransfer.h"
#include "net/cResDownloader.h"

int Cmd_fetch(const Args& args)
{
    std::string url, file, caFile;
    bool resume = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--resume") {
            resume = true;
        } else if (args[i] == "--cacert" && i + 1 < args.size()) {
            caFile = args[++i];
        } else if (url.empty()) {
            url = args[i];
        } else if (file.empty()) {
            file = args[i];
        } else {
            url.clear();
            break;
        }
    }
    if (url.empty() || file.empty()) {
        std::fprintf(stderr, "usage: kesutool fetch URL FILE [--resume] [--cacert FILE]\n");
        return 2;
    }
    if (!caFile.empty()) {
        TransferOptions o = HttpTransfer::Defaults();
        o.caFile = caFile;
        HttpTransfer::SetDefaults(o);
    }
    cResDownloader dl;
    if (dl.Download(url, file, resume ? 1 : 0) == 0 && !dl.LastResult().ok) {
        std::fprintf(stderr, "kesutool fetch: %s\n", dl.LastResult().error.c_str());
        return 1;
    }
    return 0;
}
