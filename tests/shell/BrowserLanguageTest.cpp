// The browser engine started in a German launcher session (language 2 in the launcher's settings,
// read from the program folder as KeLauncher reads it before the engine starts): the page's
// navigator.language is German, and so are the engine's own pages, such as the one for a site
// that cannot be reached. One process per language: the engine takes its language only at start.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "LoopbackService.h"
#include "core/LauncherConst.h"
#include "engine/LauncherData.h"
#include "platform/RegistryStore.h"
#include "shell/ClientApp.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The program folder of the session and the language code KeLauncher's start-up read from it.
struct Session {
    std::unique_ptr<TempDir> folder;
    std::string language;
};

Session& TheSession()
{
    static Session session;
    return session;
}

// A loopback port nobody listens on: bound for a moment by the system's choice, then let go.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

class BrowserLanguageTest : public ::testing::Test {
protected:
    // Loads `url` and waits (bounded) for the load's end, an error included.
    ::testing::AssertionResult Load(const QString& url)
    {
        bool ended = false;
        const auto connection = QObject::connect(&page_, &QWebEnginePage::loadFinished, [&](bool) { ended = true; });
        page_.load(QUrl(url));
        auto result = WaitUntilQt([&] { return ended; }, "the load of " + url.toStdString());
        QObject::disconnect(connection);
        return result;
    }
    // `script`'s value in the page (bounded wait).
    QVariant Js(const QString& script)
    {
        bool done = false;
        QVariant value;
        page_.runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& v) {
            value = v;
            done = true;
        });
        if (!WaitUntilQt([&] { return done; }, "the page's answer to " + script.toStdString()))
            ADD_FAILURE();
        return value;
    }

    std::unique_ptr<QWebEngineProfile> profile_{ClientApp::CreateProfile(nullptr)};
    QWebEnginePage page_{profile_.get()};
};

TEST_F(BrowserLanguageTest, PagesSeeTheLaunchersLanguage)
{
    EXPECT_EQ(TheSession().language, "de");
    LoopbackService site;
    ASSERT_TRUE(site.Ok());
    site.Text("GET", "/", 200, "<html><body>site</body></html>", "text/html");
    ASSERT_TRUE(Load(QString::fromStdString(site.Url("/"))));
    EXPECT_EQ(Js(QStringLiteral("navigator.language")).toString().toStdString(), "de");
}

TEST_F(BrowserLanguageTest, TheEnginesOwnPagesSpeakTheLaunchersLanguage)
{
    const int port = ClosedPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(Load(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    // The text of the error page once it has some (asked again while empty; the answers may come
    // after the test, so they fill a copy they keep).
    const auto shown = std::make_shared<QString>();
    const auto asking = std::make_shared<bool>(false);
    ASSERT_TRUE(WaitUntilQt(
        [&] {
            if (!*asking) {
                *asking = true;
                page_.toPlainText([shown, asking](const QString& t) {
                    *shown = t;
                    *asking = false;
                });
            }
            return !shown->isEmpty();
        },
        "the error page's text"));
    const QString text = *shown;
    EXPECT_TRUE(text.contains(QStringLiteral("nicht erreichbar"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("reached"))) << text.toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // A German session: the language list of the staged program folder, the launcher's language
    // id 2 in its registry key, no options file.
    Session& session = TheSession();
    session.folder = std::make_unique<TempDir>();
    const fs::path folder = session.folder->path();
    fs::create_directories(folder / "Info");
    fs::copy_file(fs::path(KE_PROGRAM_DIR) / "Info" / "Langinfo.inf", folder / "Info" / "Langinfo.inf");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const platform::RegistryStore registry(folder / "config" / "kesu" / "registry");
    const std::string key(LauncherConst::RegistryKey);
    if (!registry.CreateKey(platform::RegistryRoot::HKCU, key) ||
        !registry.WriteDword(platform::RegistryRoot::HKCU, key, "Language", 2))
        return 1;
    const fs::path oldDir = fs::current_path();
    fs::current_path(folder);
    session.language = LoadLauncherLanguage();
    fs::current_path(oldDir);

    ClientApp::ApplyChromiumSwitches(false, session.language);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    session.folder.reset();
    return result;
}
