/*
 * Decides for a URL whether the client loads it, hands it to the external browser or cancels it,
 * and separately whether its page may use the native bridge. FromDeployment turns the configured
 * addresses into an allow list and a block list, and MatchAllow, IsLoadingPage and IsBlocked are
 * the tests that Decide and BridgeAllowed combine. BridgeOriginsJson exports the bridge part of
 * the same allow list as text. The lists are filled at construction, and the queries only read
 * them.
 */
#include "shell/NavigationPolicy.h"

#include <QFileInfo>

#include "core/Deployment.h"

namespace {

bool IsWebScheme(const QString& scheme) { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }

bool HostMatches(const QString& host, const QString& entry)
{
    // The added dot keeps the match on a label boundary: for the entry example.com,
    // shop.example.com matches but myexample.com does not.
    return host == entry || host.endsWith(QLatin1Char('.') + entry);
}

}  // namespace

bool HostEntryFromUrl(const std::string& address, bool origin, NavigationPolicy::HostEntry& entry)
{
    // An address without a scheme parses as a path with no host, so it is refused and entry is
    // left untouched.
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    entry = {};
    entry.host = url.host().toLower();
    entry.port = url.port(-1);
    if (origin) {
        entry.scheme = url.scheme().toLower();
        if (entry.port < 0)
            entry.port = url.port(entry.scheme == QLatin1String("https") ? 443 : 80);
    }
    return true;
}

NavigationPolicy::NavigationPolicy(std::vector<HostEntry> allow, std::vector<BlockEntry> block, QString loadingPagePath)
    : allow_(std::move(allow)), block_(std::move(block)), loadingPagePath_(std::move(loadingPagePath))
{
}

NavigationPolicy NavigationPolicy::FromDeployment(bool live, const QString& loadingPagePath)
{
    const DeploymentSettings& d = Deployment();
    std::vector<HostEntry> allow;
    auto addHost = [&](const char* key, bool origin, bool bridge) {
        HostEntry e;
        // An address that is empty or does not parse adds no entry, so its host is simply not
        // allowed. The bridge flag is set afterwards because HostEntryFromUrl resets the whole
        // entry.
        if (HostEntryFromUrl(d.Text(key), origin, e)) {
            e.bridge = bridge;
            allow.push_back(e);
        }
    };
    if (live) {
        addHost("site_url", false, true);
        addHost("lounge_url", false, true);
        addHost("billing_url", false, true);
        addHost("external_api_url", false, true);
    } else {
        addHost("site_url_stage", false, true);
        addHost("lounge_url_stage", false, true);
        addHost("billing_url_test", false, true);
        addHost("external_api_url_dev", false, true);
        addHost("external_api_url_stage", false, true);
    }
    // The identity service signs the player in inside the client, but never reaches native code.
    addHost("identity_origin", true, false);
    // The local development server serves the site only to stage builds.
    if (!live)
        addHost("dev_server_url", false, true);

    std::vector<BlockEntry> block;
    // An address without a path gives an empty prefix, which blocks every path on that host.
    const QUrl watch(QString::fromStdString(d.Text("blocked_watch_url")));
    if (watch.isValid() && !watch.host().isEmpty())
        block.push_back({watch.host().toLower(), watch.path()});
    return NavigationPolicy(std::move(allow), std::move(block), loadingPagePath);
}

const NavigationPolicy::HostEntry* NavigationPolicy::MatchAllow(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    if (!IsWebScheme(scheme) || url.host().isEmpty())
        return nullptr;
    const QString host = url.host().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    // The first matching entry wins and its bridge flag counts, so the order of the list matters.
    // An entry with a scheme needs an exact host and never falls through to the subdomain match.
    // The returned pointer refers into allow_.
    for (const HostEntry& e : allow_) {
        if (!e.scheme.isEmpty()) {
            if (scheme == e.scheme && host == e.host && port == e.port)
                return &e;
            continue;
        }
        if (HostMatches(host, e.host) && (e.port < 0 || e.port == port))
            return &e;
    }
    return nullptr;
}

bool NavigationPolicy::IsLoadingPage(const QUrl& url) const
{
    // A file URL that names a host points to another machine, so it is not the loading page.
    if (loadingPagePath_.isEmpty() || url.scheme().toLower() != QLatin1String("file") || !url.host().isEmpty())
        return false;
    return QFileInfo(url.toLocalFile()).absoluteFilePath() == QFileInfo(loadingPagePath_).absoluteFilePath();
}

bool NavigationPolicy::IsBlocked(const QUrl& url) const
{
    const QString host = url.host().toLower();
    const QString path = url.path();
    for (const BlockEntry& b : block_)
        if (host == b.host && path.startsWith(b.pathPrefix))
            return true;
    return false;
}

NavigationAction NavigationPolicy::Decide(const QUrl& url) const
{
    // The block list overrides the allow list: a blocked page on an allowed host goes to the
    // external browser. Addresses that are not http or https can only be the loading page or be
    // cancelled.
    const bool allowed = IsLoadingPage(url) || MatchAllow(url) != nullptr;
    if (allowed && !IsBlocked(url))
        return NavigationAction::Allow;
    return IsWebScheme(url.scheme().toLower()) ? NavigationAction::OpenExternal : NavigationAction::Cancel;
}

bool NavigationPolicy::BridgeAllowed(const QUrl& url) const
{
    if (IsLoadingPage(url))
        return true;
    // Being allowed to load is not enough: the identity origin matches here, but its flag is
    // false.
    const HostEntry* e = MatchAllow(url);
    return e && e->bridge && !IsBlocked(url);
}

QString NavigationPolicy::BridgeOriginsJson() const
{
    auto quote = [](const QString& s) {
        QString out = QStringLiteral("\"");
        for (const QChar c : s) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            if (c.unicode() < 0x20 || c == QLatin1Char('<'))
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out + QLatin1Char('"');
    };
    QString json = QStringLiteral("{\"hosts\":[");
    bool first = true;
    for (const HostEntry& e : allow_) {
        if (!e.bridge)
            continue;
        if (!first)
            json += QLatin1Char(',');
        first = false;
        // An empty scheme and port -1 are written as they are, so the reader must treat them as
        // "any", as MatchAllow does. Blocked paths are not part of this text.
        json += QStringLiteral("{\"s\":%1,\"h\":%2,\"p\":%3}").arg(quote(e.scheme), quote(e.host)).arg(e.port);
    }
    json += QStringLiteral("],\"page\":%1}").arg(quote(loadingPagePath_));
    return json;
}
