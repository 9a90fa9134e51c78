#include "shell/ClientApp.h"

#include <QDir>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "shell/ClientHandler.h"
#include "shell/StartupTimeline.h"

namespace ClientApp {

namespace {

// A language code as the language list gives it ("de", "pt-BR"): letters, digits and hyphens only,
// so it stays one switch of the engine's command line.
bool IsLanguageCode(const std::string& code)
{
    return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Adds `flag` to the engine's switches unless a switch of that name (the part before '=') is there.
void AddChromiumFlag(const std::string& flag)
{
    std::string flags;
    if (const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        flags = old;
    const std::string name = flag.substr(0, flag.find('='));
    std::istringstream words(flags);
    for (std::string word; words >> word;)
        if (word.substr(0, word.find('=')) == name)
            return;
    flags += flags.empty() ? flag : " " + flag;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

}  // namespace

void ApplyChromiumSwitches(bool remoteDebugging, const std::string& languageCode)
{
    if (IsLanguageCode(languageCode))
        AddChromiumFlag("--lang=" + languageCode);
    if (remoteDebugging) {
        const std::string address = "127.0.0.1:" + std::to_string(kRemoteDebuggingPort);
        setenv("QTWEBENGINE_REMOTE_DEBUGGING", address.c_str(), 1);
        KLOG("Warning: remote debugging of the embedded browser is on at %s", address.c_str());
    }
    if (geteuid() == 0) {
        AddChromiumFlag("--no-sandbox");
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        KLOG("Warning: running as root, the embedded browser runs without its sandbox");
    }
    KLOG("CefInitialize....");
}

QWebEngineProfile* CreateProfile(QObject* parent)
{
    auto* profile = new QWebEngineProfile(parent);  // no storage name: off the record
    profile->setHttpUserAgent(QString::fromLatin1(kUserAgent));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    QObject::connect(profile, &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    return profile;
}

QString LoadingPagePath() { return QDir(QDir::currentPath()).absoluteFilePath(QLatin1String(kLoadingPage)); }

ClientHandler* CreatePage(QWebEngineProfile* profile)
{
    const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
    auto* page = new ClientHandler(profile, NavigationPolicy::FromDeployment(live, LoadingPagePath()));
    QObject::connect(
        page, &ClientHandler::navigationDecided, page, [](const QUrl& url, bool mainFrame, NavigationAction action) {
            if (mainFrame && action == NavigationAction::Allow && !url.toString().contains(QLatin1String(kLoadingPage)))
                StartupTimeline::Mark(StartupTimeline::Step::SiteRequested);
        });
    return page;
}

QString SiteStartAddress()
{
    const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
    const std::string site = live ? LauncherConst::SiteUrl() : LauncherConst::SiteUrlStage();
    return QString::fromStdString(site + "?uuid=" + GetMacAddress());
}

ClientHandler* CreateEnginePage(QWebEngineProfile* profile)
{
    ClientHandler* page = CreatePage(profile);
    StartupTimeline::Mark(StartupTimeline::Step::EngineStarted);
    // Not in a view yet: a visible page gets its renderer now, and the site's first navigation
    // later goes to that renderer instead of waiting for one to start.
    page->setVisible(true);
    return page;
}

}  // namespace ClientApp
