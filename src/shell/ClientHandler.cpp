#include "shell/ClientHandler.h"

#include <QAction>
#include <QColor>
#include <QContextMenuEvent>
#include <QFile>
#include <QLibraryInfo>
#include <QMenu>
#include <QTimer>
#include <QTranslator>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "shell/JSExecuteHandler.h"

#include <map>
#include <memory>

namespace {

// The nine functions of `app`, in the page's order.
constexpr const char* kAppFunctions[] = {
    "kEsuGameInstall",  "kEsuGamePatch",     "kEsuGameExecute",    "kEsuGameStatus",    "kEsuOpenWebBrowser",
    "kesuRequestLogin", "kesuRequestLogout", "kesuSiteLangChange", "kesuSitInitFinish",
};

constexpr char kExecNative[] = "execNative";

// The page's own check of its frame and origin, shared by both scripts.
QString OriginCheck(const NavigationPolicy& policy)
{
    return QStringLiteral("var kesuCfg=%1;"
                          "function kesuAllowed(){"
                          "if(window.top!==window)return false;"
                          "var l=window.location;"
                          "if(l.protocol==='file:'){try{return "
                          "decodeURIComponent(l.pathname)===kesuCfg.page;}catch(e){return false;}}"
                          "if(l.protocol!=='http:'&&l.protocol!=='https:')return false;"
                          "var s=l.protocol.slice(0,-1),h=l.hostname.toLowerCase(),"
                          "p=l.port?parseInt(l.port,10):(s==='https'?443:80);"
                          "for(var i=0;i<kesuCfg.hosts.length;i++){var e=kesuCfg.hosts[i];"
                          "if(e.s){if(s===e.s&&h===e.h&&p===e.p)return true;continue;}"
                          "if((h===e.h||h.endsWith('.'+e.h))&&(e.p<0||e.p===p))return true;}"
                          "return false;}")
        .arg(policy.BridgeOriginsJson());
}

QWebEngineScript MakeScript(const QString& name, const QString& source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

QString ClientHandler::MainWorldShim(const NavigationPolicy& policy)
{
    QString names;
    for (const char* f : kAppFunctions)
        names += QStringLiteral("'%1',").arg(QLatin1String(f));
    names.chop(1);
    return QStringLiteral("(function(){") + OriginCheck(policy) +
           QStringLiteral(
               "if(!kesuAllowed())return;"
               "function send(n,a){var v=[];for(var i=0;i<a.length;i++)v.push(typeof a[i]==='string'?a[i]:'');"
               "document.dispatchEvent(new CustomEvent('kesu-native-call',{detail:JSON.stringify({n:n,a:v})}));}"
               "if(!window.app)window.app={};"
               "[%1].forEach(function(n){window.app[n]=function(){send(n,arguments);};});"
               "window.%2=function(){send('%2',[]);};"
               "})();")
               .arg(names, QLatin1String(kExecNative));
}

QString ClientHandler::IsolatedWorldScript(const NavigationPolicy& policy)
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString channelJs;
    if (file.open(QIODevice::ReadOnly))
        channelJs = QString::fromUtf8(file.readAll());
    return channelJs + QStringLiteral("\n(function(){") + OriginCheck(policy) +
           QStringLiteral("if(!kesuAllowed())return;"
                          "var bridge=null,queue=[];"
                          "document.addEventListener('kesu-native-call',function(e){"
                          "var m;try{m=JSON.parse(e.detail);}catch(x){return;}"
                          "if(!m||typeof m.n!=='string'||!Array.isArray(m.a))return;"
                          "var a=m.a.map(function(v){return typeof v==='string'?v:'';});"
                          "if(bridge)bridge.call(m.n,a);else queue.push([m.n,a]);});"
                          "new QWebChannel(qt.webChannelTransport,function(ch){bridge=ch.objects.kesuBridge;"
                          "queue.forEach(function(c){bridge.call(c[0],c[1]);});queue=[];bridge.ready();});"
                          "})();");
}

ClientHandler::ClientHandler(QWebEngineProfile* profile, NavigationPolicy policy, QObject* parent)
    : QWebEnginePage(profile, parent), policy_(std::move(policy))
{
    openExternal = [](const QUrl& url) { LauncherContext::GetInstance().OpenUrl(url.toString().toStdString()); };
    dispatch = [](const std::string& name, const std::vector<std::string>& args) {
        JSExecuteHandler::GetInstance().OnPageMessage(name, args);
    };
    settings()->setAttribute(QWebEngineSettings::WebGLEnabled, true);
    // Without it every full-screen request of the page (a trailer's player) is refused unseen.
    settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // The loading page (the only file page the policy lets in) forwards to the site.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    setBackgroundColor(QColor(0x22, 0x22, 0x2A));

    bridge_ = new PageBridge(this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QStringLiteral("kesuBridge"), bridge_);
    setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    scripts().insert(MakeScript(QStringLiteral("kesu-app"), MainWorldShim(policy_), QWebEngineScript::MainWorld));
    scripts().insert(
        MakeScript(QStringLiteral("kesu-bridge"), IsolatedWorldScript(policy_), QWebEngineScript::ApplicationWorld));

    // A new document comes with its own bridge, not yet connected.
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            bridgeReady_ = false;
    });

    // Pop-ups, new tabs and new windows load in the main frame (and pass the policy there).
    // A target the policy would cancel is dropped here: some (a page's source) pass the policy
    // unseen when loaded, as the navigation then names only the address inside them.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        const QUrl target = request.requestedUrl();
        if (policy_.Decide(target) == NavigationAction::Cancel) {
            emit navigationDecided(target, true, NavigationAction::Cancel);
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, target] { load(target); }, Qt::QueuedConnection);
    });
}

