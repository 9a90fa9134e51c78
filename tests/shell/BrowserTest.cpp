// The main window's browser against fixture sites on the loopback service (Qt WebEngine, offscreen):
// the site-ready pushes, the bridge's answers and its origin rule, the navigation policy on links,
// script order from a worker thread, and a long token. Also writes the main window's screenshot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "LoopbackService.h"
#include "core/Deployment.h"
#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/ScrambledString.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameExecutor.h"
#include "engine/patch/GameManager.h"
#include "net/LauncherContextNetwork.h"
#include "net/NetworkWeb.h"
#include "net/WebApi.h"
#include "platform/MessageBus.h"
#include "platform/RegistryStore.h"
#include "shell/CefMainDlg.h"
#include "shell/ClientApp.h"
#include "shell/ClientHandler.h"
#include "shell/JSExecuteHandler.h"
#include "shell/LoadingCover.h"
#include "support/EventLog.h"
#include "support/FailingWebApi.h"
#include "support/MaintenanceCheck.h"
#include "support/QtWait.h"
#include "support/SeamFakes.h"
#include "support/TempDir.h"
#include "ui/CImageButton.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/GameDlg.h"
#include "ui/dialogs/GameViewDlg.h"
#include "ui/dialogs/IGameListPanel.h"
#include "ui/dialogs/IShellDialogs.h"
#include "ui/model/DialogWorkers.h"
#include "ui/model/GameViewModel.h"
#include <QListWidget>
#include <QMenu>
#include <QSystemTrayIcon>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Generous: the first page of a process starts Chromium, slow on a loaded machine.
constexpr int kWaitMs = 90000;

const char* kSitePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>KESU</title>
<script>
window.kesuLog = [];
function rec(x) { kesuLog.push(x); }
function kesuLangChange(a, b, c) { rec('lang:' + a + '|' + b + '|' + c); }
function responsekEsuGameStatus(s) { rec('status:' + s); }
function kesuLogin(t, c) { window.lastToken = t; rec('login:' + c); }
function kesuLogout() { rec('logout'); }
function order(n) { rec('order:' + n); }
function result(v) { rec('result:' + v); }
if (window.app) {
  var init = app.kesuSitInitFinish;
  app.kesuSitInitFinish = function () { rec('init'); return init.apply(app, arguments); };
}
window.addEventListener('message', function (e) { rec('frame:' + e.data); });
</script>
<style>
body { margin: 0; background: #22222a; color: #d8d4d4; font-family: sans-serif; }
header { padding: 18px 24px; background: #2b2b36; font-size: 22px; font-weight: bold; }
.grid { display: flex; flex-wrap: wrap; gap: 14px; padding: 20px 24px; }
.card { width: 200px; height: 120px; border-radius: 6px; background: linear-gradient(135deg, #3d4b7a, #2a2f45);
        padding: 12px; box-sizing: border-box; }
.card b { display: block; font-size: 16px; margin-bottom: 8px; }
iframe { width: 300px; height: 60px; border: 1px solid #444; margin: 0 24px; }
a { color: #8fb3ff; margin: 0 24px; }
</style></head>
<body>
<header>KESU &mdash; fixture site</header>
<div class="grid">
  <div class="card"><b>Game One</b>Installed &middot; ready</div>
  <div class="card"><b>Game Two</b>Patch available</div>
  <div class="card"><b>Game Three</b>Not installed</div>
</div>
<iframe src="LOUNGE/frame.html"></iframe>
<p><a id="ext" href="FOREIGN/outside">outside link</a>
<a id="pop" href="FOREIGN/popup" target="_blank">pop-up link</a></p>
</body></html>)";

const char* kFramePage = R"(<!DOCTYPE html><html><body><script>
parent.postMessage('app=' + typeof window.app + ',exec=' + typeof window.execNative, '*');
</script>lounge frame</body></html>)";

const char* kSecondPage = R"(<!DOCTYPE html><html><head><script>
window.kesuLog = [];
function kesuLangChange() { kesuLog.push('lang'); }
if (window.app) {
  var init = app.kesuSitInitFinish;
  app.kesuSitInitFinish = function () { kesuLog.push('init'); return init.apply(app, arguments); };
}
</script></head><body>second page</body></html>)";

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The event loop runs until `done` holds or `timeoutMs` passed (support/QtWait.h).
::testing::AssertionResult WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    return WaitUntilQt(done, "the browser's state", std::chrono::milliseconds(timeoutMs));
}

// Runs `script` in the page's main world and returns its value (bounded wait).
QVariant RunJs(QWebEnginePage* page, const QString& script)
{
    bool done = false;
    QVariant result;
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    if (!WaitUntil([&] { return done; }))
        ADD_FAILURE() << "no answer to " << script.toStdString();
    return result;
}

QStringList PageLog(QWebEnginePage* page)
{
    return RunJs(page, QStringLiteral("window.kesuLog ? window.kesuLog.slice() : []")).toStringList();
}

bool WaitForLog(QWebEnginePage* page, const QString& entry)
{
    return WaitUntil([&] { return PageLog(page).contains(entry); }, kWaitMs);
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Prepare();
        if (HasFatalFailure())
            return;
        OpenWindow();
        ASSERT_TRUE(WaitUntil([&] { return dlg->IsSiteInitialised(); }, kWaitMs));
        ASSERT_TRUE(WaitForLog(dlg->Page(), QStringLiteral("init")));
    }

    // The fixture sites (deployed as the service), a program folder of our own with the loading
    // page, and a registry store of our own.
    void Prepare()
    {
        ASSERT_TRUE(site.Ok() && lounge.Ok() && identity.Ok());
        sitePage = Replace(Replace(kSitePage, "LOUNGE", lounge.BaseUrl()), "FOREIGN",
                           "http://127.0.0.1:" + std::to_string(foreignPort()));
        site.Text("GET", "/", 200, sitePage, "text/html");
        site.Text("GET", "/second.html", 200, kSecondPage, "text/html");
        lounge.Text("GET", "/frame.html", 200, kFramePage, "text/html");
        identity.Text("GET", "/signin", 200, "<html><body>sign in</body></html>", "text/html");

        oldDir = EnterProgramFolder(programDir);
        Deploy(site.BaseUrl());
    }

    // The web site at `siteBase`; every other service address is the fixture site's, and a host
    // name that a test did not mean to resolve asks a closed loopback port: nothing leaves this
    // machine.
    void Deploy(const std::string& siteBase)
    {
        const std::string base = site.BaseUrl();
        std::string services;
        for (const char* key : {"api_url", "api_url_stage", "cdn_url", "watch_server_url", "watch_server_url_stage",
                                "auth_url", "auth_url_stage", "webhook_url", "game_start_url", "game_start_url_stage",
                                "game_start_otp_url", "game_start_otp_url_stage"})
            services += std::string(",\"") + key + "\":\"" + base + "\"";
        programDir.Write("DNS.txt", "127.0.0.1:9\n");
        OverrideDeployment(DeploymentSettings::WithOverrideText(
            "{\"site_url\":\"" + siteBase + "\",\"site_url_stage\":\"" + siteBase + "\",\"lounge_url\":\"" +
            lounge.BaseUrl() + "\",\"lounge_url_stage\":\"" + lounge.BaseUrl() + "\",\"identity_origin\":\"" +
            identity.BaseUrl() + "\",\"billing_url\":\"\",\"external_api_url\":\"\"" + services + "}"));
    }

    // A new main window, shown, loading its first page.
    void OpenWindow(const std::vector<std::string>& commandLine = {})
    {
        dlg = std::make_unique<CefMainDlg>();
        dlg->commandLine = commandLine;
        dlg->Init();
        dlg->show();
        dlg->Page()->openExternal = [this](const QUrl& url) { opened.push_back(url); };
    }

    void TearDown() override
    {
        dlg.reset();
        Host() = DialogHost{};
        GameInfoList::GetInstance().Load((programDir / "no-catalog.inf").string());
        JSExecuteHandler::GetInstance().SetWebApi(nullptr);
        LauncherContext::GetInstance().SetCloseAction(0);
        LauncherContext::GetInstance().Logout();
        OverrideDeployment(DeploymentSettings::BuiltIn());
        std::filesystem::current_path(oldDir);
    }

    // A port nobody listens on that is not the site's: a host the policy does not allow.
    int foreignPort() const { return site.Port() == 1 ? 2 : 1; }

    LoopbackService site, lounge, identity;
    std::string sitePage;
    TempDir programDir;
    std::filesystem::path oldDir;
    std::unique_ptr<CefMainDlg> dlg;
    std::vector<QUrl> opened;
};

TEST_F(BrowserTest, SiteGetsOneLanguagePushAndOneSiteReadyCallPerWindow)
{
    QWebEnginePage* page = dlg->Page();
    const QStringList log = PageLog(page);
    EXPECT_EQ(log.filter(QStringLiteral("lang:")).size(), 1) << log.join(' ').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("init")), 1);
    // The loading page came first and passed the policy; the site is the start address.
    EXPECT_TRUE(page->url().toString().startsWith(QString::fromStdString(site.BaseUrl())));

    // A later page of the site gets neither again.
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    dlg->LoadUrl(QString::fromStdString(site.Url("/second.html")));
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_TRUE(PageLog(page).isEmpty()) << PageLog(page).join(' ').toStdString();

    // Screenshot of the window over the site (first page again).
    dlg->LoadUrl(QString::fromStdString(site.Url("/")));
    ASSERT_TRUE(loaded.wait(kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return PageLog(page).filter(QStringLiteral("frame:")).size() == 1; }, kWaitMs));
    WaitUntil([] { return false; }, 300);  // let the compositor paint the new page
    const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/mainwindow.png")));
}

