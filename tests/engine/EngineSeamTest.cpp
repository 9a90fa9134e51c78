// The engine/window seam: script escaping and the registry of implementations.
#include "engine/EngineSeam.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct EscapeCase {
    const char* input;
    const char* expected;
};

TEST(EscapeJsString, KeepsPlainTextAndEscapesWhatCouldLeaveTheLiteral)
{
    const EscapeCase cases[] = {
        {"KE01", "KE01"},
        {"Patching", "Patching"},
        {"", ""},
        {"\xEA\xB2\x8C\xEC\x9E\x84", "\xEA\xB2\x8C\xEC\x9E\x84"},  // UTF-8 text stays as it is
        {"a'b", "a\\'b"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"');alert(1);('", "\\');alert(1);(\\'"},
        {"l1\nl2\r", "l1\\nl2\\r"},
        {"t\tx\x01", "t\\tx\\x01"},
        {"</script>", "\\x3C/script>"},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {"\xE2\x80", "\xE2\x80"},  // a cut sequence at the end is copied, not read past
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeJsString(c.input), c.expected) << "input: " << c.input;
}

TEST(EscapeJsString, GameButtonScriptQuotesBothValues)
{
    EXPECT_EQ(MakeGameButtonChangeScript("KE01", "Patch"), "kEsuGameButtonChange('KE01','Patch')");
    EXPECT_EQ(MakeGameButtonChangeScript("x'", "Execute"), "kEsuGameButtonChange('x\\'','Execute')");
}

class Page : public IPageScript {
public:
    void ExecuteJavaScript(const std::string& script) override { scripts.push_back(script); }
    void CloseMainWindow() override {}
    std::vector<std::string> scripts;
};

class Box : public IMessageBox {
public:
    int ShowMessageBox(const MessageBoxDlg& box) override
    {
        shown.push_back(box);
        return kIdOk;
    }
    std::vector<MessageBoxDlg> shown;
};

TEST(EngineSeam, WithoutImplementationsScriptsAreDroppedAndBoxesAnswerCancel)
{
    EngineSeam::SetPageScript(nullptr);
    EngineSeam::SetMessageBox(nullptr);
    EngineSeam::ExecuteJavaScript("x()");
    MessageBoxDlg box;
    box.SetText("Notice", "Restart?");
    EXPECT_EQ(box.DoModal(), kIdCancel);
}

TEST(EngineSeam, InstalledImplementationsGetTheCallsUntilRemoved)
{
    auto page = std::make_shared<Page>();
    auto box = std::make_shared<Box>();
    EngineSeam::SetPageScript(page);
    EngineSeam::SetMessageBox(box);

    EngineSeam::ExecuteJavaScript("a()");
    MessageBoxDlg dlg;
    dlg.SetText("Error", "Network");
    dlg.SetOkOnly();
    dlg.UseErrorColor();
    EXPECT_EQ(dlg.DoModal(), kIdOk);

    EngineSeam::SetPageScript(nullptr);
    EngineSeam::SetMessageBox(nullptr);
    EngineSeam::ExecuteJavaScript("b()");

    EXPECT_EQ(page->scripts, std::vector<std::string>{"a()"});
    ASSERT_EQ(box->shown.size(), 1u);
    EXPECT_EQ(box->shown[0].title, "Error");
    EXPECT_EQ(box->shown[0].message, "Network");
    EXPECT_FALSE(box->shown[0].twoButtons);
    EXPECT_TRUE(box->shown[0].errorColor);
}

// A tile view whose byte report waits inside the call until the test lets it go.
class BlockingView : public IGameView {
public:
    BlockingView(std::promise<void>& entered, std::shared_future<void> release)
        : entered_(entered), release_(std::move(release))
    {
    }
    void AddGameDownloadedBytes(std::int32_t, const std::string&, std::uint64_t) override
    {
        auto& entered = entered_;
        auto release = release_;
        entered.set_value();
        release.wait();  // touches no member after this: the view may be gone
    }
    bool IsGameDownloadCancelled(std::int32_t) override { return false; }
    void AddGame(std::int32_t) override {}
    void RemoveGame(std::int32_t) override {}
    void LayoutTiles() override {}
    void BeginGameProgress(std::int32_t, std::uint64_t, TileState) override {}
    void SetGamePatchProgress(std::int32_t, std::int32_t, std::int32_t) override {}
    void SetGameFileCopying(std::int32_t) override {}
    void SetGameMerging(std::int32_t) override {}
    void SetGamePatchFile(std::int32_t, const std::string&) override {}
    void SetGameReady(std::int32_t) override {}
    void SetGameError(std::int32_t, const std::string&, const std::string&) override {}
    void SetGameInstalling(std::int32_t) override {}
    void SetGameRunningInstaller(std::int32_t) override {}
    void SetGameIdle(std::int32_t) override {}
    void SetGameStatusText(std::int32_t, const std::string&) override {}
    void ShowDownloadFailMessage() override {}
    bool IsGamePatching(std::int32_t) override { return false; }
    std::int32_t GetGameProgress(std::int32_t) override { return 0; }

private:
    std::promise<void>& entered_;
    std::shared_future<void> release_;
};

TEST(EngineSeam, ViewRemovedDuringADownloadReportLivesUntilTheReportReturns)
{
    std::promise<void> entered, release;
    auto view = std::make_shared<BlockingView>(entered, release.get_future().share());
    const std::weak_ptr<BlockingView> watch = view;
    EngineSeam::SetGameView(std::move(view));

    std::thread download([] {
        if (auto* receiver = DownloadReceivers::GameView())
            receiver->AddGameDownloadedBytes(1, "a.pak", 10);
    });
    entered.get_future().wait();
    EngineSeam::SetGameView(nullptr);  // the window goes while the download is inside its call
    EXPECT_EQ(DownloadReceivers::GameView(), nullptr);
    EXPECT_FALSE(watch.expired()) << "the view died under a running download report";
    release.set_value();
    download.join();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
