/*
 * Reads and writes the game catalog, looks games up in it, notes which of them have a registry
 * key, and finds a game's installed version in its patch files. Parse and Serialize walk the same
 * fixed sequence of fields with the same kind of key; position alone tells the fields apart. Load
 * fills games_ through Parse, and the lookups return copies or values from there.
 * GetInstalledStates returns what the last RefreshInstalledStates found, so it is empty before the
 * first refresh.
 */
#include "core/GameInfoList.h"

#include <sstream>

#include "core/ProfileFile.h"
#include "core/ScrambledString.h"
#include "core/Utilities.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/RegistryStore.h"

namespace {

// A PatchInfo file is a few lines.
constexpr std::uint64_t kPatchInfoLimit = 1 << 20;

// getline splits at the line feed alone, so a line ending in CR LF still carries its CR.
void DropCr(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// Stops at the first field that fails; earlier fields are filled by then, so the caller has to
// discard the record.
bool ReadStrings(InfReader& in, std::initializer_list<std::string*> fields, std::size_t maxUnits)
{
    for (std::string* field : fields) {
        if (!in.ReadScrambledString(*field, maxUnits))
            return false;
    }
    return true;
}

// The order of the pointers is the file format and must match WriteMode. Two swapped strings would
// still parse but land in the wrong members.
bool ReadMode(InfReader& in, GameModeInfo& m, std::size_t maxUnits)
{
    return ReadStrings(in,
                       {&m.executableFileName, &m.extraExecutableFileName, &m.uninstallerFileName,
                        &m.launchArgsTemplate, &m.installUrl, &m.patchUrl, &m.gamePageUrl, &m.registryKey,
                        &m.altRegistryKey, &m.protocolKey, &m.extraDownloadUrl, &m.restoreListUrl, &m.restoreUrl},
                       maxUnits) &&
           in.ReadInt32(m.minimumVersion) && in.ReadInt32(m.otpCheck) && in.ReadInt32(m.uninstallWaitMode);
}

void WriteMode(std::string& out, const GameModeInfo& m, std::uint16_t key)
{
    for (const std::string* s :
         {&m.executableFileName, &m.extraExecutableFileName, &m.uninstallerFileName, &m.launchArgsTemplate,
          &m.installUrl, &m.patchUrl, &m.gamePageUrl, &m.registryKey, &m.altRegistryKey, &m.protocolKey,
          &m.extraDownloadUrl, &m.restoreListUrl, &m.restoreUrl})
        AppendScrambledString(out, *s, key);
    AppendInt32(out, m.minimumVersion);
    AppendInt32(out, m.otpCheck);
    AppendInt32(out, m.uninstallWaitMode);
}

}  // namespace

GameInfoList& GameInfoList::GetInstance()
{
    static GameInfoList instance;
    return instance;
}

// A record is three integers and nine strings, then the live and the stage block with 13 strings
// and three integers each: 35 strings and nine integers in all. The && chain stops at the first
// failed read, and maxUnits limits each string.
std::vector<GameInfo> GameInfoList::Parse(std::string_view bytes, std::uint16_t key, std::size_t maxUnits)
{
    return ParseInfRecords<GameInfo>(bytes, key, [maxUnits](InfReader& in, GameInfo& g) {
        return in.ReadInt32(g.gameIndex) && in.ReadInt32(g.optionsBeforeStart) && in.ReadInt32(g.requiredDiskSpaceMb) &&
               ReadStrings(in,
                           {&g.displayName, &g.nameTextKey, &g.serviceCode, &g.settingsProgram, &g.optionFileName,
                            &g.processName, &g.executableFolder, &g.executablePrefix, &g.patchVersionPath},
                           maxUnits) &&
               ReadMode(in, g.live, maxUnits) && ReadMode(in, g.stage, maxUnits);
    });
}

// Must append the fields exactly as Parse reads them, live block before stage block.
std::string GameInfoList::Serialize(const std::vector<GameInfo>& games, std::uint16_t key)
{
    return SerializeInfRecords(games, [key](std::string& out, const GameInfo& g) {
        AppendInt32(out, g.gameIndex);
        AppendInt32(out, g.optionsBeforeStart);
        AppendInt32(out, g.requiredDiskSpaceMb);
        for (const std::string* s :
             {&g.displayName, &g.nameTextKey, &g.serviceCode, &g.settingsProgram, &g.optionFileName, &g.processName,
              &g.executableFolder, &g.executablePrefix, &g.patchVersionPath})
            AppendScrambledString(out, *s, key);
        WriteMode(out, g.live, key);
        WriteMode(out, g.stage, key);
    });
}

void GameInfoList::Load(const std::string& path) { games_.Load(path, &Parse); }

GameInfo GameInfoList::FindGame(std::int32_t gameIndex) const { return games_.Find(gameIndex); }

std::vector<GameInfo> GameInfoList::GetGames() const { return games_.Records(); }

// The registry is queried before the lock is taken, so readers wait only for the move and never
// see a half-built list. A game with an empty key counts as not installed.
void GameInfoList::RefreshInstalledStates(bool live)
{
    std::vector<std::pair<std::int32_t, bool>> states;
    for (const GameInfo& g : GetGames()) {
        const std::string key = g.GetRegistryKey(live);
        states.emplace_back(g.gameIndex,
                            !key.empty() && platform::Registry().KeyExists(platform::RegistryRoot::HKCU, key));
    }
    std::lock_guard lock(installedMutex_);
    installed_ = std::move(states);
}

std::vector<std::pair<std::int32_t, bool>> GameInfoList::GetInstalledStates() const
{
    std::lock_guard lock(installedMutex_);
    return installed_;
}

// The first line whose name is "version", in any letter case, decides, whatever section it stands
// in. A missing file and a file without such a line both give 0.
std::int32_t GameInfoList::ReadPatchInfoVersion(const std::string& folder, const std::string& file)
{
    const auto text = platform::ReadWholeFile(folder + "/PatchInfo/" + file, kPatchInfoLimit);
    if (!text)
        return 0;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        DropCr(line);
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (platform::EqualNoCaseAscii(std::string_view(line).substr(0, eq), "version")) {
            // Only the text up to a second '=' counts: in "Version=12=x" eq is 7 and next is 10,
            // so two characters from position 8, "12", are converted.
            const auto next = line.find('=', eq + 1);
            return DecimalPrefix(line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1));
        }
    }
    return 0;
}

// Tries the sources in turn and stops at the first that yields at least 1, so a Patch.dat holding
// 0 does not hide a usable Patch.ini.
std::int32_t GameInfoList::GetInstalledVersion(std::int32_t gameIndex, const std::string& folder)
{
    std::int32_t v = ReadPatchInfoVersion(folder, "Patch.dat");
    if (v < 1)
        v = ReadPatchInfoVersion(folder, "Patch.ini");
    // For these four games the version is also looked up as a key of the "patch" section; game 9
    // keeps that file under GameLauncher. An absent key gives 0.
    if (v < 1 && (gameIndex == 2 || gameIndex == 9 || gameIndex == 11 || gameIndex == 20)) {
        const std::string file =
            folder + (gameIndex == 9 ? "/GameLauncher/PatchInfo/Patch.ini" : "/PatchInfo/Patch.ini");
        v = DecimalPrefix(ReadProfileString(file, "patch", "version").value_or("0"));
    }
    return v;
}