// The launcher's start: the window takes over the page made before it on the window's profile and
// loads the site in it. While that load runs, the window's loading cover stands over the browser
// area; it goes once the load has ended, an error included.
class StartPageTest : public BrowserTest {
protected:
    void SetUp() override { Prepare(); }

    std::unique_ptr<QWebEngineProfile> profile{ClientApp::CreateProfile(nullptr)};
};

TEST_F(StartPageTest, LoadingCoverStandsOverTheSiteUntilItsLoadHasEnded)
{
    LoopbackService::FaultOptions hold;
    hold.stall = std::chrono::seconds(8);
    hold.count = 1;
    site.Fault("/", LoopbackService::FaultKind::StallBeforeHeaders, hold);

    ClientHandler* early = ClientApp::CreateEnginePage(profile.get());
    dlg = std::make_unique<CefMainDlg>(profile.get());
    dlg->SetEnginePage(early);
    dlg->Init();
    dlg->show();

    // The site's answer is held: the cover stands over the site's page, turning, and nothing of
    // the site is initialised.
    ASSERT_TRUE(WaitUntil([&] { return !site.Requests("/").empty(); }, kWaitMs));
    LoadingCover* cover = dlg->Cover();
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(cover->geometry(), dlg->Browser()->geometry());
    EXPECT_EQ(dlg->Browser()->page(), early);
    const int step = cover->Step();
    ASSERT_TRUE(WaitUntil([&] { return dlg->Cover() && dlg->Cover()->Step() != step; }, kWaitMs));
    EXPECT_FALSE(dlg->IsSiteInitialised());
    EXPECT_FALSE(dlg->IsSiteLoaded());
    // It follows the window's size.
    dlg->resize(dlg->width() + 100, dlg->height() + 60);
    EXPECT_EQ(dlg->Cover()->geometry(), dlg->Browser()->geometry());
    dlg->resize(MainDlgLayout::kInitialSize);
    const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/mainwindow_loading.png")));

    // The held answer ends as an error: the cover goes (the player can Reload) and the error page
    // is not initialised.
    ASSERT_TRUE(WaitUntil([&] { return dlg->Cover() == nullptr; }, kWaitMs));
    EXPECT_EQ(dlg->Browser()->page(), dlg->Page());
    EXPECT_FALSE(dlg->IsSiteInitialised());

    // Reloaded: the site, one language push and one site-ready call.
    ASSERT_TRUE(WaitUntil([&] { return dlg->IsSiteLoaded() && !dlg->Page()->isLoading(); }, kWaitMs));
    dlg->NavigateReload();
    ASSERT_TRUE(WaitUntil([&] { return dlg->IsSiteInitialised(); }, kWaitMs));
    ASSERT_TRUE(WaitForLog(dlg->Page(), QStringLiteral("init")));
    const QStringList log = PageLog(dlg->Page());
    EXPECT_EQ(log.filter(QStringLiteral("lang:")).size(), 1) << log.join(' ').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("init")), 1);
    EXPECT_EQ(dlg->Cover(), nullptr);
}

// A site whose script calls the launcher as soon as its document exists, before its load has ended.
const char* kEarlyCallsPage = R"(<!DOCTYPE html><html><head><script>
window.kesuLog = [];
function rec(x) { kesuLog.push(x); }
function kesuLangChange(a, b, c) { rec('lang:' + a + '|' + b + '|' + c); }
function responsekEsuGameStatus(s) { rec('status:' + s); }
app.kesuSiteLangChange('x', 'zz');
app.kEsuGameStatus('NOPE');
var init = app.kesuSitInitFinish;
app.kesuSitInitFinish = function () { rec('init'); return init.apply(app, arguments); };
</script></head><body>site</body></html>)";

// KeLauncher's start: the page made before the window starts a renderer and asks the service for
// nothing; the window loads the site in it. The page's first calls reach native code after Init,
// with the window shown, each once and in the order made: the language change, made before any
// language was pushed, does nothing (no options file), and the page is told the launcher's
// language (German) once its load has ended.
TEST_F(StartPageTest, EnginePageAsksForNothingAndThePagesFirstCallsMeetTheShownWindow)
{
    site.Text("GET", "/", 200, kEarlyCallsPage, "text/html");
    ClientHandler* early = ClientApp::CreateEnginePage(profile.get());
    ASSERT_TRUE(WaitUntil([&] { return early->renderProcessPid() != 0; }));
    EXPECT_TRUE(site.Requests().empty()) << "the page asked the service before the window";

    struct Call {
        std::string name;
        bool afterInit = false;
        bool shown = false;
    };
    std::vector<Call> calls;
    bool initReturned = false;
    dlg = std::make_unique<CefMainDlg>(profile.get());
    early->dispatch = [&](const std::string& name, const std::vector<std::string>& args) {
        calls.push_back({name, initReturned, dlg->isVisible()});
        JSExecuteHandler::GetInstance().OnPageMessage(name, args);
    };
    LauncherContext& ctx = LauncherContext::GetInstance();
    const std::int32_t language = ctx.GetLanguageId();
    ctx.SetLanguageId(2);
    ctx.SetPageLanguageId(0);
    dlg->SetEnginePage(early);
    dlg->Init();
    initReturned = true;
    dlg->show();
    EXPECT_EQ(dlg->Page(), early);
    EXPECT_EQ(dlg->StartAddress(), ClientApp::SiteStartAddress());

    ASSERT_TRUE(WaitUntil([&] { return dlg->IsSiteInitialised(); }));
    ASSERT_TRUE(WaitForLog(early, QStringLiteral("init")));
    ASSERT_TRUE(WaitForLog(early, QStringLiteral("status:not supported")));
    ctx.SetLanguageId(language);
    std::vector<std::string> names;
    for (const Call& c : calls) {
        names.push_back(c.name);
        EXPECT_TRUE(c.afterInit && c.shown) << c.name << " reached native code before the window was shown";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"kesuSiteLangChange", "kEsuGameStatus", "kesuSitInitFinish"}));
    const QStringList log = PageLog(early);
    EXPECT_EQ(log.filter(QStringLiteral("lang:")), QStringList{QStringLiteral("lang:de_DE|Deutsch|de")})
        << log.join(' ').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("status:not supported")), 1);
    EXPECT_EQ(log.count(QStringLiteral("init")), 1);
    EXPECT_FALSE(std::filesystem::exists("UserOption/kesu_Option.dat"));
}

// The site's first load fails: the service refuses the connection or answers with an error. The
// error page is not the site: it gets no language push and no site-ready call, and the command
// line's sign-in waits. The page buttons still work, and the first good load after the failures
// (Reload once the service is back) initialises the site once and hands the sign-in over to it.
class FirstLoadTest : public BrowserTest {
protected:
    void SetUp() override
    {
        Prepare();
        if (HasFatalFailure())
            return;
        site.AddApiRoutes();
        site.AddIpInfo("203.0.113.7");
        site.AddWatchRoutes();
        site.Json("GET", "/kelauncher/serverinfo2.json", 200,
                  "{\"live\":{\"api\":\"" + site.BaseUrl() + "\"},\"stage\":{\"api\":\"" + site.BaseUrl() + "\"}}");
        LauncherContext& ctx = LauncherContext::GetInstance();
        ctx.SetNetwork(std::make_shared<LauncherContextNetwork>());
        ctx.LoadServerInfo();
        ASSERT_EQ(ctx.GetServerUrl(kServerApi), site.BaseUrl());
    }
    void TearDown() override
    {
        BrowserTest::TearDown();
        LauncherContext::GetInstance().SetNetwork(nullptr);
    }

    void Serve(LoopbackService& web) { web.Text("GET", "/", 200, sitePage, "text/html"); }

    // Presses the menu bar's Reload and waits until that load has ended; returns whether it loaded.
    bool ReloadAndWait()
    {
        QSignalSpy loaded(dlg->Page(), &QWebEnginePage::loadFinished);
        QTest::mouseClick(dlg->MenuBar()->ReloadButton(), Qt::LeftButton, {}, {5, 5});
        EXPECT_TRUE(WaitUntil([&] { return !loaded.isEmpty(); }));
        return !loaded.isEmpty() && loaded.last().at(0).toBool();
    }
};

