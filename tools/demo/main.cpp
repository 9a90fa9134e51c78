// kesudemo DATA [--port N] [--log FILE] [--url-file FILE] [--tour] [--hold PATH]...: serves the demo
// data folder on 127.0.0.1 (DemoService.h), prints its address ("http://127.0.0.1:PORT") on stdout
// (and into the url file, written once the service listens) and serves until SIGINT or SIGTERM.
// --tour: the demo site takes the demo tour by itself. --hold: requests for PATH wait until a
// POST /demo/release?path=PATH (DemoService::Hold).
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DemoService.h"

int main(int argc, char** argv)
{
    std::string data, log, urlFile;
    std::vector<std::string> holds;
    int port = 0;
    bool tour = false;
    bool usage = argc < 2;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            try {
                port = std::stoi(argv[++i]);
            } catch (...) {
                usage = true;
            }
        } else if (arg == "--log" && hasValue) {
            log = argv[++i];
        } else if (arg == "--hold" && hasValue) {
            holds.emplace_back(argv[++i]);
        } else if (arg == "--tour") {
            tour = true;
        } else if (arg == "--url-file" && hasValue) {
            urlFile = argv[++i];
        } else if (data.empty() && arg.rfind("--", 0) != 0) {
            data = arg;
        } else {
            usage = true;
        }
    }
    if (usage || data.empty() || port < 0 || port > 65535) {
        std::fprintf(stderr,
                     "usage: kesudemo DATA [--port N] [--log FILE] [--url-file FILE] [--tour] [--hold PATH]...\n");
        return 2;
    }
    // Block the stop signals before the server threads exist, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DemoService service(data, port, log);
    if (!service.Ok()) {
        std::fprintf(stderr, "kesudemo: %s\n", service.Error().c_str());
        return 1;
    }
    service.SetTour(tour);
    for (const auto& path : holds)
        service.Hold(path);
    std::printf("%s\n", service.BaseUrl().c_str());
    std::fflush(stdout);
    if (!urlFile.empty()) {
        const std::string temp = urlFile + ".tmp";
        std::ofstream(temp) << service.BaseUrl() << '\n';
        std::filesystem::rename(temp, urlFile);
    }
    int sig = 0;
    sigwait(&stopSignals, &sig);
    return 0;
}
