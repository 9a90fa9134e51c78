#include "ui/model/SnsSignIn.h"

#include "core/Deployment.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "platform/Process.h"
#include "ui/model/LoginRules.h"

namespace {

// Receives SnsLogin's copies of the signed-in user.
class Collector final : public SnsLoginReceiver {
public:
    void OnSnsLoginResult(std::string userId, std::string webToken) override
    {
        called = true;
        this->userId = std::move(userId);
        this->webToken = std::move(webToken);
    }
    bool called = false;
    std::string userId;
    std::string webToken;
};

}  // namespace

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
        if (platform::StartProcess(start))
            return;
    }
    platform::OpenUrl(url);
}

bool SnsSignIn::Start(const std::string& url, OutcomeCallback onOutcome, EndCallback onEnd, std::string* error)
{
    Stop();
    platform::SnsCallbackServer::Settings settings;
    settings.port = settings_.port;
    settings.closePageUrl =
        settings_.closePageUrl.empty() ? Deployment().Text("close_page_url") : settings_.closePageUrl;
    settings.readTimeout = settings_.readTimeout;
    settings.lifetime = settings_.lifetime;

    auto onListening = [opener = opener_, url] { opener(url); };
    auto onValues = [this, onOutcome = std::move(onOutcome)](const std::string& userKey, const std::string& otp) {
        context_.ClearCommandLineLogin();
        context_.SetUserKeyAndOtp(userKey, otp);
        Collector collector;
        bool networkError = false;
        const bool ok = context_.SnsLogin(&collector, networkError);
        Outcome outcome;
        if (networkError)
            outcome.kind = Outcome::Kind::NetworkError;
        else if (ok && collector.called) {
            outcome.kind = Outcome::Kind::SignedIn;
            outcome.userId = std::move(collector.userId);
            outcome.webToken = std::move(collector.webToken);
        }
        if (onOutcome)
            onOutcome(std::move(outcome));
    };
    server_ = std::make_unique<platform::SnsCallbackServer>(std::move(settings), std::move(onListening),
                                                            std::move(onValues), std::move(onEnd));
    const platform::Result started = server_->Start();
    if (!started) {
        KLOG("Social sign-in listener: %s", started.error.c_str());
        if (error)
            *error = started.error;
        server_.reset();
        return false;
    }
    return true;
}

void SnsSignIn::Stop()
{
    if (server_) {
        server_->Stop();
        server_.reset();
    }
}

std::uint16_t SnsSignIn::Port() const { return server_ ? server_->Port() : 0; }
