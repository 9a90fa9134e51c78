#pragma once
// ClientHandler: the page of the launcher's one browser. It applies the navigation policy to
// every navigation of every frame (allowed addresses stay, other web addresses go to the default
// browser, the rest is cancelled), loads pop-ups and new windows in the main frame, and carries
// the page bridge: `app` and `window.execNative` in the main frame of allowed pages.
//
// The bridge: a small script in the page's own world defines `app` (nine functions) and
// `execNative` and hands each call as a DOM event to a script in an isolated world, which passes
// it over QWebChannel to PageBridge. Both scripts run only in the main frame and only when the
// page's origin is allowed; PageBridge checks the page's address again before anything native
// runs. The channel connects some time after the document was made, possibly after its load has
// ended: the calls made until then wait in the isolated world and follow in their order, and the
// bridge is then reported ready.
//
// Each call the channel brings is run from the event loop, after the channel's delivery has
// returned, in the order the page made them: a handler that opens a modal dialog leaves the page
// and its network running, and the page's calls made meanwhile are handled while it is open.
//
// Thread contract: UI thread only.
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <string>
#include <vector>

#include "shell/NavigationPolicy.h"

class PageBridge;
class QWebChannel;

class ClientHandler final : public QWebEnginePage {
    Q_OBJECT
public:
    ClientHandler(QWebEngineProfile* profile, NavigationPolicy policy, QObject* parent = nullptr);
    ~ClientHandler() override;

    const NavigationPolicy& Policy() const { return policy_; }

    // Opens a refused web address in the default browser (default: LauncherContext::OpenUrl).
    std::function<void(const QUrl&)> openExternal;
    // Receives each bridge call that passed the checks (default: JSExecuteHandler::OnPageMessage).
    std::function<void(const std::string& name, const std::vector<std::string>& args)> dispatch;
    // Delay of execNative's answer "result(true)".
    int execNativeDelayMs = 10000;

    // The current document's bridge has passed on every call its page made before the channel
    // connected (false from the start of each main-frame load until then).
    bool BridgeReady() const { return bridgeReady_; }

    // The scripts of the bridge for a policy (exposed for tests).
    static QString MainWorldShim(const NavigationPolicy& policy);
    static QString IsolatedWorldScript(const NavigationPolicy& policy);

signals:
    // Every navigation decision (any frame), before it takes effect.
    void navigationDecided(const QUrl& url, bool isMainFrame, NavigationAction action);
    // Every bridge call that reached native code.
    void bridgeCalled(const QString& name, const QStringList& args);
    // BridgeReady became true.
    void bridgeReady();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    friend class PageBridge;
    void OnBridgeCall(const QString& name, const QStringList& args);
    void OnBridgeReady();

    NavigationPolicy policy_;
    QWebChannel* channel_ = nullptr;
    PageBridge* bridge_ = nullptr;
    bool bridgeReady_ = false;
};

// The view of the launcher's page. Its context menu offers only what the launcher's page needs:
// Back, Forward and Reload on the page, Copy on selected text; Cut, Copy, Paste and Select all in
// an editable field. Nothing that leaves the site (view the source, save the page, open or copy
// links, inspect). The entries speak the launcher's language (Qt WebEngine's own translations).
class BrowserView final : public QWebEngineView {
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;

    // The page actions the context menu may offer in a field (`editable`) or elsewhere, where
    // `textSelected` adds Copy.
    static QList<QWebEnginePage::WebAction> ContextMenuActions(bool editable, bool textSelected);
    // The menu text of a page action of ContextMenuActions in the language of `languageCode`
    // (a text table's code, e.g. "de"); English when Qt has no translation of it.
    static QString ContextMenuText(QWebEnginePage::WebAction action, const std::string& languageCode);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The object the isolated world talks to over QWebChannel ("kesuBridge").
class PageBridge final : public QObject {
    Q_OBJECT
public:
    explicit PageBridge(ClientHandler* page) : QObject(page), page_(page) {}

public slots:
    // Both queue their work to the event loop behind the calls already queued and return.
    void call(const QString& name, const QVariantList& args);
    // The calls made before the channel connected have all been passed on.
    void ready();

private:
    ClientHandler* page_;
};
