#pragma once
// NavigationPolicy: which addresses the embedded browser shows itself, which go to the user's
// default browser, and which pages may call native code through the page bridge.
//
// The allow list of a mode is built from the deployment settings' hosts (site, community site,
// billing, external API, the identity service's origin), plus the loopback development server
// (stage mode only) and the loading page at its exact path in the program folder. A host entry
// matches an http(s) address whose host equals it or ends with "." + it, and whose port equals
// the entry's when the entry's address names one; the identity entry is an origin (scheme, host,
// port). The block entry (a video site's watch pages) matches by host and path prefix.
//
// The bridge answers the main frame of allowed pages only, never the identity service and never a
// file page other than the loading page.
//
// Thread contract: a built policy is immutable; any thread may use it.
#include <QUrl>

#include <string>
#include <vector>

enum class NavigationAction {
    Allow,         // the navigation proceeds inside the client
    OpenExternal,  // cancelled here, opened in the default browser (http and https only)
    Cancel,        // cancelled, nothing opened
};

class NavigationPolicy {
public:
    struct HostEntry {
        QString scheme;      // empty: any web scheme (http, https); else the origin's scheme
        QString host;        // lower case
        int port = -1;       // -1: any port
        bool bridge = true;  // pages of this entry may call native code
    };
    struct BlockEntry {
        QString host;
        QString pathPrefix;
    };

    NavigationPolicy() = default;
    NavigationPolicy(std::vector<HostEntry> allow, std::vector<BlockEntry> block, QString loadingPagePath);

    // The policy of a mode from the process's deployment settings. `loadingPagePath` is the
    // absolute path of "Internal/kesu_loading.htm" in the program folder.
    static NavigationPolicy FromDeployment(bool live, const QString& loadingPagePath);

    // The decision for one navigation of any frame.
    NavigationAction Decide(const QUrl& url) const;
    // Whether the main frame showing `url` may reach native code.
    bool BridgeAllowed(const QUrl& url) const;

    // The entries as a JavaScript object literal for the page shim's own check:
    // {"hosts":[{"s":"","h":"host","p":-1},...],"page":"/abs/loading.htm"} (bridge entries only).
    QString BridgeOriginsJson() const;

    const std::vector<HostEntry>& AllowEntries() const { return allow_; }
    const QString& LoadingPagePath() const { return loadingPagePath_; }

private:
    const HostEntry* MatchAllow(const QUrl& url) const;
    bool IsLoadingPage(const QUrl& url) const;
    bool IsBlocked(const QUrl& url) const;

    std::vector<HostEntry> allow_;
    std::vector<BlockEntry> block_;
    QString loadingPagePath_;
};

// A host entry from an address of the deployment settings ("https://host[:port][/...]"): the host,
// and the port when the address names one. `origin` keeps the scheme too. An address without a host
// gives no entry (false).
bool HostEntryFromUrl(const std::string& address, bool origin, NavigationPolicy::HostEntry& entry);
