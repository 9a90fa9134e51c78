// The bridge's dispatch table and handlers against recording fakes, and the kEsuGameStatus matrix.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/LauncherContext.h"
#include "engine/EngineSeam.h"
#include "shell/JSExecuteHandler.h"
#include "support/FailingWebApi.h"
#include "support/SeamFakes.h"

namespace {

using Events = std::vector<std::string>;

// Drives the page bridge with fakes that write into one shared EventLog, so a test can compare the
// calls a page message causes, and their order, with a list of strings. The fixture installs the
// page, box and opener fakes in process-wide places before each test and takes them out
// afterwards, while the window and the web API go to the handler itself. The fixture's tests check
// the name lookup and send messages through OnPageMessage; the game status matrix needs no fixture
// and calls DecideGameStatus directly.
struct RecordingOpener final : UrlOpener {
    explicit RecordingOpener(std::shared_ptr<EventLog> e) : events(std::move(e)) {}
    bool Open(const std::string& url) override
    {
        events->Add("open:" + url);
        return true;
    }
    std::shared_ptr<EventLog> events;
};

struct RecordingWindow final : IBridgeWindow {
    explicit RecordingWindow(std::shared_ptr<EventLog> e) : events(std::move(e)) {}
    // Not logged, so a mere query of the login state does not disturb the expected events.
    bool IsLoggedIn() override { return loggedIn; }
    void Logout() override { events->Add("window:Logout"); }
    void ShowLoginDialog() override { events->Add("window:ShowLoginDialog"); }
    int ShowLoginDialogForGame(std::int32_t g) override
    {
        events->Add("window:ShowLoginDialogForGame " + std::to_string(g));
        return 0;
    }
    void RefreshTexts() override { events->Add("window:RefreshTexts"); }
    void SiteInitFinish() override { events->Add("window:SiteInitFinish"); }
    // Picks the branch of kesuRequestLogin: false ends in ShowLoginDialog, true in a kesuLogin
    // script that carries the web token. A test sets it before it sends the message.
    bool loggedIn = false;
    std::shared_ptr<EventLog> events;
};

class JSExecuteHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineSeam::SetPageScript(std::make_shared<RecordingPage>(events));
        EngineSeam::SetMessageBox(std::make_shared<RecordingBox>(events));
        LauncherContext::GetInstance().SetUrlOpener(std::make_shared<RecordingOpener>(events));
        handler.SetWindow(&window);
        handler.SetWebApi(std::make_shared<FailingWebApi>());
    }
    void TearDown() override
    {
        // These places outlive the fixture; a fake left here would keep logging into the finished
        // test's log.
        EngineSeam::SetPageScript(nullptr);
        EngineSeam::SetMessageBox(nullptr);
        LauncherContext::GetInstance().SetUrlOpener(nullptr);
        LauncherContext::GetInstance().Logout();
    }

    // Page, box, opener and window calls in one order.
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    // Members are initialised in declaration order, so the log must stay declared before the
    // window. The handler comes last and is destroyed first, before the window whose address it
    // was given.
    RecordingWindow window{events};
    JSExecuteHandler handler;
};

TEST_F(JSExecuteHandlerTest, NamesMapToTheirSlots)
{
    // The position in this list is the expected slot: kEsuGameInstall must give 0 and
    // kEsuGameUnInstall 9. The loop reads one name per slot, so the list must not be shorter than
    // kHandlerCount.
    const char* names[] = {"kEsuGameInstall",    "kEsuGamePatch",      "kEsuGameExecute",  "kEsuGameStatus",
                           "kEsuOpenWebBrowser", "kesuSiteLangChange", "kesuRequestLogin", "kesuRequestLogout",
                           "kesuSitInitFinish",  "kEsuGameUnInstall"};
    for (int i = 0; i < JSExecuteHandler::kHandlerCount; ++i)
        EXPECT_EQ(JSExecuteHandler::FindFunctionIndex(names[i]), i) << names[i];
    // The lookup is exact: a different letter case or a trailing space is enough for kNotFound.
    for (const char* unknown : {"", "kesuGameStatus", "KEsuGameStatus", "kEsuGameStatus ", "execNative", "toString"})
        EXPECT_EQ(JSExecuteHandler::FindFunctionIndex(unknown), JSExecuteHandler::kNotFound) << unknown;
}

