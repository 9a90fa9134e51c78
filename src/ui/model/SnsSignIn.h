#pragma once
// One social sign-in: opens the provider's page in the default browser, waits for the browser to
// come back to the local listener (platform/SnsCallbackServer.h) and checks the received user key
// and one-time password with the web API through LauncherContext::SnsLogin.
//
// The check changes no sign-in state: the outcome carries what it found, and the owner stores it
// (Outcome::Apply) on its own thread, only if it still wants that sign-in. So a stopped sign-in
// never signs anybody in, and its one-time password's answer is dropped.
//
// Thread contract: Start/Stop on the owner's thread (the sign-in dialog's UI thread). The outcome
// and end callbacks run on the listener's thread or on the check's worker (DialogWorkers) and
// receive copies; the owner re-posts them to its own thread and drops them once it is gone or has
// stopped this sign-in. Stop returns at once, also during the check: it cancels the check's
// worker (aborting its request), and no callback runs after it returned.
#include "core/LauncherContext.h"
#include "platform/SnsCallbackServer.h"
#include "ui/model/DialogWorkers.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SnsSignIn {
public:
    struct Outcome {
        enum class Kind { SignedIn, Rejected, NetworkError };
        Kind kind = Kind::Rejected;
        std::string userId;    // SignedIn only
        std::string webToken;  // SignedIn only
        LauncherContext::SnsCheck check;

        // Stores the received values and the check's user in `context` (a failed check clears
        // the sign-in, as the one-time-password check does); true when signed in. The owner's
        // thread, while the sign-in is still wanted.
        bool Apply(LauncherContext& context) const;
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
    // Shared with the listener's callbacks and the check's worker, which outlives Stop.
    struct Gate {
        std::mutex mutex;
        bool stopped = false;
        bool valuesReceived = false;
        DialogWorkers::Flag check;  // the check's worker; cancelling it aborts its request
    };
    std::shared_ptr<Gate> gate_;
    std::unique_ptr<platform::SnsCallbackServer> server_;
};
