#pragma once
// ClientApp: the browser settings of the launcher - the fixed user agent and an off-the-record
// profile (nothing of the site is kept on disk between runs) that refuses every download - and
// the Chromium switches that must be in place before the application object exists.
//
// Thread contract: UI thread; ApplyChromiumSwitches before QApplication is constructed.
#include <QString>

#include <string>

class ClientHandler;
class QObject;
class QWebEngineProfile;

namespace ClientApp {

// The user agent of every request of the embedded browser ("KHTML,like" without a space).
inline constexpr char kUserAgent[] = "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML,like Gecko) "
                                     "Chrome/103.0.5060.134 Safari/537.36 Chrome::kesu-launcher";
inline constexpr int kRemoteDebuggingPort = 2000;
// The local loading page, relative to the program folder.
inline constexpr char kLoadingPage[] = "Internal/kesu_loading.htm";

// Sets the environment Qt WebEngine reads at start-up: the engine's language `languageCode` (the
// launcher's, e.g. "de": its own pages and the page's navigator.language; none when empty or not a
// language code, and a language switch already in QTWEBENGINE_CHROMIUM_FLAGS stands), remote
// debugging on 127.0.0.1:2000 when `remoteDebugging` (the "Cef_Debug.txt" marker), and Chromium's
// no-sandbox switch when the process runs as root (Chromium refuses to start sandboxed as root).
// The last two are logged with a warning; the browser's set-up ends with the log line
// "CefInitialize...."
void ApplyChromiumSwitches(bool remoteDebugging, const std::string& languageCode = {});

// A new off-the-record profile with the user agent, no HTTP cache on disk, and every download
// cancelled as it is requested.
QWebEngineProfile* CreateProfile(QObject* parent);

// The local loading page (kLoadingPage) of the program folder (the current directory), as an
// absolute path.
QString LoadingPagePath();

// A page of the launcher on `profile`, with the deployment's navigation policy (the program
// folder's loading page let in). Its first allowed main-frame navigation past the loading page is
// the start-up timeline's "site requested" step.
ClientHandler* CreatePage(QWebEngineProfile* profile);

// The address the site is first loaded from: the deployment's site (the stage site without the
// live mode) with the machine's "uuid". Both come from local files, so it is known at start.
QString SiteStartAddress();

// The launcher's page, made before the window so that the browser's processes, a renderer on the
// page's empty document included, start while the configuration loads. It loads nothing: the
// site is first asked for when the window loads it in this page (CefMainDlg::SetEnginePage). The
// caller owns the page.
ClientHandler* CreateEnginePage(QWebEngineProfile* profile);

}  // namespace ClientApp
