#pragma once
// One social sign-in: opens the provider's page in the default browser, waits for the browser to
// come back to the local listener (platform/SnsCallbackServer.h) and checks the received user key
// and one-time password with the web API through LauncherContext::SnsLogin.
//
// Thread contract: Start/Stop on the owner's thread (the sign-in dialog's UI thread). The outcome
// and end callbacks run on the listener's thread and receive copies; the owner re-posts them to
// its own thread and drops them once it is gone. After Stop returned no callback runs; Stop waits
// for a sign-in check already under way (bounded by the web API's time-outs).
#include "platform/SnsCallbackServer.h"

#include <functional>
#include <memory>
#include <string>

class LauncherContext;

class SnsSignIn {
public:
    struct Outcome {
        enum class Kind { SignedIn, Rejected, NetworkError };
        Kind kind = Kind::Rejected;
        std::string userId;    // SignedIn only
        std::string webToken;  // SignedIn only
    };
    using OutcomeCallback = std::function<void(Outcome)>;
    using EndCallback = std::function<void()>;
    // Opens an address in the browser (tests replace it; the default starts the default browser
    // with its private-window switch, else the desktop's handler).
    using BrowserOpener = std::function<void(const std::string& url)>;

    struct Settings {
        std::uint16_t port = platform::SnsCallbackServer::kDefaultPort;
        std::string closePageUrl;  // empty: the deployment's "close_page_url"
        std::chrono::milliseconds readTimeout{5000};
        std::chrono::milliseconds lifetime{std::chrono::minutes(10)};
    };

    SnsSignIn(LauncherContext& context, Settings settings, BrowserOpener opener = {});
    ~SnsSignIn();

    // Starts listening and opens `url` once the port listens. `onOutcome` runs once when a request
    // carried both values and the check ended; `onEnd` runs when the listener ended by itself
    // (after the outcome, or after its lifetime). False with `error` when the port could not be
    // bound (nothing is opened then).
    bool Start(const std::string& url, OutcomeCallback onOutcome, EndCallback onEnd, std::string* error = nullptr);
    void Stop();
    std::uint16_t Port() const;

    // The default opener.
    static void OpenInDefaultBrowser(const std::string& url);

private:
    LauncherContext& context_;
    Settings settings_;
    BrowserOpener opener_;
    std::unique_ptr<platform::SnsCallbackServer> server_;
};
