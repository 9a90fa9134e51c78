/*
 * Checks the facts the platform layer reports about the machine: system name, language and
 * country, time zone, network adapter, free disk space and default browser. The functions ending
 * in "From" get their text, locale or paths from the test, so their expected values are exact and
 * don't depend on the machine. Calls that ask the real machine are checked only for the form of
 * their answer. The tests share no fixture and can run in any order; those that need files write
 * them into their own TempDir.
 */
#include "platform/SystemInfo.h"
#include "platform/DefaultBrowser.h"
#include "platform/DiskRoom.h"
#include "platform/FileSystem.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>

namespace {

TEST(SystemInfo, OsPrettyName)
{
    // The value may be in double quotes, single quotes or none. A carriage return before the line
    // end is dropped, \" becomes a plain quote, and the last line needs no newline. NAME alone
    // must not be taken for PRETTY_NAME.
    const std::pair<const char*, const char*> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"PRETTY_NAME=Unquoted\r\n", "Unquoted"},
        {"PRETTY_NAME=\"Has \\\"escaped\\\" quotes\"", "Has \"escaped\" quotes"},
        {"NAME=NoPretty\n", ""},
        {"", ""},
    };
    for (const auto& [text, name] : cases)
        EXPECT_EQ(platform::OsPrettyNameFrom(text), name) << text;
    EXPECT_FALSE(platform::OsName().empty());
}

TEST(SystemInfo, LanguageAndCountryFromLocale)
{
    // Encoding and modifier (".UTF-8", "@euro") are ignored. Language and country are looked up
    // separately, so "fr" gives French with no country, and unknown codes give empty names instead
    // of the raw code.
    struct Case {
        const char* locale;
        const char* language;
        const char* country;
    };
    // clang-format off
    const Case cases[] = {
        {"ko_KR.UTF-8", "Korean", "Korea"},     {"en_US.UTF-8", "English", "United States"},
        {"de_DE@euro", "German", "Germany"},    {"ja_JP", "Japanese", "Japan"},
        {"zh_TW.UTF-8", "Chinese", "Taiwan"},   {"pt_BR", "Portuguese", "Brazil"},
        {"fr", "French", ""},                   {"C", "English", ""},
        {"C.UTF-8", "English", ""},             {"POSIX", "English", ""},
        {"", "", ""},                           {"xx_YY.UTF-8", "", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(platform::LanguageNameFrom(c.locale), c.language) << c.locale;
        EXPECT_EQ(platform::CountryNameFrom(c.locale), c.country) << c.locale;
    }
}

TEST(SystemInfo, TimeZoneSources)
{
    TempDir dir;
    auto tzFile = dir.Write("timezone", "Europe/Paris\n");
    auto link = dir.path() / "localtime";
    // The zone has to come from the link's own text, after "zoneinfo/", because the relative
    // target is not created here.
    std::filesystem::create_symlink("../usr/share/zoneinfo/America/New_York", link);
    auto none = dir.path() / "none";
    struct Case {
        const char* tz;
        std::filesystem::path file, link;
        const char* expected;
    };
    // TZ wins over the file, and the file over the link. An empty TZ counts as unset, a leading
    // colon is dropped, and an absolute path is cut down to its zone name.
    const Case cases[] = {
        {"Asia/Seoul", tzFile, link, "Asia/Seoul"},
        {":Europe/Berlin", tzFile, link, "Europe/Berlin"},
        {"/usr/share/zoneinfo/Asia/Tokyo", tzFile, link, "Asia/Tokyo"},
        {nullptr, tzFile, link, "Europe/Paris"},
        {"", tzFile, link, "Europe/Paris"},
        {nullptr, none, link, "America/New_York"},
        {nullptr, none, none, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::TimeZoneNameFrom(c.tz, c.file, c.link), c.expected) << (c.tz ? c.tz : "(no TZ)");
}

TEST(SystemInfo, AdapterFactsHaveTheirForms)
{
    std::string mac = platform::MacAddress();
    // An empty answer passes, since a machine may have no usable adapter.
    if (!mac.empty()) {
        EXPECT_EQ(mac.size(), 12u);
        EXPECT_EQ(mac.find_first_not_of("0123456789abcdef"), std::string::npos) << mac;
        EXPECT_NE(mac, "000000000000");
    }
    std::string ip = platform::LocalIpv4();
    if (!ip.empty()) {
        in_addr addr{};
        EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &addr), 1) << ip;
        EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    }
    TempDir dir;
    EXPECT_GT(platform::FreeDiskSpace(dir.path()).value_or(0), 0u);
    EXPECT_FALSE(platform::FreeDiskSpace(dir.path() / "missing"));
}

TEST(SystemInfo, DefaultBrowserFromMimeapps)
{
    TempDir dir;
    // Only the http key under Default Applications counts, and the first id of its list wins:
    // neither other.desktop nor x.desktop may be returned.
    auto user = dir.Write("user/mimeapps.list", "[Added Associations]\nx-scheme-handler/http=other.desktop;\n"
                                                "[Default Applications]\nx-scheme-handler/https=x.desktop\n"
                                                "x-scheme-handler/http=firefox-esr.desktop;chromium.desktop;\n");
    auto unset = dir.Write("unset/mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
    auto system =
        dir.Write("system/mimeapps.list", "[Default Applications]\r\nx-scheme-handler/http=chromium.desktop\r\n");
    auto missing = dir.path() / "missing.list";
    EXPECT_EQ(platform::DefaultBrowserDesktopIdFrom({missing, user, system}), "firefox-esr.desktop");
    // A file that exists but names no http handler does not end the search.
    EXPECT_EQ(platform::DefaultBrowserDesktopIdFrom({unset, system}), "chromium.desktop");
    EXPECT_EQ(platform::DefaultBrowserDesktopIdFrom({unset, missing}), "");

    const ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str());
    // The relative entry must be skipped, so /etc/xdg-b follows /etc/xdg-a directly in the result.
    const ScopedEnv configDirs("XDG_CONFIG_DIRS", "/etc/xdg-a:relative:/etc/xdg-b");
    auto files = platform::MimeappsFiles();
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(files[0], dir.path() / "cfg" / "mimeapps.list");
    EXPECT_EQ(files[1], "/etc/xdg-a/mimeapps.list");
    EXPECT_EQ(files[2], "/etc/xdg-b/mimeapps.list");
}

}  // namespace
