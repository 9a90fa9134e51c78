/*
 * Turns deployment settings into the launcher's addresses: Setting fetches one text by key, and
 * the public functions return it as it is or add a fixed path. The parts are joined by plain
 * concatenation, so a base address must not end in a slash. The stage patch folder is the one
 * address made by cutting up another.
 */
#include "core/LauncherConst.h"

#include "core/Deployment.h"

namespace LauncherConst {
namespace {
std::string Setting(std::string_view key) { return Deployment().Text(key); }
}  // namespace

std::string SiteUrl() { return Setting("site_url"); }
std::string SiteUrlStage() { return Setting("site_url_stage"); }
std::string HomePageUrl() { return SiteUrl() + "/home"; }
std::string HomePageUrlStage() { return SiteUrlStage() + "/home"; }
std::string AllGamesPageUrl() { return SiteUrl() + "/game/all_games"; }
std::string AllGamesPageUrlStage() { return SiteUrlStage() + "/game/all_games"; }
std::string SpacePageUrl() { return Setting("space_page_url"); }
std::string WatchServerUrl() { return Setting("watch_server_url"); }
std::string WatchServerUrlStage() { return Setting("watch_server_url_stage"); }
std::string CdnUrl() { return Setting("cdn_url"); }
std::string PatchUrl() { return Setting("patch_url"); }
std::string PatchUrlStage()
{
    // The stage folder sits on the live folder's host: ".../patch" -> ".../stage/patch".
    std::string base = PatchUrl();
    if (const auto slash = base.rfind('/'); slash != std::string::npos && slash > base.find("://") + 2)
        base.erase(slash);
    return base + "/stage/patch";
}
std::string WhiteIpListUrl() { return CdnUrl() + "/kelauncher/whiteip.json"; }
std::string WhiteIpListUrlStage() { return CdnUrl() + "/stage/kelauncher/whiteip.json"; }
std::string ApiUrl() { return Setting("api_url"); }
std::string ApiUrlStage() { return Setting("api_url_stage"); }
std::string AuthUrl() { return Setting("auth_url"); }
std::string AuthUrlStage() { return Setting("auth_url_stage"); }
std::string WebhookSendUrl() { return Setting("webhook_url") + "/cgi-bin/webhook/send?key=" + Setting("webhook_key"); }
std::string WebhookUploadUrl()
{
    return Setting("webhook_url") + "/cgi-bin/webhook/upload_media?key=" + Setting("webhook_key") + "&type=file";
}
bool HasWebhookKey() { return !Setting("webhook_key").empty(); }

}  // namespace LauncherConst
