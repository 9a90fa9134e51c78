// kesutool serve DIR [--port N]: serves the folder over HTTP on 127.0.0.1 with the loopback service
// (GET, HEAD, Range), prints its address ("http://127.0.0.1:PORT") on stdout and serves until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Commands.h"
#include "LoopbackService.h"

int Cmd_serve(const Args& args)
{
    std::string dir;
    int port = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            try {
                port = std::stoi(args[++i]);
            } catch (...) {
                port = -1;
            }
        } else if (dir.empty()) {
            dir = args[i];
        } else {
            dir.clear();
            break;
        }
    }
    std::error_code ec;
    if (dir.empty() || port < 0 || port > 65535) {
        std::fprintf(stderr, "usage: kesutool serve DIR [--port N]\n");
        return 2;
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "kesutool serve: '%s' is not a folder\n", dir.c_str());
        return 1;
    }
    // Block the stop signals before the server threads exist, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    LoopbackService service(port);
    if (!service.Ok()) {
        std::fprintf(stderr, "kesutool serve: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    service.ServeDir(std::filesystem::absolute(dir, ec), "/");
    std::printf("%s\n", service.BaseUrl().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    return 0;
}
