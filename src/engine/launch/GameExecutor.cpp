/*
 * Takes a game from the player's request to a running process. StartGame passes a row of checks,
 * gets the launch text from the web service, lets the game's builder from a table indexed by game
 * number fill the placeholders in it, then splits the text and starts the program. Several
 * builders read saved option values and hand them as indexes to the Apply functions, which look
 * the entry up in the game's option definitions. An index without a usable entry leaves its
 * placeholder as it was. webApi and startProcess must be set before StartGame is called.
 */
#include "engine/launch/GameExecutor.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/ProfileFile.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/launch/GameAccess.h"
#include "engine/options/GameOptionDefList.h"
#include "engine/options/GameOptionFile.h"
#include "engine/options/GameOptionText.h"
#include "engine/patch/GameManager.h"
#include "net/NetworkWeb.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

#include <filesystem>

namespace {

using EngineSeam::ShowBox;
using EngineSeam::Text;

// The game's install folder ("PATH" of its key in the current mode) in native form, ending in "/"
// unless empty.
std::string ReadInstallFolder(const GameInfo& info)
{
    std::string path;
    ReadRegistryString(RegistryRoot::HKCU, info.GetRegistryKey(IsLive()), "PATH", path);
    path = ToNativePath(path);
    // Callers append names directly to the result, hence the slash. An empty path stays empty, so
    // StartGame can still tell that there is no folder.
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// Entry `index` of `list` when the list counts (`count` > 0) and the entry exists and is not empty.
const std::string* PickEntry(const std::vector<std::string>& list, std::int32_t count, std::int32_t index)
{
    // The count only switches the list on or off; the bound is the list's real size, so a count
    // larger than the list reads nothing past its end. The negative test must precede the cast,
    // which would turn -1 into a huge number.
    if (count <= 0 || index < 0 || static_cast<std::size_t>(index) >= list.size() || list[index].empty())
        return nullptr;
    // Points into the caller's list, so the Apply functions keep their definition in a local while
    // they use the entry.
    return &list[index];
}

// The builder's option-file values; zeros for a missing or short file.
std::vector<std::int32_t> OptionValues(std::int32_t gameIndex) { return GameOptionFile::Read(gameIndex, {}); }

bool DefaultBuilder(std::string&) { return true; }

bool DefaultCheck() { return true; }

// Takes the language code from the game's own Patch.ini, not from the option file. A missing code
// replaces the placeholder with nothing; an empty display name or a missing registry key ends the
// start with the failure box.
bool BuildGame2(std::string& args)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(2);
    if (info.displayName.empty() || !RegistryKeyExists(RegistryRoot::HKCU, info.GetRegistryKey(IsLive())))
        return false;
    const std::string folder = ReadInstallFolder(info);
    const std::string code =
        ReadProfileString(std::filesystem::path(folder + "PatchInfo/Patch.ini"), "patch", "langcode")
            .value_or(std::string());
    ReplaceAllW(args, "<PLAN>", code);
    return true;
}

// Goes through the singleton because a builder is given only the text. The call's result decides
// whether the start continues.
bool BuildGame7(std::string& args) { return GameExecutor::GetInstance().webApi->ApiGameStart(IsLive(), 7, args); }

bool BuildGame8(std::string& args) { return GameExecutor::GetInstance().webApi->ApiGameStartOtp(IsLive(), 8, args); }

bool BuildGame9(std::string& args)
{
    GameExecutor::ApplyRegionArg(9, args, OptionValues(9).at(0));
    return true;
}

// Keeps one server index per mode: value 0 for live, value 1 otherwise. ApplyServerArgs picks its
// list by the same mode, so index and list belong together.
bool BuildGame12(std::string& args)
{
    const auto v = OptionValues(12);
    GameExecutor::ApplyServerArgs(12, args, IsLive() ? v.at(0) : v.at(1));
    ReplaceAllW(args, "<PLAN>", "EN");
    return true;
}

bool BuildGame16(std::string& args)
{
    const auto v = OptionValues(16);
    GameExecutor::ApplyResolutionArg(16, args, v.at(0));
    ReplaceAllW(args, "<PLAN>", v.at(1) == 1 ? "1" : "0");
    return true;
}

// Games 17, 22 and 34: language, resolution, full-screen flag.
template <std::int32_t Game> bool BuildLanguageResolution(std::string& args)
{
    // Value 0 is the language index, 1 the resolution index and 2 the full-screen flag. Values 2,
    // 3, 1 give language entry 2 and "-1:-1"; values 2, 3, 0 give language entry 2 and the size in
    // resolution entry 3.
    const auto v = OptionValues(Game);
    if (v.at(2) == 1)
        ReplaceAllW(args, "<PRESOLUTION>", "-1:-1");
    else
        GameExecutor::ApplyResolutionArg(Game, args, v.at(1));
    GameExecutor::ApplyOptionArgs(Game, args, v.at(0));
    return true;
}

// Games 23, 27 and 32: language only.
template <std::int32_t Game> bool BuildLanguage(std::string& args)
{
    GameExecutor::ApplyOptionArgs(Game, args, OptionValues(Game).at(0));
    return true;
}

bool BuildGame24(std::string& args)
{
    // In live mode the text goes on unchanged and the option file is not read.
    if (IsLive())
        return true;
    GameExecutor::ApplyServerArgs(24, args, OptionValues(24).at(0));
    return true;
}

bool BuildGame29(std::string& args)
{
    // Here the region comes first and the language second, so the language index is value 1, not
    // value 0 as in the language-only games.
    const auto v = OptionValues(29);
    GameExecutor::ApplyOptionArgs(29, args, v.at(1));
    GameExecutor::ApplyRegionArg(29, args, v.at(0));
    return true;
}

}  // namespace

