/*
 * Checks how settings are layered: override text or an override file is laid over the built-in
 * values member by member, and a source that cannot be parsed leaves them all in force and gives
 * an error text. The address test installs such settings for the whole process and sees
 * `LauncherConst` build its addresses from them. The final test covers the JSON parsing, where a
 * failure must yield null and a message, not an exception.
 */
#include <gtest/gtest.h>

#include "core/Deployment.h"
#include "core/LauncherConst.h"
#include "support/TempDir.h"

TEST(Deployment, OverridesReplaceOnlyTheirMembers)
{
    std::string error;
    auto s = DeploymentSettings::WithOverrideText(R"({"site_url":"http://127.0.0.1:9","webhook_key":"k"})", &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.Text("site_url"), "http://127.0.0.1:9");
    EXPECT_EQ(s.Text("webhook_key"), "k");
    EXPECT_EQ(s.Text("site_url_stage"), DeploymentSettings::BuiltIn().Text("site_url_stage"));
    EXPECT_EQ(s.List("service_codes").size(), 34u);
}

TEST(Deployment, MalformedOverrideKeepsDefaultsAndSaysWhy)
{
    // An object cut short, an array, a bare string and empty text: only a complete JSON object
    // counts as an override.
    for (const char* text : {"{", "[1,2]", "\"x\"", ""}) {
        std::string error;
        auto s = DeploymentSettings::WithOverrideText(text, &error);
        EXPECT_NE(error, "") << text;
        EXPECT_EQ(s.Text("site_url"), DeploymentSettings::BuiltIn().Text("site_url")) << text;
    }
}

TEST(Deployment, SettingsFileOverridesTheBuild)
{
    TempDir dir;
    const std::string builtIn = DeploymentSettings::BuiltIn().Text("site_url");
    struct Case {
        const char* label;
        const char* content;  // nullptr: no file
        std::string siteUrl;
        std::size_t serviceCodes;
        bool error;
    };
    // A missing file is the normal case and gives no error, but an empty one does. Both leave the
    // built-in values in place. A list in the file replaces the built-in list whole, so one code
    // remains and not 35.
    const Case cases[] = {
        {"no file", nullptr, builtIn, 34, false},
        {"loopback service", R"({"site_url":"http://127.0.0.1:8765","service_codes":["KSG01"]})",
         "http://127.0.0.1:8765", 1, false},
        {"cut short", R"({"site_url":"http://127.0.0.1:8765")", builtIn, 34, true},
        {"not an object", R"(["http://127.0.0.1:8765"])", builtIn, 34, true},
        {"empty file", "", builtIn, 34, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has a file name of its own, so no case reads what an earlier one wrote.
        const auto file = dir / ("deployment" + std::to_string(n++) + ".json");
        if (c.content)
            dir.Write(file.filename().string(), c.content);
        std::string error;
        const auto s = DeploymentSettings::WithOverrides(file, &error);
        EXPECT_EQ(s.Text("site_url"), c.siteUrl) << c.label;
        EXPECT_EQ(s.List("service_codes").size(), c.serviceCodes) << c.label;
        EXPECT_EQ(!error.empty(), c.error) << c.label << ": " << error;
        // The two fallbacks differ on purpose: if the key were missing on both sides, -1 would not
        // equal -2 and the check would fail.
        EXPECT_EQ(s.Number("scramble_key", -1), DeploymentSettings::BuiltIn().Number("scramble_key", -2)) << c.label;
    }
}

TEST(Deployment, RepositoryCarriesNoWebhookKey) { EXPECT_EQ(DeploymentSettings::BuiltIn().Text("webhook_key"), ""); }

TEST(LauncherConst, AddressesFollowTheSettings)
{
    OverrideDeployment(DeploymentSettings::WithOverrideText(
        R"({"site_url":"http://127.0.0.1:1","cdn_url":"http://127.0.0.1:2","webhook_url":"http://127.0.0.1:3","webhook_key":"K"})"));
    EXPECT_EQ(LauncherConst::HomePageUrl(), "http://127.0.0.1:1/home");
    EXPECT_EQ(LauncherConst::AllGamesPageUrl(), "http://127.0.0.1:1/game/all_games");
    EXPECT_EQ(LauncherConst::WhiteIpListUrlStage(), "http://127.0.0.1:2/stage/kelauncher/whiteip.json");
    EXPECT_EQ(LauncherConst::WebhookSendUrl(), "http://127.0.0.1:3/cgi-bin/webhook/send?key=K");
    EXPECT_EQ(LauncherConst::WebhookUploadUrl(), "http://127.0.0.1:3/cgi-bin/webhook/upload_media?key=K&type=file");
    EXPECT_EQ(LauncherConst::TrimChars.size(), 6u);
    // The override holds for the whole process, so it is undone for the tests that run later.
    OverrideDeployment(DeploymentSettings::BuiltIn());
}

#include "core/JsonText.h"

TEST(JsonText, ParseFailuresGiveNullNeverThrow)
{
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"a":1})", true},
        {"[1,2]", true},
        {R"({"a":1)", false},               // cut off: partly read is still null
        {std::string(100000, '['), false},  // past the nesting limit: jsoncpp would throw
        {"", false},
    };
    for (const auto& c : cases) {
        // Starts as a number, so a null afterwards shows that the failed parse reset the value
        // rather than left it alone.
        Json::Value v(123);
        std::string errors;
        // Only the first 20 characters are printed, because one input is 100000 brackets long.
        EXPECT_EQ(ParseJsonText(c.text, v, &errors), c.ok) << c.text.substr(0, 20);
        if (!c.ok) {
            EXPECT_TRUE(v.isNull()) << c.text.substr(0, 20);
            EXPECT_NE(errors, "");
        }
    }
}