ClientHandler::~ClientHandler() = default;

bool ClientHandler::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    const NavigationAction action = policy_.Decide(url);
    emit navigationDecided(url, isMainFrame, action);
    if (action == NavigationAction::OpenExternal && openExternal)
        openExternal(url);
    return action == NavigationAction::Allow;
}

void ClientHandler::OnBridgeCall(const QString& name, const QStringList& args)
{
    // The page may have navigated since the call was made: judge the page that is shown now.
    if (!policy_.BridgeAllowed(url())) {
        KLOG("Page call from a page that may not call native code dropped: %s", name.toUtf8().constData());
        return;
    }
    emit bridgeCalled(name, args);
    if (name == QLatin1String(kExecNative)) {
        // Answers later without holding up the page.
        QTimer::singleShot(execNativeDelayMs, this, [this] { runJavaScript(QStringLiteral("result(true)")); });
        return;
    }
    bool known = false;
    for (const char* f : kAppFunctions)
        known = known || name == QLatin1String(f);
    if (!known || !dispatch)
        return;
    std::vector<std::string> values;
    values.reserve(args.size());
    for (const QString& a : args)
        values.push_back(a.toStdString());
    dispatch(name.toStdString(), values);
}

void ClientHandler::OnBridgeReady()
{
    if (!policy_.BridgeAllowed(url()) || bridgeReady_)
        return;
    bridgeReady_ = true;
    emit bridgeReady();
}

// The channel delivers inside a task of the browser engine. A handler may open a modal dialog,
// and a dialog's loop run inside that task would hold the engine - the page, its calls and its
// network - until the dialog closed. So both slots only post their work to the event loop and
// return: the posted calls run in the order they came (one receiver, one thread), and a call that
// arrives while a dialog is open runs in that dialog's loop.
void PageBridge::ready()
{
    QMetaObject::invokeMethod(
        this, [page = page_] { page->OnBridgeReady(); }, Qt::QueuedConnection);
}

void PageBridge::call(const QString& name, const QVariantList& args)
{
    QStringList values;
    for (const QVariant& v : args)
        values.push_back(v.typeId() == QMetaType::QString ? v.toString() : QString());
    QMetaObject::invokeMethod(
        this, [page = page_, name, values] { page->OnBridgeCall(name, values); }, Qt::QueuedConnection);
}

QList<QWebEnginePage::WebAction> BrowserView::ContextMenuActions(bool editable, bool textSelected)
{
    if (editable)
        return {QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::SelectAll};
    QList<QWebEnginePage::WebAction> actions{QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload};
    if (textSelected)
        actions.push_back(QWebEnginePage::Copy);
    return actions;
}

QString BrowserView::ContextMenuText(QWebEnginePage::WebAction action, const std::string& languageCode)
{
    // Qt WebEngine's menu texts (their translation context and source texts).
    static constexpr char kContext[] = "RenderViewContextMenuQt";
    const char* source = nullptr;
    switch (action) {
    case QWebEnginePage::Back: source = "Back"; break;
    case QWebEnginePage::Forward: source = "Forward"; break;
    case QWebEnginePage::Reload: source = "Reload"; break;
    case QWebEnginePage::Cut: source = "Cut"; break;
    case QWebEnginePage::Copy: source = "Copy"; break;
    case QWebEnginePage::Paste: source = "Paste"; break;
    case QWebEnginePage::SelectAll: source = "Select all"; break;
    default: return {};
    }
    // One translator per language, loaded at its first menu (UI thread only).
    static std::map<std::string, std::unique_ptr<QTranslator>> translators;
    auto& translator = translators[languageCode];
    if (!translator && !languageCode.empty() && languageCode != "en") {
        translator = std::make_unique<QTranslator>();
        if (!translator->load(QStringLiteral("qtwebengine_") + QString::fromStdString(languageCode),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            KLOG("No Qt WebEngine translation for '%s': the page menu stays English", languageCode.c_str());
    }
    const QString translated = translator ? translator->translate(kContext, source) : QString();
    return translated.isEmpty() ? QString::fromLatin1(source) : translated;
}

void BrowserView::contextMenuEvent(QContextMenuEvent* event)
{
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request || !page())
        return;
    QList<QAction*> allowed;
    const std::string language = TextTable::GetInstance().GetLoadedCode();
    for (const QWebEnginePage::WebAction a :
         ContextMenuActions(request->isContentEditable(), !request->selectedText().isEmpty())) {
        QAction* action = page()->action(a);
        action->setText(ContextMenuText(a, language));
        allowed.push_back(action);
    }
    // The standard menu's page actions are the page's own objects: those not allowed go, and
    // separators stay only between kept entries.
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    bool lastWasEntry = false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() ? !lastWasEntry : !allowed.contains(action)) {
            menu->removeAction(action);
            continue;
        }
        lastWasEntry = !action->isSeparator();
    }
    const QList<QAction*> left = menu->actions();
    if (!left.isEmpty() && left.back()->isSeparator())
        menu->removeAction(left.back());
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}