TEST_F(FirstLoadTest, OnlyTheFirstGoodLoadOfTheSiteInitialisesIt)
{
    enum class Down { Refused, EmptyServerError, ErrorPage };
    struct Case {
        const char* name;
        Down down;
    } const cases[] = {
        {"connection refused", Down::Refused},
        {"500 without a body", Down::EmptyServerError},
        {"503 with the service's own error page", Down::ErrorPage},
    };
    const std::vector<std::string> handOver{"KeLauncher", "KESU_Starter", "x:TESMAR:KESU:hand-over-key:12:34"};
    LauncherContext& ctx = LauncherContext::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.Logout();
        ctx.SetPageLanguageId(0);
        site.ClearRequests();
        auto web = std::make_unique<LoopbackService>();
        ASSERT_TRUE(web->Ok());
        const int port = web->Port();
        Serve(*web);
        LoopbackService::FaultOptions page;
        page.body = "<html><body>Service unavailable</body></html>";
        page.status = 503;
        switch (c.down) {
        case Down::Refused: web.reset(); break;
        case Down::EmptyServerError: web->Fault("/", LoopbackService::FaultKind::ServerError); break;
        case Down::ErrorPage: web->Fault("/", LoopbackService::FaultKind::Status, page); break;
        }
        Deploy("http://127.0.0.1:" + std::to_string(port));

        OpenWindow(handOver);
        ClientHandler* browser = dlg->Page();
        QSignalSpy loaded(browser, &QWebEnginePage::loadFinished);
        QSignalSpy initialised(dlg.get(), &CefMainDlg::siteInitialised);
        QSignalSpy bridged(browser, &ClientHandler::bridgeCalled);
        const auto siteReadyCalls = [&] {
            int n = 0;
            for (const QList<QVariant>& call : bridged)
                n += call.at(0).toString() == QLatin1String("kesuSitInitFinish") ? 1 : 0;
            return n;
        };
        // The loading page loads, forwards, and the site's load fails; Reload fails again.
        ASSERT_TRUE(WaitUntil([&] {
            for (const QList<QVariant>& l : loaded)
                if (!l.at(0).toBool())
                    return true;
            return false;
        }));
        EXPECT_TRUE(
            browser->url().toString().startsWith(QString::fromStdString("http://127.0.0.1:" + std::to_string(port))))
            << browser->url().toString().toStdString();
        EXPECT_FALSE(ReloadAndWait());
        EXPECT_FALSE(dlg->IsSiteInitialised());
        EXPECT_EQ(initialised.count(), 0);
        EXPECT_EQ(ctx.GetPageLanguageId(), 0);
        EXPECT_EQ(siteReadyCalls(), 0);
        EXPECT_TRUE(site.Requests("/member/checkOTP").empty());
        EXPECT_FALSE(dlg->IsLoggedIn());

        // The service is back: the player's Reload loads the site.
        if (c.down == Down::Refused) {
            web = std::make_unique<LoopbackService>(port);
            ASSERT_TRUE(web->Ok()) << "port " << port << " taken meanwhile";
            Serve(*web);
        } else {
            web->ClearFault("/");
        }
        EXPECT_TRUE(ReloadAndWait());
        ASSERT_TRUE(WaitUntil([&] { return dlg->IsSiteInitialised(); }));
        ASSERT_TRUE(WaitForLog(browser, QStringLiteral("login:KESU")));
        QStringList log = PageLog(browser);
        EXPECT_EQ(log.filter(QStringLiteral("lang:")).size(), 1) << log.join(' ').toStdString();
        EXPECT_EQ(log.count(QStringLiteral("init")), 1) << log.join(' ').toStdString();
        EXPECT_EQ(initialised.count(), 1);
        EXPECT_NE(ctx.GetPageLanguageId(), 0);
        EXPECT_EQ(siteReadyCalls(), 1);
        EXPECT_EQ(site.Requests("/member/checkOTP").size(), 1u);
        EXPECT_EQ(ctx.GetUserId(), "loopback-user");
        EXPECT_TRUE(dlg->IsLoggedIn());

        // The one-time password is spent: the page's own second site-ready call checks nothing.
        site.Json("POST", "/member/checkOTP", 200, "{\"result_code\":0}");
        RunJs(browser, QStringLiteral("app.kesuSitInitFinish(); 1"));
        ASSERT_TRUE(WaitUntil([&] { return siteReadyCalls() == 2; }));
        EXPECT_EQ(site.Requests("/member/checkOTP").size(), 1u);
        EXPECT_EQ(ctx.GetUserId(), "loopback-user");
        site.AddApiRoutes();

        // A later load of the site gets neither again.
        EXPECT_TRUE(ReloadAndWait());
        log = PageLog(browser);
        EXPECT_TRUE(log.filter(QStringLiteral("lang:")).isEmpty()) << log.join(' ').toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("init"))) << log.join(' ').toStdString();
        EXPECT_EQ(initialised.count(), 1);
        EXPECT_EQ(siteReadyCalls(), 2);
        EXPECT_EQ(site.Requests("/member/checkOTP").size(), 1u);
        dlg.reset();
    }
}

TEST_F(BrowserTest, GameStatusAndExecNativeAreAnsweredAndNonStringArgumentsAreDropped)
{
    QWebEnginePage* page = dlg->Page();
    RunJs(page, QStringLiteral("app.kEsuGameStatus(5); app.kEsuGameStatus(''); app.kEsuGameStatus('NOPE'); 1"));
    ASSERT_TRUE(WaitForLog(page, QStringLiteral("status:not supported")));
    // Messages keep their order: an answer to the first two would have come before this one.
    EXPECT_EQ(PageLog(page).filter(QStringLiteral("status:")).size(), 1);

    // execNative returns at once and answers later with result(true).
    dlg->Page()->execNativeDelayMs = 300;
    EXPECT_EQ(RunJs(page, QStringLiteral("var r = execNative(); rec('returned'); String(r)")).toString(),
              QStringLiteral("undefined"));
    EXPECT_FALSE(PageLog(page).contains(QStringLiteral("result:true")));
    ASSERT_TRUE(WaitForLog(page, QStringLiteral("result:true")));
}

// A page call that opens a modal dialog (the page's own Sign in button) leaves the page running:
// the page's calls and its requests made while the dialog is open arrive while it is open, in
// the order they were made.
TEST_F(BrowserTest, ADialogOpenedByAPageCallLeavesThePageAndItsRequestsLive)
{
    struct ModalSignIn final : IShellDialogs {
        std::function<int()> run;
        int RunLoginDialog() override { return run(); }
        int RunGameOptionDialog(std::int32_t) override { return kIdCancel; }
        bool RunOptionDialog() override { return false; }
    };
    constexpr int kTicks = 3;  // page calls and requests to see while the dialog is open
    ClientHandler* page = dlg->Page();
    site.Text("GET", "/beacon", 200, "", "text/plain");
    QSignalSpy bridged(page, &ClientHandler::bridgeCalled);
    QStringList callsWhileOpen;
    std::size_t beaconsWhileOpen = 0;
    bool closed = false;
    auto dialogs = std::make_shared<ModalSignIn>();
    dialogs->run = [&] {
        QDialog signIn(dlg.get());
        signIn.setModal(true);
        const qsizetype callsBefore = bridged.count();
        const std::size_t beaconsBefore = site.Requests("/beacon").size();
        const auto statusCalls = [&] {
            QStringList codes;
            for (qsizetype i = callsBefore; i < bridged.count(); ++i)
                if (bridged.at(i).at(0).toString() == QLatin1String("kEsuGameStatus"))
                    codes.push_back(bridged.at(i).at(1).toStringList().value(0));
            return codes;
        };
        // Closes once the page has been seen working, or at the bound.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &signIn, [&] {
            callsWhileOpen = statusCalls();
            beaconsWhileOpen = site.Requests("/beacon").size() - beaconsBefore;
            if (callsWhileOpen.size() >= kTicks && beaconsWhileOpen >= static_cast<std::size_t>(kTicks))
                signIn.reject();
        });
        watch.start(50);
        QTimer::singleShot(kWaitMs, &signIn, &QDialog::reject);
        signIn.exec();
        closed = true;
        return kIdCancel;
    };
    dlg->SetDialogs(dialogs);

    // Every 200 ms a status call with its number and a request; then the Sign in button.
    RunJs(page, QStringLiteral("window.tick = 0; window.ticker = setInterval(function () {"
                               " ++tick; app.kEsuGameStatus('NOPE' + tick); fetch('/beacon?n=' + tick); }, 200);"
                               " app.kesuRequestLogin(); 1"));
    ASSERT_TRUE(WaitUntil([&] { return closed; }));
    EXPECT_GE(callsWhileOpen.size(), kTicks) << "the page's calls stopped while the dialog was open";
    EXPECT_GE(beaconsWhileOpen, static_cast<std::size_t>(kTicks)) << "the page's requests stopped";
    // In the order the page made them: NOPE<n>, NOPE<n+1>, ...
    for (qsizetype i = 1; i < callsWhileOpen.size(); ++i)
        EXPECT_EQ(callsWhileOpen[i].mid(4).toInt(), callsWhileOpen[i - 1].mid(4).toInt() + 1)
            << callsWhileOpen.join(QLatin1Char(',')).toStdString();
    RunJs(page, QStringLiteral("clearInterval(window.ticker); 1"));
}

