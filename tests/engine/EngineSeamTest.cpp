// The engine/window seam: script escaping and the registry of implementations.
#include "engine/EngineSeam.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
