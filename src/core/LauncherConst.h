#pragma once
// The launcher's built-in constants. Fixed texts are constexpr; addresses and keys come from the
// deployment settings (core/Deployment.h) and are read on each call, so a test that overrides the
// settings sees its own values. The live/stage choice is the caller's (LauncherContext::IsLiveMode).
#include <string>
#include <string_view>

namespace LauncherConst {

// Addresses from the deployment settings.
std::string SiteUrl();
std::string SiteUrlStage();
std::string HomePageUrl();  // site + "/home"
std::string HomePageUrlStage();
std::string AllGamesPageUrl();  // site + "/game/all_games"
std::string AllGamesPageUrlStage();
std::string SpacePageUrl();
std::string WatchServerUrl();       // live: https
std::string WatchServerUrlStage();  // stage: plain http
std::string WhiteIpListUrl();       // CDN + "/kelauncher/whiteip.json"
std::string WhiteIpListUrlStage();  // CDN + "/stage/kelauncher/whiteip.json"
std::string CdnUrl();               // CDN base (no trailing "/")
std::string PatchUrl();             // the bootstrapper's CDN folder (live): "https://<cdn>/patch"
std::string PatchUrlStage();        // the same host, "/stage/patch"
std::string ApiUrl();               // web API host base
std::string ApiUrlStage();
std::string AuthUrl();  // authentication host base
std::string AuthUrlStage();
// Webhook addresses carry the key: never log them.
std::string WebhookSendUrl();    // webhook + "/cgi-bin/webhook/send?key=" + key
std::string WebhookUploadUrl();  // webhook + "/cgi-bin/webhook/upload_media?key=" + key + "&type=file"
bool HasWebhookKey();            // false when the deployment supplies no key: reports are not sent

inline constexpr std::string_view RegistryKey = "SOFTWARE\\Tesmar\\Kelauncher";
inline constexpr std::string_view RegistryKeyStage = "SOFTWARE\\Tesmar\\Kelauncher_stage";
inline constexpr std::string_view PatchModeOriginal = "Original";
inline constexpr std::string_view PatchModeCompress = "Compress";
inline constexpr std::string_view PatchModeDiffCompress = "Diff_Compress";
inline constexpr std::string_view PatchModeDownload = "Download";
inline constexpr std::string_view AnonymousUserId = "ANONYMOUS";
inline constexpr std::string_view InstanceMutexName = "<<<#$&*#^ &&KeLAuNCHER&& ^%$@#!@>>>";
inline constexpr std::string_view BootstrapperMutexName = "<<<^&*()^ &&KESULauncher&& ^%$()_$>>>";
inline constexpr std::string_view TrimChars{" \n\r\t\f\v", 6};

// Folders the engine keeps for itself inside a game folder: "Output" holds the patch folder (its
// downloads, work copies and journal), "TmpRestore" the restore's list and downloads. Names of
// game files from the service never fall inside them (SafeJoinGameFile).
inline constexpr std::string_view GameOutputFolder = "Output";
inline constexpr std::string_view GameRestoreFolder = "TmpRestore";
inline constexpr std::string_view GameWorkFolders[] = {GameOutputFolder, GameRestoreFolder};

// Registered message texts shared by KeLauncher and KESULauncher.
inline constexpr std::string_view ShowupMessage = "showup_kelauncher";
inline constexpr std::string_view ShowupMessageStage = "showup_kelauncher_stage";
inline constexpr std::string_view ShowupNotificationMessage = "showup_kelauncher_Notification";

// Program file names (the original's "*.exe" names).
inline constexpr std::string_view MainLauncherExe = "KeLauncher";
inline constexpr std::string_view BootstrapperExe = "KESULauncher";
inline constexpr std::string_view StarterExe = "KESUStart";
// A new bootstrapper delivered by an update, and the name the replaced one is kept under.
inline constexpr std::string_view BootstrapperNewExe = "KESULauncher_New";
inline constexpr std::string_view BootstrapperOldExe = "KESULauncher_old";

}  // namespace LauncherConst
