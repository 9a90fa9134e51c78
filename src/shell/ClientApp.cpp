#include "shell/ClientApp.h"

#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <cstdlib>
#include <unistd.h>

#include "core/Logger.h"

namespace ClientApp {

void ApplyChromiumSwitches(bool remoteDebugging)
{
    if (remoteDebugging) {
        const std::string address = "127.0.0.1:" + std::to_string(kRemoteDebuggingPort);
        setenv("QTWEBENGINE_REMOTE_DEBUGGING", address.c_str(), 1);
        KLOG("Warning: remote debugging of the embedded browser is on at %s", address.c_str());
    }
    if (geteuid() == 0) {
        std::string flags;
        if (const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
            flags = old;
        if (flags.find("--no-sandbox") == std::string::npos)
            flags += flags.empty() ? "--no-sandbox" : " --no-sandbox";
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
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

}  // namespace ClientApp