TEST_F(BrowserTest, CrossOriginFrameAndForeignPageGetNoBridge)
{
    ClientHandler* page = dlg->Page();
    ASSERT_TRUE(WaitForLog(page, QStringLiteral("frame:app=undefined,exec=undefined")));
    EXPECT_EQ(RunJs(page, QStringLiteral("typeof app.kEsuGameInstall + typeof execNative")).toString(),
              QStringLiteral("functionfunction"));

    QSignalSpy bridged(page, &ClientHandler::bridgeCalled);
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    dlg->LoadUrl(QString::fromStdString(identity.Url("/signin")));
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_EQ(page->url().host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page->url().port(), identity.Port());
    EXPECT_EQ(RunJs(page, QStringLiteral("typeof window.app + ',' + typeof window.execNative")).toString(),
              QStringLiteral("undefined,undefined"));
    // Even a page that fakes the shim's event reaches nothing native.
    RunJs(page, QStringLiteral("document.dispatchEvent(new CustomEvent('kesu-native-call',"
                               "{detail: JSON.stringify({n: 'kesuRequestLogout', a: []})})); 1"));
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(bridged.count(), 0);
}

TEST_F(BrowserTest, LinksToForeignHostsGoToTheOpenerAndAreCancelled)
{
    QWebEnginePage* page = dlg->Page();
    const QUrl before = page->url();
    RunJs(page, QStringLiteral("document.getElementById('ext').click(); 1"));
    ASSERT_TRUE(WaitUntil([&] { return opened.size() == 1; }, kWaitMs));
    EXPECT_EQ(opened[0].path(), QStringLiteral("/outside"));

    RunJs(page, QStringLiteral("document.getElementById('pop').click(); 1"));
    ASSERT_TRUE(WaitUntil([&] { return opened.size() == 2; }, kWaitMs));
    EXPECT_EQ(opened[1].path(), QStringLiteral("/popup"));
    EXPECT_EQ(page->url(), before);
    EXPECT_FALSE(PageLog(page).isEmpty());  // still the same document
}

// Right-clicks the page at `at` (view coordinates) and returns the page actions of the context
// menu that opens (empty when none opens); the menu is closed again.
QList<QWebEnginePage::WebAction> ContextMenuAt(QWebEngineView* view, QPoint at, QStringList* texts = nullptr)
{
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::RightButton, {}, at);
    QList<QWebEnginePage::WebAction> found;
    if (!WaitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, kWaitMs))
        return found;
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    for (QAction* action : menu->actions()) {
        bool known = false;
        for (int a = 0; a < QWebEnginePage::WebActionCount; ++a) {
            if (view->page()->action(static_cast<QWebEnginePage::WebAction>(a)) == action) {
                found.push_back(static_cast<QWebEnginePage::WebAction>(a));
                known = true;
            }
        }
        if (!known && !action->isSeparator())
            ADD_FAILURE() << "context menu entry that is no page action: " << action->text().toStdString();
        if (texts && !action->isSeparator())
            texts->push_back(action->text());
    }
    menu->close();
    WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }, kWaitMs);
    return found;
}

TEST_F(BrowserTest, ContextMenuOffersOnlyNavigationOnThePageAndEditingInFields)
{
    using A = QWebEnginePage::WebAction;
    ClientHandler* page = dlg->Page();
    RunJs(page, QStringLiteral("var f = document.createElement('input'); f.id = 'field'; f.value = 'text';"
                               "f.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:40px';"
                               "document.body.appendChild(f); 1"));
    QWebEngineView* view = dlg->Browser();
    const QPoint onPage(view->width() / 2, view->height() - 20);
    EXPECT_EQ(ContextMenuAt(view, onPage), (QList<A>{A::Back, A::Forward, A::Reload}));
    EXPECT_EQ(ContextMenuAt(view, QPoint(20, 20)), (QList<A>{A::Cut, A::Copy, A::Paste, A::SelectAll}));

    // The page's source is never shown in the client, however it is asked for.
    QSignalSpy decided(page, &ClientHandler::navigationDecided);
    const QUrl before = page->url();
    page->triggerAction(QWebEnginePage::ViewSource);
    ASSERT_TRUE(WaitUntil([&] { return !decided.isEmpty(); }));
    EXPECT_EQ(decided.first().at(0).toUrl().scheme(), QStringLiteral("view-source"));
    EXPECT_EQ(decided.first().at(2).value<NavigationAction>(), NavigationAction::Cancel);
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(page->url(), before);
    EXPECT_FALSE(PageLog(page).isEmpty());  // still the same document
}

TEST_F(BrowserTest, ContextMenuOffersCopyOnSelectedTextInTheLaunchersLanguage)
{
    using A = QWebEnginePage::WebAction;
    ClientHandler* page = dlg->Page();
    RunJs(page, QStringLiteral("var t = document.createElement('div'); t.id = 'words'; t.textContent = 'Some words';"
                               "t.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:40px;"
                               "font-size:30px;background:#22222a';"
                               "document.body.appendChild(t); 1"));
    QWebEngineView* view = dlg->Browser();
    const QPoint onWords(20, 20);
    const QPoint onPage(view->width() / 2, view->height() - 20);
    struct Case {
        const char* language;
        QStringList selected;  // the entries over selected text
        QStringList page;      // elsewhere on the page
    } const cases[] = {
        {"en", {QStringLiteral("Copy")}, {QStringLiteral("Back"), QStringLiteral("Forward"), QStringLiteral("Reload")}},
        {"de", {QStringLiteral("Kopieren")}, {}},
    };
    for (const Case& c : cases) {
        TextTable::GetInstance().Load(c.language, KE_PROGRAM_DIR);
        RunJs(page, QStringLiteral("window.getSelection().selectAllChildren(document.getElementById('words')); 1"));
        QStringList texts;
        EXPECT_EQ(ContextMenuAt(view, onWords, &texts), (QList<A>{A::Copy})) << c.language;
        EXPECT_EQ(texts, c.selected) << c.language;
        RunJs(page, QStringLiteral("window.getSelection().removeAllRanges(); 1"));
        texts.clear();
        EXPECT_EQ(ContextMenuAt(view, onPage, &texts), (QList<A>{A::Back, A::Forward, A::Reload})) << c.language;
        if (!c.page.isEmpty())
            EXPECT_EQ(texts, c.page) << c.language;
        else
            EXPECT_FALSE(texts.contains(QStringLiteral("Reload")))
                << c.language << ": " << texts.join(',').toStdString();
    }
    TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
}

TEST_F(BrowserTest, TheResizeCursorShowsOnlyOverTheBorders)
{
    QWindow* window = dlg->windowHandle();
    ASSERT_NE(window, nullptr);
    QWidget* list = dlg->GameList()->Widget();
    const QPoint inList = list->mapTo(dlg.get(), list->rect().center());
    QWidget* bar = dlg->MenuBar();
    const QPoint onBar = bar->mapTo(dlg.get(), QPoint(bar->width() / 2, bar->height() / 2));
    const int w = dlg->width();
    const int h = dlg->height();
    struct Step {
        const char* where;
        QPoint at;
        Qt::CursorShape shape;
    } const steps[] = {
        {"left border", {1, h / 2}, Qt::SizeHorCursor},          {"game list", inList, Qt::ArrowCursor},
        {"bottom border", {w / 2, h - 1}, Qt::SizeVerCursor},    {"game list again", inList, Qt::ArrowCursor},
        {"bottom-left corner", {2, h - 2}, Qt::SizeBDiagCursor}, {"menu bar", onBar, Qt::ArrowCursor},
        {"right border", {w - 1, h / 2}, Qt::SizeHorCursor},     {"title strip", {w / 3, 20}, Qt::ArrowCursor},
    };
    for (const Step& s : steps) {
        QTest::mouseMove(window, s.at);
        EXPECT_EQ(window->cursor().shape(), s.shape) << s.where;
    }
}

TEST_F(BrowserTest, TitleStripImagesAndTheIconShowOnlyTheirPictures)
{
    const QImage shot = dlg->grab().toImage();
    int buttons = 0;
    for (const CImageButton* b : dlg->findChildren<CImageButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        ++buttons;
        const QRect r = b->geometry();
        for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
            EXPECT_EQ(shot.pixel(corner) & 0xFFFFFF, 0x131313u)
                << b->objectName().toStdString() << ": a box of colour #" << std::hex << (shot.pixel(corner) & 0xFFFFFF)
                << " behind it";
    }
    EXPECT_EQ(buttons, 5) << "the logo and the four title buttons";
    const QImage icon = dlg->windowIcon().pixmap(64, 64).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the icon's key colour shows: #" << std::hex << icon.pixel(0, 0);

    // The window in both languages.
    const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    for (const char* language : {"en", "de"}) {
        TextTable::GetInstance().Load(language, KE_PROGRAM_DIR);
        dlg->RefreshTexts();
        EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/mainwindow_title_strip_%1.png").arg(language)));
    }
    TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
    dlg->RefreshTexts();
}

// Whether the main window's left border offers a resize (the cursor a move over it sets).
bool BordersResize(CefMainDlg* dlg)
{
    const QPointF at(1, dlg->height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, dlg->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dlg, &move);
    return dlg->cursor().shape() == Qt::SizeHorCursor;
}