GameExecutor& GameExecutor::GetInstance()
{
    static GameExecutor instance;
    return instance;
}

// The manager is looked up at each call of the lambda, not while this object is being constructed.
GameExecutor::GameExecutor()
    : isPatchDue([](std::int32_t gameIndex) { return GameManager::GetInstance().IsPatchDue(gameIndex, false); })
{
    // Both tables are filled before single slots are replaced, so a game without an entry of its
    // own passes the check and keeps its text.
    preStartChecks.fill(&DefaultCheck);
    launchArgBuilders.fill(&DefaultBuilder);
    launchArgBuilders[2] = &BuildGame2;
    launchArgBuilders[7] = &BuildGame7;
    launchArgBuilders[8] = &BuildGame8;
    launchArgBuilders[9] = &BuildGame9;
    launchArgBuilders[12] = &BuildGame12;
    launchArgBuilders[16] = &BuildGame16;
    // A builder is not told which game it serves, so the template number must equal the slot
    // number; otherwise it would read another game's options.
    launchArgBuilders[17] = &BuildLanguageResolution<17>;
    launchArgBuilders[22] = &BuildLanguageResolution<22>;
    launchArgBuilders[23] = &BuildLanguage<23>;
    launchArgBuilders[24] = &BuildGame24;
    launchArgBuilders[27] = &BuildLanguage<27>;
    launchArgBuilders[29] = &BuildGame29;
    launchArgBuilders[32] = &BuildLanguage<32>;
    launchArgBuilders[34] = &BuildLanguageResolution<34>;
}

