#pragma once
// DemoService: the local stand-in for the service's site, web API, watch server, webhook and CDN
// on 127.0.0.1, played from a generated data folder (tools/demo/make_demo_data.py):
//
//   DATA/service.json   accounts, platform key, games under maintenance or closed
//   DATA/www/...        every file served under its path; pages (.html, also without the
//                       extension; home.html also at "/"), style sheets and scripts with their
//                       content type; "{{BASE}}" in text files (no NUL byte) becomes the
//                       service's base address
//
// Routes besides the files (BASE = http://127.0.0.1:PORT):
//   BASE/api/v1/kelauncher/check_maintenance, /login_check, /api/member/makeOTP_v2,
//   /api/member/checkOTP, /api/v1/KesuAuthenticator/checkUseOTP   the web API (POST)
//   /ipinfo                                   the client's address as the service sees it
//   /sns/google|facebook|apple                social sign-in page: signs the first account in and
//                                             sends the browser to the launcher's local listener
//   /api/auth/token_auth[/]                   token sign-in page: redirects to returnURL
//   /game7/launcher/game_start, /game8/launcher/game_start_otp   the two games' start calls
//   [/stage]/watch/api/v1/launcher/*          watch server (POST)
//   /webhook/cgi-bin/webhook/send, /upload_media   group-chat robot (POST)
//   /demo/event?name=N                        the demo site's events (page loaded, site ready)
//   /demo/tour                                {"tour":true|false}: whether the site takes the tour
//   /demo/release?path=P (POST)               answers the held requests for P (see Hold)
//
// Every request is appended to the request log (one JSON object a line: time, method, path,
// query, body cut to 4 KiB) as it arrives.
//
// Thread contract: construct, then call from one thread (Release() from any thread); handlers run
// on the server's threads and share only the sign-in state and the holds, which a mutex guards.
#include "LoopbackService.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

class DemoService {
public:
    // Serves `dataFolder` on 127.0.0.1:`port` (0 = ephemeral). `requestLog` may be empty (no log).
    DemoService(const std::filesystem::path& dataFolder, int port, const std::filesystem::path& requestLog);
    ~DemoService();
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    // False when the port could not be bound or the data folder is unusable; Error() says why.
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    std::string BaseUrl() const { return loopback_->BaseUrl(); }
    LoopbackService& Loopback() { return *loopback_; }
    // The demo site walks through the tour by itself (sign-in, install, play).
    void SetTour(bool on);
    // Requests for `path` wait (on their server thread, after they are logged) until Release(path),
    // the service ends, or kHoldLimit passes: a window that a client shows only while it transfers
    // stays up until the tour has seen it. Release() also lets later requests through at once.
    void Hold(const std::string& path);
    void Release(const std::string& path);
    // Below the clients' own limit for a transfer without data (a minute), so a hold nobody
    // releases delays the client but never fails its transfer.
    static constexpr std::chrono::seconds kHoldLimit{45};

private:
    struct State;
    void LoadFiles(const std::filesystem::path& www);
    void AddApiRoutes();
    void AddSiteRoutes();
    void AddTelemetryRoutes();
    void AddDemoRoutes();

    std::unique_ptr<LoopbackService> loopback_;
    std::shared_ptr<State> state_;
    std::string error_;
};