TEST_F(BrowserTest, WindowStateAndBorderResizeAgreeOnEveryPath)
{
    CefMainDlg* w = dlg.get();
    struct Step {
        const char* path;
        std::function<void()> act;
        bool maximised;
    } const steps[] = {
        {"Maximize button", [w] { w->ToggleMaximize(); }, true},
        {"minimise, then the tray's Show", [w] { w->showMinimized(), w->RestoreFromTray(); }, true},
        {"to the tray, then a showup message", [w] { w->HideToTray(), w->OnShowUp(0); }, true},
        {"minimise, then a notice message", [w] { w->showMinimized(), w->OnShowUpNotification(424242); }, true},
        {"Maximize button again", [w] { w->ToggleMaximize(); }, false},
        {"minimise, then the tray's Show", [w] { w->showMinimized(), w->RestoreFromTray(); }, false},
        {"to the tray, then a showup message", [w] { w->HideToTray(), w->OnShowUp(0); }, false},
        {"maximised by the desktop", [w] { w->setWindowState(Qt::WindowMaximized); }, true},
        {"restored by the desktop", [w] { w->setWindowState(Qt::WindowNoState); }, false},
    };
    EXPECT_TRUE(BordersResize(w));
    for (const Step& s : steps) {
        s.act();
        ASSERT_TRUE(WaitUntil([&] { return w->isVisible() && !w->isMinimized(); })) << s.path;
        EXPECT_EQ(w->isMaximized(), s.maximised) << s.path;
        EXPECT_EQ(BordersResize(w), !s.maximised) << s.path;
    }
}

// The page holds the keyboard at start, past the loading page's forward to the site, and whatever
// held it when the window went (the player had tabbed to the menu bar's Back), when the window
// comes back: Space then reaches the page, not Back.
TEST_F(BrowserTest, ThePageHasTheKeyboardWhenTheWindowComesBack)
{
    CefMainDlg* w = dlg.get();
    QWebEngineView* browser = w->Browser();
    const auto pageHasFocus = [&] {
        QWidget* focus = QApplication::focusWidget();
        return w->isActiveWindow() && focus && (focus == browser || browser->isAncestorOf(focus));
    };
    w->activateWindow();
    // At start, after the loading page's forward to the site (the page's drawing surface changes).
    ASSERT_TRUE(WaitUntil(pageHasFocus)) << "at start, the keyboard is with "
                                         << (QApplication::focusWidget()
                                                 ? QApplication::focusWidget()->metaObject()->className()
                                                 : "nobody");
    struct Way {
        const char* what;
        std::function<void()> back;
    } const ways[] = {
        {"to the tray, then the tray's Show", [w] { w->HideToTray(), w->RestoreFromTray(); }},
        {"to the tray, then a showup message", [w] { w->HideToTray(), w->OnShowUp(0); }},
        {"minimised, then the tray's Show", [w] { w->showMinimized(), w->RestoreFromTray(); }},
    };
    for (const Way& way : ways) {
        CImageButton* back = w->MenuBar()->BackButton();
        back->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == back; })) << way.what;
        way.back();
        EXPECT_TRUE(WaitUntil(pageHasFocus))
            << way.what << ": the keyboard is with "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nobody");
    }
}

// The page's full screen maximises the window. It ends when the page leaves it, on Escape and when
// the player restores the window; the window then has the state it had before (maximised or not),
// except after a restore, which it keeps.
TEST_F(BrowserTest, PageFullScreenEndsByThePageByEscapeOrARestoreAndGivesTheWindowBack)
{
    ClientHandler* page = dlg->Page();
    RunJs(page, QStringLiteral("var b = document.createElement('button'); b.textContent = 'play';"
                               "b.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:40px';"
                               "b.onclick = function () { document.documentElement.requestFullscreen()"
                               ".then(function () { rec('full'); }, function (e) { rec('refused:' + e); }); };"
                               "document.body.appendChild(b); 1"));
    QWebEngineView* view = dlg->Browser();
    CefMainDlg* w = dlg.get();
    const auto inFullScreen = [&] {
        return RunJs(page, QStringLiteral("document.fullscreenElement !== null")).toBool();
    };
    struct Case {
        const char* name;
        bool maximisedBefore;
        std::function<void()> leave;
        bool maximisedAfter;
    };
    const auto escape = [&] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : view, Qt::Key_Escape);
    };
    const Case cases[] = {
        {"the page leaves", false, [&] { RunJs(page, QStringLiteral("document.exitFullscreen(); 1")); }, false},
        {"the page leaves, maximised before", true,
         [&] { RunJs(page, QStringLiteral("document.exitFullscreen(); 1")); }, true},
        {"Escape", false, escape, false},
        {"Escape, maximised before", true, escape, true},
        {"the Maximize button restores", false, [w] { w->ToggleMaximize(); }, false},
        {"the desktop restores, maximised before", true, [w] { w->setWindowState(Qt::WindowNoState); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (w->isMaximized() != c.maximisedBefore)
            w->ToggleMaximize();
        ASSERT_TRUE(WaitUntil([&] { return w->isMaximized() == c.maximisedBefore; }));
        RunJs(page, QStringLiteral("kesuLog.length = 0"));
        // A click of the player: the page may ask for full screen only on a gesture of the player.
        QTest::mouseClick(view->focusProxy() ? view->focusProxy() : view, Qt::LeftButton, {}, QPoint(20, 20));
        ASSERT_TRUE(WaitUntil([&] {
            const QStringList log = PageLog(page);
            return log.contains(QStringLiteral("full")) || !log.filter(QStringLiteral("refused")).isEmpty();
        }));
        ASSERT_TRUE(PageLog(page).contains(QStringLiteral("full"))) << PageLog(page).join(' ').toStdString();
        ASSERT_TRUE(WaitUntil([&] { return w->IsPageFullScreen() && w->isMaximized(); }));
        EXPECT_FALSE(BordersResize(w));
        if (&c == &cases[0]) {
            WaitUntil([] { return false; }, 300);  // let the compositor paint the page's new size
            const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
            QDir().mkpath(folder);
            EXPECT_TRUE(w->grab().save(folder + QStringLiteral("/mainwindow_page_fullscreen.png")));
        }

        c.leave();
        EXPECT_TRUE(WaitUntil([&] { return !w->IsPageFullScreen() && !inFullScreen(); }));
        EXPECT_TRUE(WaitUntil([&] { return w->isMaximized() == c.maximisedAfter; }));
        EXPECT_EQ(BordersResize(w), !c.maximisedAfter);
    }
    // Out of full screen, Escape is the page's and the window's: nothing happens to the window.
    const bool maximised = w->isMaximized();
    escape();
    QCoreApplication::processEvents();
    EXPECT_EQ(w->isMaximized(), maximised);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(BrowserTest, ScriptsFromAWorkerThreadArriveInOrder)
{
    QWebEnginePage* page = dlg->Page();
    constexpr int kCount = 200;
    std::thread worker([] {
        for (int i = 0; i < kCount; ++i)
            EngineSeam::ExecuteJavaScript("order(" + std::to_string(i) + ")");
    });
    worker.join();
    ASSERT_TRUE(WaitForLog(page, QStringLiteral("order:%1").arg(kCount - 1)));
    const QStringList orders = PageLog(page).filter(QStringLiteral("order:"));
    ASSERT_EQ(orders.size(), kCount);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(orders[i], QStringLiteral("order:%1").arg(i));
}

TEST_F(BrowserTest, LongTokenWithQuotesArrivesWhole)
{
    std::string token;
    for (int i = 0; i < 1000; ++i)
        token += "a'\"\\";
    ASSERT_EQ(token.size(), 4000u);
    LauncherContext& ctx = LauncherContext::GetInstance();
    ctx.SetUserId("user-1");
    ctx.SetWebToken(token);
    QWebEnginePage* page = dlg->Page();
    dlg->UpdateLoginState("KESU");  // what the sign-in dialog does: the menu bar shows the user
    ASSERT_TRUE(WaitForLog(page, QStringLiteral("login:KESU")));
    RunJs(page, QStringLiteral("window.lastToken = ''; app.kesuRequestLogin(); 1"));
    ASSERT_TRUE(WaitForLog(page, QStringLiteral("login:kesu")));
    const QString expected = QString::fromUtf8(
        QJsonDocument::fromVariant(QVariantList{QString::fromStdString(token)}).toJson(QJsonDocument::Compact));
    EXPECT_EQ(RunJs(page, QStringLiteral("JSON.stringify([window.lastToken])")).toString(), expected);
}

// A web API whose maintenance check answers: playable, no maintenance.
struct PlayableWebApi final : FailingWebApi {
    bool ApiCheckMaintenance(std::int32_t, bool& play, bool& requestFailed) override
    {
        play = true;
        requestFailed = false;
        return false;
    }
};

TEST_F(BrowserTest, ExitKeysAndMessagesOfOtherPrograms)
{
    ClientHandler* page = dlg->Page();
    // Escape and Enter never close the launcher.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());

    // Without an options file Exit asks (the quit dialog); closing the dialog changes nothing.
    bool asked = false;
    QTimer::singleShot(0, [&] {
        WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, kWaitMs);
        asked = QApplication::activeModalWidget() != nullptr;
        if (asked)
            QApplication::activeModalWidget()->close();
    });
    dlg->OnBnClickedExit();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(std::filesystem::exists("UserOption/kesu_Option.dat"));

    // With the file and close action 0, Exit hides: to the tray, or minimised without one.
    LauncherContext& ctx = LauncherContext::GetInstance();
    ctx.SetCloseAction(0);
    ASSERT_TRUE(ctx.SaveUserOptions());
    EXPECT_TRUE(dlg->HasTray());
    dlg->OnBnClickedExit();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        EXPECT_FALSE(dlg->isVisible());
    else
        EXPECT_TRUE(dlg->isMinimized());

    // "showup" from the bootstrapper (game 0) brings it back.
    ASSERT_TRUE(platform::Broadcast("showup_kelauncher", 0).ok);
    ASSERT_TRUE(WaitUntil([&] { return dlg->isVisible() && !dlg->isMinimized(); }, kWaitMs));

    // Notices: an address loads and the folder goes; a target game that is not installed, or an
    // address that is not http(s), loads nothing; a folder without the file just goes.
    programDir.Write("Notice/7/Notice.json", "{\"URL\":\"" + site.Url("/second.html") + "\"}");
    programDir.Write("Notice/8/Notice.json", "{\"URL\":\"" + site.Url("/second.html") + "\",\"TargetGame\":\"NOPE\"}");
    programDir.Write("Notice/9/Notice.json", "{\"URL\":\"javascript:alert(1)\"}");
    programDir.Write("Notice/10/other.txt", "x");
    // A FIFO where the file belongs is refused at once (no writer would ever come).
    programDir.Write("Notice/11/other.txt", "x");
    ASSERT_EQ(::mkfifo((programDir.path() / "Notice/11/Notice.json").c_str(), 0600), 0);
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    EXPECT_EQ(dlg->OnShowUpNotification(11), 0);
    EXPECT_EQ(dlg->OnShowUpNotification(8), 1);
    EXPECT_EQ(dlg->OnShowUpNotification(9), 0);
    EXPECT_EQ(dlg->OnShowUpNotification(10), 0);
    EXPECT_EQ(dlg->OnShowUpNotification(7), 0);
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_EQ(page->url().path(), QStringLiteral("/second.html"));
    EXPECT_EQ(loaded.count(), 1);
    for (const char* n : {"7", "8", "9", "10", "11"})
        EXPECT_FALSE(std::filesystem::exists(programDir.path() / "Notice" / n)) << n;

    // Close action 1: Exit closes the window (the application then ends).
    ctx.SetCloseAction(1);
    ASSERT_TRUE(ctx.SaveUserOptions());
    dlg->OnBnClickedExit();
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(BrowserTest, InstalledGamesAreListedAndAnsweredByState)
{
    LauncherContext& ctx = LauncherContext::GetInstance();
    ctx.BuildServiceCodeTable();
    GameInfoList::GetInstance().Load(std::string(KE_PROGRAM_DIR) + "/Info/gl_gameinfo.inf");
    const std::vector<GameInfo> games = GameInfoList::GetInstance().GetGames();
    ASSERT_GE(games.size(), 2u);
    const GameInfo& present = games[0];
    const GameInfo& gone = games[1];
    // One game whose executable exists, one whose executable is missing.
    const std::filesystem::path folderA = programDir.path() / "games/a";
    programDir.Write("games/a/game.bin", "x");
    ASSERT_TRUE(
        CreateGameRegistryKey(RegistryRoot::HKCU, present.GetRegistryKey(true), folderA.string(), "game.bin", 1));
    ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, gone.GetRegistryKey(true),
                                      (programDir.path() / "games/b").string(), "game.bin", 1));

    dlg->RefreshGameList();
    auto* list = qobject_cast<QListWidget*>(dlg->GameList()->Widget());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return list->count() == 1; }, kWaitMs));
    EXPECT_TRUE(list->item(0)->text().startsWith(QString::fromStdString(present.displayName)));
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::HKCU, gone.GetRegistryKey(true)));
    WaitUntil([] { return false; }, 200);  // the list paints
    const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    dlg->grab().save(folder + QStringLiteral("/mainwindow_games.png"));

    // A notice about the installed game loads its address; one about a game that is not installed
    // loads nothing. Target codes match the table in any letter case.
    programDir.Write("Notice/1/Notice.json",
                     "{\"URL\":\"" + site.Url("/second.html") + "\",\"TargetGame\":\"" + gone.serviceCode + "\"}");
    EXPECT_EQ(dlg->OnShowUpNotification(1), 1);
    std::string lowerCode = present.serviceCode;
    for (char& c : lowerCode)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    programDir.Write("Notice/2/Notice.json",
                     "{\"URL\":\"" + site.Url("/second.html") + "\",\"TargetGame\":\"" + lowerCode + "\"}");
    QSignalSpy loaded(dlg->Page(), &QWebEnginePage::loadFinished);
    EXPECT_EQ(dlg->OnShowUpNotification(2), 0);
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_EQ(dlg->Page()->url().path(), QStringLiteral("/second.html"));
    dlg->LoadUrl(QString::fromStdString(site.Url("/")));
    ASSERT_TRUE(loaded.wait(kWaitMs));

    // The page asks for the state of a game that is not installed.
    JSExecuteHandler::GetInstance().SetWebApi(std::make_shared<PlayableWebApi>());
    ClientHandler* page = dlg->Page();
    RunJs(page, QStringLiteral("app.kEsuGameStatus('%1'); 1").arg(QString::fromStdString(gone.serviceCode)));
    ASSERT_TRUE(WaitForLog(page, QStringLiteral("status:Install")));
    EXPECT_EQ(ctx.GetPageGameId(), gone.gameIndex);
}

