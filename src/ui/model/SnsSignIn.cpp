/*
 * Runs one sign-in over three threads: the owner starts the listener, the listener passes the
 * received values to a worker, and the worker checks them and reports the outcome, then the end.
 * The threads meet in a Gate, made new by each Start and shared by pointer, so late callbacks
 * never touch this object. Reports run with the gate's mutex held and Stop takes the same mutex; a
 * callback must therefore neither call Stop itself nor wait for the owner's thread.
 */
#include "ui/model/SnsSignIn.h"

#include "core/Deployment.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "platform/Process.h"
#include "ui/model/DialogWorkers.h"
#include "ui/model/LoginRules.h"

// An empty opener is replaced here, so opener_ can be called later without a check.
SnsSignIn::SnsSignIn(LauncherContext& context, Settings settings, BrowserOpener opener)
    : context_(context), settings_(std::move(settings)), opener_(opener ? std::move(opener) : OpenInDefaultBrowser)
{
}

SnsSignIn::~SnsSignIn() { Stop(); }

void SnsSignIn::OpenInDefaultBrowser(const std::string& url)
{
    if (!platform::IsWebUrl(url))
        return;
    std::string executable, privateSwitch;
    GetDefaultBrowser(executable, privateSwitch);
    const std::vector<std::string> argv = LoginRules::BrowserCommand(executable, privateSwitch, url);
    if (!argv.empty()) {
        platform::ProcessStart start;
        start.program = argv[0];
        start.arguments.assign(argv.begin() + 1, argv.end());
        // A browser that fails to start falls through to the desktop's handler, just like an
        // unknown one.
        if (platform::StartProcess(start))
            return;
    }
    platform::OpenUrl(url);
}

bool SnsSignIn::Start(const std::string& url, OutcomeCallback onOutcome, EndCallback onEnd, std::string* error)
{
    // Closes the earlier sign-in's gate before a new one replaces it. Its callbacks keep the old
    // gate, which stays stopped, so a late answer cannot pass for this sign-in's.
    Stop();
    platform::SnsCallbackServer::Settings settings;
    settings.port = settings_.port;
    settings.closePageUrl =
        settings_.closePageUrl.empty() ? Deployment().Text("close_page_url") : settings_.closePageUrl;
    settings.readTimeout = settings_.readTimeout;
    settings.lifetime = settings_.lifetime;

    auto gate = std::make_shared<Gate>();
    gate_ = gate;
    auto onListening = [opener = opener_, url] { opener(url); };
    // The listener's thread hands the values to a worker of their own for the check (a web
    // request), so the listener ends at once; the worker holds only copies and the gate, never
    // this object, and reports only while the sign-in was not stopped.
    auto onValues = [&context = context_, gate, onOutcome = std::move(onOutcome), onEnd](const std::string& userKey,
                                                                                         const std::string& otp) {
        // The lock also covers the worker's start: Stop comes either before it, and no check
        // begins, or after it, and finds the flag to cancel in gate->check.
        std::lock_guard lock(gate->mutex);
        if (gate->stopped)
            return;
        gate->valuesReceived = true;
        gate->check =
            DialogWorkers::Start([&context, gate, onOutcome, onEnd, userKey, otp](const std::atomic<bool>& cancelled) {
                Outcome outcome;
                // The web request runs without the mutex, otherwise Stop would block the owner
                // until the reply came.
                outcome.check = context.CheckSnsLogin(userKey, otp);
                // A network error is looked at before the result code; a reply with a code other
                // than 1 keeps the default kind, Rejected.
                if (outcome.check.networkError)
                    outcome.kind = Outcome::Kind::NetworkError;
                else if (outcome.check.reply.resultCode == 1) {
                    outcome.kind = Outcome::Kind::SignedIn;
                    outcome.userId = outcome.check.reply.userId;
                    outcome.webToken = outcome.check.reply.webToken;
                }
                // Test and callbacks share one hold of the mutex, so Stop cannot slip in between
                // and return while a report is still to come.
                std::lock_guard lock(gate->mutex);
                if (gate->stopped || cancelled)
                    return;
                if (onOutcome)
                    onOutcome(std::move(outcome));
                if (onEnd)
                    onEnd();
            });
    };
    // The listener's own end counts only when it ended without values (after values, the check's
    // worker reports the end after the outcome).
    auto onListenerEnd = [gate, onEnd = std::move(onEnd)] {
        std::lock_guard lock(gate->mutex);
        if (!gate->stopped && !gate->valuesReceived && onEnd)
            onEnd();
    };
    server_ = std::make_unique<platform::SnsCallbackServer>(std::move(settings), std::move(onListening),
                                                            std::move(onValues), std::move(onListenerEnd));
    const platform::Result started = server_->Start();
    if (!started) {
        KLOG("Social sign-in listener: %s", started.error.c_str());
        if (error)
            *error = started.error;
        // Without a server, Port answers 0 again.
        server_.reset();
        return false;
    }
    return true;
}

// Hands on the check whatever kind says, so a rejected outcome reaches the context too.
bool SnsSignIn::Outcome::Apply(LauncherContext& context) const { return context.ApplySnsLogin(check, nullptr); }

void SnsSignIn::Stop()
{
    // The gate closes first, so a listener callback that runs during server_->Stop() finds stopped
    // set and does nothing. The mutex is released before that call, which lets a callback waiting
    // for it finish.
    if (gate_) {
        std::lock_guard lock(gate_->mutex);
        gate_->stopped = true;
        DialogWorkers::Cancel(gate_->check);
    }
    if (server_) {
        server_->Stop();
        server_.reset();
    }
}

std::uint16_t SnsSignIn::Port() const { return server_ ? server_->Port() : 0; }