void GameExecutor::StartGame(std::int32_t gameIndex, const std::vector<std::string>& args)
{
    LauncherContext& context = LauncherContext::GetInstance();
    const bool live = IsLive();
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);

    if (!CheckGameAccess(*webApi, gameIndex))
        return;
    const std::string registryKey = info.GetRegistryKey(live);
    if (!RegistryKeyExists(RegistryRoot::HKCU, registryKey))
        return;
    // A game without a patch address for this mode skips the patch test, as does an executor whose
    // isPatchDue is empty.
    if (!info.Mode(live).patchUrl.empty() && isPatchDue && isPatchDue(gameIndex)) {
        ShowBox(Text("TXT_Restart"), Text("TXT_RE_INSTALL_ERROR"));
        return;
    }
    if (!CheckOtp(gameIndex))
        return;
    // An index outside the tables is never used to read them: it gets no pre-start check and the
    // default builder.
    const bool inTable = IsTableGameIndex(gameIndex);
    if (inTable && preStartChecks[gameIndex] && !preStartChecks[gameIndex]())
        return;

    std::int32_t resultCode = 0;
    bool requestFailed = false;
    // Only the first argument is used; an empty list sends an empty service code.
    const std::string serviceCode = args.empty() ? std::string() : args.front();
    std::string launchArgs =
        webApi->ApiMakeGameLaunchArgs(resultCode, requestFailed, context.GetUserId(), context.GetClientIp(),
                                      serviceCode, gameIndex, context.GetWebToken());
    if (requestFailed) {
        ShowBox(Text("TXT_Error"), Text("TXT_NETWORK_ERROR"));
        return;
    }
    if (resultCode == -80) {
        ShowBox(Text("TXT_Error"), Text("TXT_CBT_NOT_JOIN_ERROR"));
        return;
    }
    // Only 1 lets the start go on. The initial 0 therefore counts as a failure too.
    if (resultCode != 1) {
        ShowBox(Text("TXT_Error"), Text("TXT_GameExecute_Fail"));
        return;
    }

    currentGame = gameIndex;
    const LaunchArgBuilder builder = inTable ? launchArgBuilders[gameIndex] : &DefaultBuilder;
    if (builder && !builder(launchArgs)) {
        ShowBox(Text("TXT_Error"), Text("TXT_GameExecute_Fail"), true);
        return;
    }

    std::string folder = ReadInstallFolder(info);
    std::string fileName;
    ReadRegistryString(RegistryRoot::HKCU, registryKey, "FILENAME", fileName);
    fileName = ToNativePath(fileName);
    // For example "D:/G/GameLauncher/" becomes "D:/G/". The shortened folder also serves as the
    // working folder and as the parent of "Output/" below.
    if (gameIndex == 9)
        ReplaceAll(folder, "GameLauncher/", "");
    std::string executable;
    // With folder "D:/G/", executableFolder "bin" and file "g.exe" the program is
    // "D:/G/bin/g.exe", while the working folder stays "D:/G/".
    if (gameIndex == 11 || gameIndex == 20)
        executable = folder + ToNativePath(info.executableFolder) + "/" + fileName;
    else if (gameIndex == 9)
        executable = folder + ToNativePath(info.executablePrefix) + fileName;
    else
        executable = folder + fileName;

    // Let go while it asked the service (a quit, its window gone): what it learnt is dropped.
    if (NetworkWeb::RequestsAborted())
        return;
    platform::ProcessStart start;
    start.program = executable;
    // Split only after the builder has run, so a filled-in value containing a space becomes two
    // arguments unless the text quotes it.
    start.arguments = SplitCommandLine(launchArgs);
    start.workingFolder = folder;
    const bool started = startProcess(start).ok;

    WriteLastRunTime(RegistryRoot::HKCU, registryKey);
    if (!started)
        return;

    // Without an install folder "Output/" would name the launcher's own folder: nothing is deleted.
    if (!folder.empty())
        DeleteDirectoryTree(folder + "Output/");
    NetworkWeb::ApiWatchStart(gameIndex);
    switch (context.GetGameStartAction()) {
    case 0:
        if (hideMainWindow)
            hideMainWindow();
        break;
    case 1:
        if (const auto page = EngineSeam::PageScript())
            page->CloseMainWindow();
        break;
    default: break;
    }
}

bool GameExecutor::CheckOtp(std::int32_t gameIndex)
{
    LauncherContext& context = LauncherContext::GetInstance();
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    // A zero setting for the current mode skips the check without a request.
    if (info.Mode(IsLive()).otpCheck == 0)
        return true;
    bool requestFailed = false;
    const bool usesOtp = webApi->ApiCheckUseOtp(context.GetUserId(), context.GetClientIp(), requestFailed);
    if (requestFailed) {
        ShowBox(Text("TXT_Error"), Text("TXT_NETWORK_ERROR"));
        return false;
    }
    if (usesOtp)
        return true;
    // Pressing OK opens the account page, but the result is still false: the player has to start
    // the game again afterwards.
    if (ShowBox(Text("TXT_Error"), Text("TXT_GAME_OTP_ERROR"), false, false) == kIdOk)
        context.OpenTokenAuthPage(context.GetServerUrl(kServerMypage) + "?lang=" + context.GetCurrentLanguageCode());
    return false;
}

