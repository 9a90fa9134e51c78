// The engine/window seam: script escaping and the registry of implementations.
#include "engine/EngineSeam.h"
#include "support/SeamFakes.h"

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
    // Each doubled backslash in the expected column is one character of output, since the column
    // is itself C++ source: a'b, three bytes, must come back as the four bytes a\'b.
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
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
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

TEST(EngineSeam, WithoutImplementationsScriptsAreDroppedAndBoxesAnswerCancel)
{
    // Implementations are registered through static calls and outlive a test, so both are cleared
    // here; one left behind would take the script or answer the box.
    EngineSeam::SetPageScript(nullptr);
    EngineSeam::SetMessageBox(nullptr);
    EngineSeam::ExecuteJavaScript("x()");
    MessageBoxDlg box;
    box.SetText("Notice", "Restart?");
    EXPECT_EQ(box.DoModal(), kIdCancel);
}

TEST(EngineSeam, InstalledImplementationsGetTheCallsUntilRemoved)
{
    // The test keeps its own references, so the recordings can still be read after the seam has
    // let go of both objects.
    auto page = std::make_shared<RecordingPage>();
    auto box = std::make_shared<RecordingBox>();
    EngineSeam::SetPageScript(page);
    EngineSeam::SetMessageBox(box);

    EngineSeam::ExecuteJavaScript("a()");
    MessageBoxDlg dlg;
    dlg.SetText("Error", "Network");
    dlg.SetOkOnly();
    dlg.UseErrorColor();
    // An empty seam answers kIdCancel, so kIdOk shows that the installed box was asked.
    EXPECT_EQ(dlg.DoModal(), kIdOk);

    EngineSeam::SetPageScript(nullptr);
    EngineSeam::SetMessageBox(nullptr);
    EngineSeam::ExecuteJavaScript("b()");

    EXPECT_EQ(page->Scripts(), std::vector<std::string>{"a()"});
    const auto shown = box->Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].message, "Network");
    EXPECT_FALSE(shown[0].twoButtons);
    EXPECT_TRUE(shown[0].errorColor);
}

// A tile view whose byte report waits inside the call until the test lets it go.
class BlockingView : public RecordingGameView {
public:
    // Takes the promise by reference, so it must outlive the call, and the future by copy, so each
    // holder waits on the same release.
    BlockingView(std::promise<void>& entered, std::shared_future<void> release)
        : entered_(entered), release_(std::move(release))
    {
    }
    void AddGameDownloadedBytes(std::int32_t, const std::string&, std::uint64_t) override
    {
        auto& entered = entered_;
        auto release = release_;
        // Wakes the test thread first and then waits; a promise takes one value, so a view serves
        // a single report.
        entered.set_value();
        release.wait();  // touches no member after this: the view may be gone
    }

private:
    std::promise<void>& entered_;
    std::shared_future<void> release_;
};

TEST(EngineSeam, ViewRemovedDuringADownloadReportLivesUntilTheReportReturns)
{
    std::promise<void> entered, release;
    auto view = std::make_shared<BlockingView>(entered, release.get_future().share());
    const std::weak_ptr<BlockingView> watch = view;
    // Moving hands over the test's only strong reference; watch does not keep the view alive, so
    // it shows when the view is really destroyed.
    EngineSeam::SetGameView(std::move(view));

    std::thread download([] {
        if (auto* receiver = DownloadReceivers::GameView())
            receiver->AddGameDownloadedBytes(1, "a.pak", 10);
    });
    // Without this wait the removal could come before the call and the test would prove nothing.
    entered.get_future().wait();
    EngineSeam::SetGameView(nullptr);  // the window goes while the download is inside its call
    EXPECT_EQ(DownloadReceivers::GameView(), nullptr);
    EXPECT_FALSE(watch.expired()) << "the view died under a running download report";
    // Has to come before the join: the download thread is still waiting for this value.
    release.set_value();
    download.join();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