// The window as the launcher builds it: the tiled game list beside the site, one page of tiles in
// every state a player meets (not installed, downloading, patching, running the installer, ready,
// one opened). The catalog repeats the staged games (their icons) under further indexes and a long name.
TEST_F(BrowserTest, MainWindowShowsAPageOfGameTilesInEveryState)
{
    QFile source(QStringLiteral(KE_SOURCE_DIR "/resources/data/gameinfo.json"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QJsonArray staged = QJsonDocument::fromJson(source.readAll()).array();
    ASSERT_GE(staged.size(), 3);
    const QStringList extraNames = {QStringLiteral("Harbor Lights: The Long Voyage Home Edition"),
                                    QStringLiteral("Ember Trail Classic"), QStringLiteral("Starfall Tactics II")};
    QJsonArray catalog;
    std::vector<std::int32_t> indexes;
    for (int i = 0; i < 6; ++i) {
        QJsonObject game = staged[i % staged.size()].toObject();
        game[QStringLiteral("gameIndex")] = 21 + i;
        if (i >= staged.size())
            game[QStringLiteral("displayName")] = extraNames[i - staged.size()];
        catalog.append(game);
        indexes.push_back(21 + i);
    }
    const std::filesystem::path json = programDir.path() / "catalog.json";
    std::ofstream(json) << QJsonDocument(catalog).toJson().toStdString();
    const std::string command = std::string(KE_TOOLS_DIR "/kesutool inf write gameinfo ") + json.string() + " " +
                                (programDir.path() / "gl_gameinfo.inf").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    GameInfoList::GetInstance().Load((programDir.path() / "gl_gameinfo.inf").string());
    Host().programFolder = KE_PROGRAM_DIR;  // the staged icons

    dlg.reset();
    auto model = std::make_shared<GameViewModel>(GameViewModel::Clock{}, [](std::int32_t g) {
        return std::int64_t{1700000000} - g;  // the catalog's order
    });
    auto* games = new GameViewDlg(nullptr, model);
    dlg = std::make_unique<CefMainDlg>();
    dlg->SetGameListPanel(games);
    dlg->Init();
    dlg->Page()->openExternal = [this](const QUrl& url) { opened.push_back(url); };
    dlg->show();
    ASSERT_TRUE(WaitUntil([&] { return dlg->IsSiteInitialised(); }, kWaitMs));
    ASSERT_TRUE(WaitForLog(dlg->Page(), QStringLiteral("frame:app=undefined,exec=undefined")));

    for (std::int32_t g : indexes)
        model->AddGame(g);
    model->SetNotInstalledMark(indexes[0], true);
    model->BeginGameProgress(indexes[1], 4u << 20, kTileInstalling);
    for (int i = 0; i < 1000; ++i)
        model->AddGameDownloadedBytes(indexes[1], "data.pak", 1536);
    model->BeginGameProgress(indexes[2], 100, kTilePatching);
    model->SetGamePatchProgress(indexes[2], 7, 10);
    model->BeginGameProgress(indexes[3], 100, kTileInstalling);
    model->SetGameInstalling(indexes[3]);
    ASSERT_TRUE(WaitUntil([&] { return games->Tile(indexes.back()) != nullptr; }, kWaitMs));
    games->SelectGame(indexes[4], true);
    ASSERT_TRUE(WaitUntil([&] { return games->Tile(indexes[4])->Data().expanded; }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return games->Tile(indexes[1])->Data().detailText == "36 %"; }, kWaitMs));

    // The whole page lies inside the window, below the menu bar, and every tile of it shows its name.
    EXPECT_EQ(games->PageCount(), 1);
    const QRect window = dlg->rect();
    for (std::int32_t g : indexes) {
        GameDlg* tile = games->Tile(g);
        ASSERT_TRUE(tile->isVisible()) << g;
        const QRect r(tile->mapTo(dlg.get(), QPoint(0, 0)), tile->size());
        EXPECT_TRUE(window.contains(r)) << g;
        EXPECT_GE(r.top(), 71) << g;
    }
    EXPECT_TRUE(games->Tile(indexes[4])->ExecuteButton()->isVisible());
    EXPECT_FALSE(games->Tile(indexes[1])->ExecuteButton()->isVisible());

    WaitUntil([] { return false; }, 300);  // the tiles and the page paint
    const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/mainwindow_tiles.png")));

    // The same window in German, as after the options' language change.
    TextTable::GetInstance().Load("de", KE_PROGRAM_DIR);
    dlg->RefreshTexts();
    EXPECT_EQ(games->Tile(indexes[4])->ExecuteButton()->CaptionText(), QStringLiteral("Installieren"));
    WaitUntil([] { return false; }, 300);  // the tiles and the bar paint
    EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/mainwindow_tiles_de.png")));
    TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
}

TEST_F(BrowserTest, StageModeShowsTheRedMarker)
{
    auto* marker = dlg->findChild<CXColorStatic*>(QStringLiteral("StageMarker"));
    ASSERT_NE(marker, nullptr);
    EXPECT_FALSE(marker->isVisible());
    EXPECT_TRUE(marker->WindowText().isEmpty());

    dlg.reset();
    programDir.Write("_stagemode.txt", "");
    dlg = std::make_unique<CefMainDlg>();
    dlg->Init();
    dlg->Page()->openExternal = [this](const QUrl& url) { opened.push_back(url); };
    dlg->show();
    ASSERT_TRUE(WaitUntil([&] { return dlg->IsSiteInitialised(); }));
    ASSERT_TRUE(WaitForLog(dlg->Page(), QStringLiteral("frame:app=undefined,exec=undefined")));
    marker = dlg->findChild<CXColorStatic*>(QStringLiteral("StageMarker"));
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->isVisible());
    EXPECT_EQ(marker->WindowText(), QStringLiteral("STAGE"));
    EXPECT_EQ(marker->TextColor(), 0x0000FFu);  // red
    WaitUntil([] { return false; }, 300);
    const QString folder = QStringLiteral(KE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/mainwindow_stage.png")));
}

// The page's start and status calls against the loopback web API and CDN: the service's answers
// are awaited on a worker, so the window keeps working while the service holds one, and each
// answer leads where it led when the checks ran on the UI thread.
class BridgeChecksTest : public BrowserTest {
protected:
    static constexpr std::int32_t kGame = 3;
    static constexpr const char* kCode = "KSG03";
    static constexpr const char* kKey = "Soft\\BridgeG3";

    void SetUp() override
    {
        BrowserTest::SetUp();
        if (HasFatalFailure())
            return;
        LauncherContext& ctx = LauncherContext::GetInstance();
        ctx.SetNetwork(std::make_shared<LauncherContextNetwork>());
        ctx.SetClientIp("203.0.113.7");
        NetworkWeb::RequestTimeouts t;
        t.connectMs = 3000;
        t.lowSpeedSeconds = 5;
        t.totalMs = 40000;  // longer than a held reply
        t.dnsMs = 1500;
        NetworkWeb::SetRequestTimeouts(t);
        site.Json("GET", "/kelauncher/serverinfo2.json", 200,
                  "{\"live\":{\"api\":\"" + site.BaseUrl() + "\"},\"stage\":{\"api\":\"" + site.BaseUrl() + "\"}}");
        ctx.LoadServerInfo();
        ASSERT_EQ(ctx.GetServerUrl(kServerApi), site.BaseUrl());

        GameInfo g;
        g.gameIndex = kGame;
        g.displayName = "Game 3";
        g.serviceCode = kCode;
        g.patchVersionPath = "patch/PatchVersion.txt";
        for (GameModeInfo* mode : {&g.live, &g.stage}) {
            mode->registryKey = kKey;
            mode->patchUrl = site.Url("/cdn/");
        }
        const auto file = programDir.path() / "bridge_gameinfo.inf";
        std::ofstream(file, std::ios::binary) << GameInfoList::Serialize({g}, ScrambleKey());
        GameInfoList::GetInstance().Load(file.string());
        ctx.BuildServiceCodeTable();

        JSExecuteHandler::GetInstance().SetWebApi(std::make_shared<NetworkWebApi>());
        EngineSeam::SetMessageBox(std::make_shared<RecordingBox>(boxes));
        dlg->SetDialogs(dialogs);
        // The engine entries a start is handed to name themselves and fail at their first web call.
        GameManager::GetInstance().webApi = std::make_shared<EntryWebApi>("patch", boxes);
        GameExecutor::GetInstance().webApi = std::make_shared<EntryWebApi>("start", boxes);
    }
    void TearDown() override
    {
        Release();
        NetworkWeb::ResumeRequests();
        GameManager::GetInstance().webApi = std::make_shared<NetworkWebApi>();
        GameExecutor::GetInstance().webApi = std::make_shared<NetworkWebApi>();
        EngineSeam::SetMessageBox(nullptr);
        LauncherContext::GetInstance().SetNetwork(nullptr);
        platform::Registry().DeleteKey(RegistryRoot::HKCU, kKey);
        BrowserTest::TearDown();
    }

    struct EntryWebApi final : FailingWebApi {
        EntryWebApi(std::string n, std::shared_ptr<EventLog> r) : name(std::move(n)), record(std::move(r)) {}
        bool ApiCheckMaintenance(std::int32_t g, bool& play, bool& requestFailed) override
        {
            record->Add(name);
            return FailingWebApi::ApiCheckMaintenance(g, play, requestFailed);
        }
        std::string name;
        std::shared_ptr<EventLog> record;
    };
    struct SignInDialogs final : IShellDialogs {
        explicit SignInDialogs(std::shared_ptr<EventLog> r) : record(std::move(r)) {}
        int RunLoginDialog() override
        {
            record->Add("sign-in");
            return kIdCancel;
        }
        int RunGameOptionDialog(std::int32_t) override { return kIdCancel; }
        bool RunOptionDialog() override { return false; }
        std::shared_ptr<EventLog> record;
    };

    void Install(int version)
    {
        programDir.Write("games/g3/game.bin", "game");
        ASSERT_TRUE(CreateGameRegistryKey(RegistryRoot::HKCU, kKey, (programDir.path() / "games/g3").string(),
                                          "game.bin", version));
    }
    void NewestVersion(const std::string& v)
    {
        site.Text("GET", "/cdn/patch/PatchVersion.txt", 200, v + "\n", "text/plain");
    }
    void HoldMaintenanceCheck(const std::string& reply, std::shared_ptr<ReplyGate> gate)
    {
        ::HoldMaintenanceCheck(site, reply, std::move(gate));
    }
    void HoldMaintenanceCheck(const std::string& reply) { HoldMaintenanceCheck(reply, held); }
    void Release() { held->Open(); }
    std::size_t MaintenanceRequests() const { return site.Requests(kMaintenancePath).size(); }
    // Calls `script` in the page and waits until the bridge has taken `calls` more page calls.
    void PageCalls(const QString& script, int calls)
    {
        QSignalSpy bridged(dlg->Page(), &ClientHandler::bridgeCalled);
        RunJs(dlg->Page(), script + QStringLiteral("; 1"));
        EXPECT_TRUE(WaitUntil([&] { return bridged.count() >= calls; })) << script.toStdString();
    }
    QStringList Answers() { return PageLog(dlg->Page()).filter(QStringLiteral("status:")); }

    // What the launcher did: boxes ("box:<message>") and the engine entries reached, in order.
    std::shared_ptr<EventLog> boxes = std::make_shared<EventLog>();
    std::shared_ptr<SignInDialogs> dialogs = std::make_shared<SignInDialogs>(boxes);
    std::shared_ptr<ReplyGate> held = std::make_shared<ReplyGate>();
};

TEST_F(BridgeChecksTest, EveryServiceAnswerLeadsWhereItLed)
{
    const std::string network = "box:" + TextTable::GetInstance().GetText("TXT_NETWORK_ERROR");
    const std::string access = "box:" + TextTable::GetInstance().GetText("TXT_GAME_ACCESS_ERROR");
    struct Case {
        const char* name;
        int status;
        const char* reply;
        int installed;  // version; 0: not installed
        const char* newest;
        bool signedIn;
        const char* statusAnswer;  // nullptr: no answer
        std::vector<std::string> statusEvents;
        std::vector<std::string> executeEvents;
    };
    const Case cases[] = {
        {"service fails", 500, "down", 2, "2", true, nullptr, {network}, {network}},
        {"play refused", 200, kNotPlayable, 2, "2", true, "Execute", {}, {access}},
        {"not installed", 200, kPlayable, 0, "2", true, "Install", {}, {access}},
        {"maintenance", 200, kUnderMaintenance, 2, "2", true, "Execute", {}, {"start", network}},
        {"patch due", 200, kPlayable, 1, "2", true, "Patch", {}, {"patch", network}},
        {"ready, signed out", 200, kPlayable, 2, "2", false, "Execute", {}, {"sign-in"}},
        {"ready, signed in", 200, kPlayable, 2, "2", true, "Execute", {}, {"start", network}},
    };
    JSExecuteHandler& bridge = JSExecuteHandler::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Registry().DeleteKey(RegistryRoot::HKCU, kKey);
        if (c.installed > 0)
            Install(c.installed);
        NewestVersion(c.newest);
        site.Json("POST", kMaintenancePath, c.status, c.reply);
        LauncherContext::GetInstance().SetUserId(c.signedIn ? "player" : "");
        RunJs(dlg->Page(), QStringLiteral("kesuLog.length = 0"));

        PageCalls(QStringLiteral("app.kEsuGameStatus('%1')").arg(kCode), 1);
        ASSERT_TRUE(WaitUntil([&] { return bridge.PendingChecks() == 0; }));
        if (c.statusAnswer) {
            EXPECT_TRUE(WaitForLog(dlg->Page(), QStringLiteral("status:") + c.statusAnswer));
        }
        EXPECT_EQ(boxes->Take(), c.statusEvents);

        PageCalls(QStringLiteral("app.kEsuGameExecute('%1')").arg(kCode), 1);
        ASSERT_TRUE(WaitUntil([&] { return bridge.PendingChecks() == 0; }));
        EXPECT_EQ(boxes->Take(), c.executeEvents);
        EXPECT_EQ(Answers().size(), c.statusAnswer ? 1 : 0);
    }
}