void GameExecutor::ApplyOptionArgs(std::int32_t gameIndex, std::string& launchArgs, std::int32_t index)
{
    const GameOptionInfo def = GameOptionDefList::GetInstance().Find(gameIndex);
    const std::string* entry = PickEntry(def.languageList, def.languageCount, index);
    if (!entry)
        return;
    std::string label, code;
    SplitOptionPair(*entry, label, code);
    ReplaceAllW(launchArgs, "<PLAN>", code);
}

// Uses only the middle part of the server entry; the label and third part are dropped.
void GameExecutor::ApplyRegionArg(std::int32_t gameIndex, std::string& launchArgs, std::int32_t index)
{
    const GameOptionInfo def = GameOptionDefList::GetInstance().Find(gameIndex);
    const std::string* entry = PickEntry(def.serverList, def.serverCount, index);
    if (!entry)
        return;
    std::string label, region, third;
    SplitOptionTriple(*entry, label, region, third);
    ReplaceAllW(launchArgs, "<PREGION>", region);
}

void GameExecutor::ApplyResolutionArg(std::int32_t gameIndex, std::string& launchArgs, std::int32_t index)
{
    const GameOptionInfo def = GameOptionDefList::GetInstance().Find(gameIndex);
    const std::string* entry = PickEntry(def.resolutionList, def.resolutionCount, index);
    if (!entry)
        return;
    std::string label, width, height;
    SplitOptionTriple(*entry, label, width, height);
    // An entry with width 1280 and height 720 gives "1280:720".
    ReplaceAllW(launchArgs, "<PRESOLUTION>", width + ":" + height);
}

void GameExecutor::ApplyServerArgs(std::int32_t gameIndex, std::string& launchArgs, std::int32_t index)
{
    const GameOptionInfo def = GameOptionDefList::GetInstance().Find(gameIndex);
    if (def.serverCount == 0 && def.languageCount == 0 && def.resolutionCount == 0 && def.stageServerCount == 0)
        return;
    // The same index means different servers in the two modes, since each mode has its own list
    // and count.
    const std::string* entry = IsLive() ? PickEntry(def.serverList, def.serverCount, index)
                                        : PickEntry(def.stageServerList, def.stageServerCount, index);
    if (!entry)
        return;
    std::string label, address, port;
    SplitOptionTriple(*entry, label, address, port);
    ReplaceAllW(launchArgs, "<PSIP>", address);
    ReplaceAllW(launchArgs, "<PSP>", port);
}

// Splits at blanks and tabs outside quotes, with the backslash and quote rules of Windows command
// lines. The text a "b c" "" gives three arguments: a, then b c, then an empty one.
std::vector<std::string> GameExecutor::SplitCommandLine(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    bool inArg = false, quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArg)
                out.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next
            // argument.
            current.clear();
            inArg = false;
            ++i;
            continue;
        }
        // Set by any character that is not a separator, even a quote, which is how "" yields an
        // empty argument.
        inArg = true;
        if (c == '\\') {
            std::size_t n = 0;
            while (i < text.size() && text[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                // Before a quote, two backslashes give one. Three backslashes and a quote give one
                // backslash and a literal quote; two and a quote give one backslash, and the quote
                // then opens or closes quoting. Backslashes before anything else stay as they are,
                // so C:\dir is unchanged.
                current.append(n / 2, '\\');
                if (n % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // An even count leaves the quote to the next round, where it toggles.
            } else {
                current.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            // A doubled quote inside quotes adds one literal quote, and quoting stays on.
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The last argument has no separator after it. An unclosed quote ends here too, with the rest
    // of the text in one argument.
    if (inArg)
        out.push_back(std::move(current));
    return out;
}