TEST_F(JSExecuteHandlerTest, PageMessagesReachTheirHandlerOrNothing)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        // The complete log after the message. An empty list demands that nothing was logged, as
        // for a file: or javascript: address.
        Events expected;
    } cases[] = {
        {"kEsuOpenWebBrowser", {"https://example.test/a?b=c"}, {"open:https://example.test/a?b=c"}},
        {"kEsuOpenWebBrowser", {"file:///etc/passwd"}, {}},
        {"kEsuOpenWebBrowser", {"javascript:alert(1)"}, {}},
        {"kEsuOpenWebBrowser", {}, {}},
        {"kesuSitInitFinish", {}, {"window:SiteInitFinish"}},
        {"kesuRequestLogout", {}, {"window:Logout"}},
        {"kesuRequestLogin", {}, {"window:ShowLoginDialog"}},
        {"kEsuGameStatus", {"NOT-A-CODE"}, {"script:responsekEsuGameStatus('not supported')"}},
        {"kEsuGameStatus", {}, {}},
        // An empty (or non-string, which the page sends as empty) argument stops the message.
        {"kEsuGameStatus", {""}, {}},
        {"kEsuOpenWebBrowser", {"https://example.test/", ""}, {}},
        {"kesuSiteLangChange", {"x", "en"}, {}},  // no language pushed to the page yet
        {"kesuSitinitFinish", {}, {}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so the previous case's events are dropped first.
        events->Take();
        handler.OnPageMessage(c.name, c.args);
        EXPECT_EQ(events->Events(), c.expected) << c.name << " with " << c.args.size() << " argument(s)";
    }
}

TEST_F(JSExecuteHandlerTest, SignedInLoginRequestHandsTheWholeTokenEscaped)
{
    window.loggedIn = true;
    // The length shows that a long token is not cut, and the tail holds the characters that matter
    // in a quoted script string. The quote, the backslash and the double quote each gain a
    // backslash, and the < becomes \x3C, so the token cannot end the string or a script element.
    const std::string token = std::string(4000, 'a') + "'\\\"</script>";
    LauncherContext::GetInstance().SetWebToken(token);
    handler.OnPageMessage("kesuRequestLogin", {});
    // Stops the test here, because front() on an empty list is undefined.
    ASSERT_FALSE(events->Events().empty());
    EXPECT_EQ(events->Events().front(),
              "script:kesuLogin('" + std::string(4000, 'a') + "\\'\\\\\\\"\\x3C/script>','kesu')");
}

TEST(GameStatusMatrixTest, StateAndTileCaptionForEveryCombination)
{
    // "Patching" needs both hasPatchTask and tilePatching; either one alone still gives "Patch".
    // Maintenance changes just the caption, and only while no patch is due: an installed game
    // stays "Execute" but shows TXT_Maintenance.
    const struct {
        GameStatusFacts facts;
        // False in the failed-request row alone: the page then gets no answer, and state and
        // caption stay empty although the game is installed.
        bool answer;
        const char* state;
        const char* tileKey;
    } cases[] = {
        {{.inCatalog = false}, true, "not supported", ""},
        {{.inCatalog = true, .requestFailed = true, .installed = true}, false, "", ""},
        {{.inCatalog = true}, true, "Install", "TXT_GameInstall"},
        {{.inCatalog = true, .hasInstallTask = true}, true, "installing", "TXT_GameInstall"},
        {{.inCatalog = true, .installed = true}, true, "Execute", "TXT_GameStart"},
        {{.inCatalog = true, .maintenance = true, .installed = true}, true, "Execute", "TXT_Maintenance"},
        {{.inCatalog = true, .installed = true, .patchDue = true}, true, "Patch", "TXT_GamePatch"},
        {{.inCatalog = true, .installed = true, .patchDue = true, .hasPatchTask = true},
         true,
         "Patch",
         "TXT_GamePatch"},
        {{.inCatalog = true, .installed = true, .patchDue = true, .tilePatching = true},
         true,
         "Patch",
         "TXT_GamePatch"},
        {{.inCatalog = true, .installed = true, .patchDue = true, .hasPatchTask = true, .tilePatching = true},
         true,
         "Patching",
         "TXT_GamePatch"},
        {{.inCatalog = true, .maintenance = true, .installed = true, .patchDue = true}, true, "Patch", "TXT_GamePatch"},
    };
    for (const auto& c : cases) {
        const GameStatusAnswer a = DecideGameStatus(c.facts);
        EXPECT_EQ(a.answerPage, c.answer) << c.state;
        EXPECT_EQ(a.state, c.state);
        EXPECT_EQ(a.tileTextKey, c.tileKey) << c.state;
    }
}

}  // namespace