// The menu bar's start (after a sign-in) with the service holding the start's maintenance check:
// the window keeps running, a second start is ignored, and the application's quit lets the start
// go at once with no game started.
TEST_F(BridgeChecksTest, HeldMenuBarStartKeepsTheWindowRunningAndEndsOnAQuit)
{
    Install(2);
    NewestVersion("2");
    HoldMaintenanceCheck(kPlayable);
    LauncherContext::GetInstance().SetUserId("player");
    GameExecutor& executor = GameExecutor::GetInstance();
    executor.webApi = std::make_shared<NetworkWebApi>();
    auto started = std::make_shared<std::atomic<int>>(0);
    executor.startProcess = [started](const platform::ProcessStart&) {
        ++*started;
        return platform::Result::Ok();
    };
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    dlg->StartGame(kGame, {kCode});
    ASSERT_TRUE(WaitUntil([&] { return MaintenanceRequests() == 1; }));
    const int before = ticks;
    EXPECT_TRUE(WaitUntil([&] { return ticks >= before + 3; }));
    EXPECT_TRUE(dlg->StartPending());
    dlg->StartGame(kGame, {kCode});
    QCoreApplication::processEvents();
    EXPECT_EQ(MaintenanceRequests(), 1u) << "a second start was not ignored";

    DialogWorkers::AbandonAll(std::chrono::milliseconds(0));
    EXPECT_FALSE(dlg->StartPending());
    EXPECT_TRUE(DialogWorkers::AbandonAll(std::chrono::seconds(20))) << "the held transfer was not aborted";
    EXPECT_EQ(*started, 0);
    executor.startProcess = platform::StartProcess;
}

