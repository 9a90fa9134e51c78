/*
 * Checks the desktop entry that starts a program at login: how a command becomes an Exec line and
 * back, and how the entry file is written, queried and removed. Quoting and parsing are tested on
 * plain strings first, since a query must return the very argument list that was written.
 */
#include "platform/Autostart.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Autostart, ExecQuotingFollowsTheDesktopEntryRules)
{
    // Exact Exec texts: a quoted argument escapes " ` $ \ and the value escape doubles every "\".
    const std::pair<std::vector<std::string>, std::string> golden[] = {
        {{"/opt/KESU/KESUStart"}, "/opt/KESU/KESUStart"},
        {{"/home/u/My Games/KESUStart"}, "\"/home/u/My Games/KESUStart\""},
        {{"/a\\b"}, "\"/a\\\\\\\\b\""},
        {{"/x", "100%"}, "/x 100%%"},
        {{"/x", ""}, "/x \"\""},
        {{"/x", "$HOME"}, "/x \"\\\\$HOME\""},
    };
    // For /a\b the quoting step makes two backslashes and the value escape makes four. A percent
    // sign is doubled because a single one starts a field code.
    for (const auto& [command, exec] : golden)
        EXPECT_EQ(platform::QuoteExecLine(command), exec) << command[0];
    const std::vector<std::vector<std::string>> roundTrips = {
        {"/opt/KESU/KESUStart"},
        {"/home/u/My Games/KESUStart", "KESU_Starter"},
        {"/p/with\"quote", "arg$HOME", "100%", "back\\slash\\", "", "`tick`", "it's", "a;b|c&d", "~", "#x"},
        {"/\xed\x95\x9c/\xea\xb8\x80", "=eq"},
    };
    // Parsing must undo quoting exactly, including empty arguments, a trailing backslash and
    // non-ASCII bytes.
    for (const auto& command : roundTrips) {
        auto parsed = platform::ParseExecLine(platform::QuoteExecLine(command));
        ASSERT_TRUE(parsed) << command[0];
        EXPECT_EQ(*parsed, command) << platform::QuoteExecLine(command);
    }
    EXPECT_FALSE(platform::ParseExecLine("\"unterminated"));
}

TEST(Autostart, WriteQueryRemoveUnderXdgConfigHome)
{
    TempDir dir;
    // Points the configuration folder into the test folder, so the user's real autostart entries
    // stay untouched.
    const ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    const std::vector<std::string> command{"/home/u/KESU Games/KESUStart"};
    ASSERT_TRUE(platform::WriteAutostart("KESULauncher", command));
    auto file = dir.path() / "autostart" / "KESULauncher.desktop";
    std::string text = TempDir::Read(file);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/home/u/KESU Games/KESUStart\"\n"), std::string::npos);
    EXPECT_EQ(platform::QueryAutostart("KESULauncher"), command);

    ASSERT_TRUE(platform::WriteAutostart("KESULauncher", {"/other"}));  // replaced, not appended
    EXPECT_EQ(platform::QueryAutostart("KESULauncher"), std::vector<std::string>{"/other"});

    ASSERT_TRUE(platform::RemoveAutostart("KESULauncher"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(platform::QueryAutostart("KESULauncher"));
    EXPECT_TRUE(platform::RemoveAutostart("KESULauncher"));  // already gone is fine

    // The name becomes a file name, so empty names, separators and dot names are refused; a line
    // break could begin another key in the entry.
    for (const char* bad : {"", "a/b", "..", ".", "line\nbreak"})
        EXPECT_FALSE(platform::WriteAutostart(bad, command)) << bad;
    EXPECT_FALSE(platform::WriteAutostart("KESULauncher", {}));
    EXPECT_FALSE(platform::WriteAutostart("KESULauncher", {"/x", "new\nline"}));
    // The entry was removed above, so this shows that no refused write created it again.
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