// The player's game-start action once a game has started: 0 puts the window in the tray (or
// minimises it without one), 2 leaves it, 1 closes it.
TEST_F(BridgeChecksTest, GameStartActionHidesKeepsOrClosesTheWindow)
{
    struct StartableWebApi final : FailingWebApi {
        bool ApiCheckMaintenance(std::int32_t, bool& play, bool& requestFailed) override
        {
            play = true;
            requestFailed = false;
            return false;
        }
        std::string ApiMakeGameLaunchArgs(std::int32_t& resultCode, bool& requestFailed, const std::string&,
                                          const std::string&, const std::string&, std::int32_t,
                                          const std::string&) override
        {
            resultCode = 1;
            requestFailed = false;
            return "-run";
        }
    };
    Install(2);
    NewestVersion("2");
    GameExecutor& executor = GameExecutor::GetInstance();
    executor.webApi = std::make_shared<StartableWebApi>();
    std::vector<std::string> started;
    executor.startProcess = [&](const platform::ProcessStart& s) {
        started.push_back(s.program.string());
        return platform::Result::Ok();
    };
    CefMainDlg* w = dlg.get();
    const auto hidden = [w] { return QSystemTrayIcon::isSystemTrayAvailable() ? !w->isVisible() : w->isMinimized(); };
    struct Case {
        int action;
        std::function<bool()> after;
    };
    const Case cases[] = {
        {0, hidden},
        {2, [w] { return w->isVisible() && !w->isMinimized(); }},
        {1, [w] { return !w->isVisible(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        w->RestoreFromTray();
        ASSERT_TRUE(WaitUntil([&] { return w->isVisible() && !w->isMinimized(); }));
        LauncherContext::GetInstance().SetGameStartAction(c.action);
        started.clear();
        executor.StartGame(kGame, {kCode});
        ASSERT_EQ(started.size(), 1u) << boxes->Take().size() << " boxes";
        EXPECT_TRUE(WaitUntil([&] { return c.after(); }));
        if (c.action == 2) {
            QCoreApplication::processEvents();
            EXPECT_FALSE(hidden());
        }
    }
    executor.startProcess = platform::StartProcess;
    LauncherContext::GetInstance().SetGameStartAction(0);
}

// The service holds the status check: the UI thread keeps running its timers, further calls wait
// without a request of their own, and every call is answered once, in call order.
TEST_F(BridgeChecksTest, HeldCheckKeepsTheWindowWorkingAndAnswersEachCallOnce)
{
    Install(2);
    NewestVersion("2");
    HoldMaintenanceCheck(kPlayable);
    LauncherContext::GetInstance().SetUserId("");
    JSExecuteHandler& bridge = JSExecuteHandler::GetInstance();

    PageCalls(QStringLiteral("app.kEsuGameStatus('%1')").arg(kCode), 1);
    ASSERT_TRUE(WaitUntil([&] { return MaintenanceRequests() == 1; }));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 3; }));

    // The page asks again, asks for a game it does not know, and presses Play twice.
    PageCalls(QStringLiteral("app.kEsuGameStatus('%1'); app.kEsuGameStatus('%1'); app.kEsuGameStatus('NOPE');"
                             "app.kEsuGameExecute('%1'); app.kEsuGameExecute('%1')")
                  .arg(kCode),
              5);
    EXPECT_EQ(bridge.PendingChecks(), 3u);  // the joined status calls, "not supported", one start
    EXPECT_EQ(MaintenanceRequests(), 1u);
    EXPECT_TRUE(Answers().isEmpty());
    EXPECT_TRUE(boxes->Take().empty());

    Release();
    ASSERT_TRUE(WaitUntil([&] { return bridge.PendingChecks() == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return Answers().size() == 4; }));
    EXPECT_EQ(Answers(), (QStringList{QStringLiteral("status:Execute"), QStringLiteral("status:Execute"),
                                      QStringLiteral("status:Execute"), QStringLiteral("status:not supported")}));
    EXPECT_EQ(boxes->Take(), std::vector<std::string>{"sign-in"});
    EXPECT_EQ(MaintenanceRequests(), 2u);  // the status check and the one start's check
}

// A window that goes, and the application's exit, while the service holds a check: the late
// answers decide nothing, and the handler's exit joins its worker.
TEST_F(BridgeChecksTest, CheckHeldWhenTheWindowGoesOrTheHandlerStopsDecidesNothing)
{
    Install(2);
    NewestVersion("2");
    HoldMaintenanceCheck(kPlayable);
    struct NoWindow final : IBridgeWindow {
        bool IsLoggedIn() override { return false; }
        void Logout() override {}
        void ShowLoginDialog() override {}
        int ShowLoginDialogForGame(std::int32_t) override { return 0; }
        void RefreshTexts() override {}
        void SiteInitFinish() override {}
    } window;
    {
        JSExecuteHandler handler;
        handler.SetWebApi(std::make_shared<NetworkWebApi>());
        handler.SetWindow(&window);
        handler.Execute("kEsuGameStatus", {kCode});
        ASSERT_TRUE(WaitUntil([&] { return MaintenanceRequests() == 1; }));
        handler.SetWindow(nullptr);
        EXPECT_EQ(handler.PendingChecks(), 0u);
        // A call after the window went waits for the worker, then gets its own check and answer.
        handler.Execute("kEsuGameStatus", {kCode});
        Release();
        ASSERT_TRUE(WaitUntil([&] { return Answers().size() == 1 && handler.PendingChecks() == 0; }));
        EXPECT_EQ(MaintenanceRequests(), 2u);
    }
    {
        // Held past the exit: the exit's abort ends the request, so the join returns.
        auto late = std::make_shared<ReplyGate>();
        HoldMaintenanceCheck(kPlayable, late);
        JSExecuteHandler handler;
        handler.SetWebApi(std::make_shared<NetworkWebApi>());
        handler.Execute("kEsuGameExecute", {kCode});
        ASSERT_TRUE(WaitUntil([&] { return MaintenanceRequests() == 3; }));
        NetworkWeb::AbortRequests();
        handler.StopChecks();
        late->Open();
        handler.Execute("kEsuGameStatus", {kCode});
        EXPECT_EQ(handler.PendingChecks(), 0u);
    }
    NetworkWeb::ResumeRequests();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Answers().size(), 1);  // a round trip to the page: scripts sent earlier ran before
    EXPECT_TRUE(boxes->Take().empty());
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when listing the tests
    ClientApp::ApplyChromiumSwitches(false);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ImageLoader::SetSkinFolder(QStringLiteral(KE_PROGRAM_DIR "/skin"));
    UseBundledFont(QStringLiteral(KE_PROGRAM_DIR "/fonts"));
    TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
