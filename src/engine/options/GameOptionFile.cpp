/*
 * Moves a game's option selections between GameOptionSelections and the game's files. Two tables
 * built at compile time hold one reader and one writer per game index: some games use a small
 * binary file of fixed layout, games 2, 11 and 20 keep a language code in Patch.ini, and the rest
 * get functions that do nothing. For the binary files, Layout fixes the order and width of the
 * values, and ReadBinary and WriteBinary assign them to fields by position, so all three must
 * agree. The language list must be filled before a Patch.ini reader or writer runs, since codes
 * are matched against it.
 */
#include "engine/options/GameOptionFile.h"

#include <optional>
#include <sstream>
#include <utility>

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/ProfileFile.h"
#include "core/ScrambledString.h"
#include "core/Utilities.h"
#include "engine/options/GameOptionText.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
using Field = GameOptionFile::Field;

// Each layout lists the values as they lie in the file, back to back without a header. kServer
// also serves games 23, 27 and 32, whose single index is the language.
constexpr Field kServer[] = {Field::Index};
constexpr Field kTwoIndexes[] = {Field::Index, Field::Index};
constexpr Field kResolutionFull[] = {Field::Index, Field::Flag};
constexpr Field kLanguageResolutionFull[] = {Field::Index, Field::Index, Field::Flag};

constexpr const char* kTextOptionFile = "Option.dat";

std::size_t FieldBytes(Field f) { return f == Field::Flag ? 1 : 4; }

// ---- "PatchInfo/Patch.ini" -----------------------------------------------------------------------

// Install folder of a game whose record and HKCU key of the current mode exist; nullopt otherwise.
std::optional<std::string> InstalledGameFolder(std::int32_t gameIndex)
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (game.gameIndex == 0)
        return std::nullopt;
    const std::string key = game.GetRegistryKey(IsLive());
    if (key.empty() || !RegistryKeyExists(RegistryRoot::HKCU, key))
        return std::nullopt;
    // An empty "PATH" still yields a value, not nullopt. WriteLangcode tests for that before it
    // writes Patch.ini, because an empty folder would leave a path relative to the working
    // directory.
    std::string path;
    ReadRegistryString(RegistryRoot::HKCU, key, "PATH", path);
    return path;
}

fs::path PatchIni(const std::string& installFolder)
{
    return fs::path(ToNativePath(installFolder)) / "PatchInfo" / "Patch.ini";
}

std::string LanguageCode(const std::string& entry)
{
    std::string label, code;
    SplitOptionPair(entry, label, code);
    return code;
}

// ---- readers and writers ---------------------------------------------------------------------------

void ReadNothing(GameOptionSelections&) {}
void WriteNothing(const GameOptionSelections&) {}

template <std::int32_t G> void ReadBinary(GameOptionSelections& s)
{
    // G is a template parameter, so each instantiation serves one game. Read returns as many
    // values as the layout has, even when the file is missing, which is what makes the fixed
    // subscripts below valid.
    switch (G) {
    case 9: s.serverSelection = GameOptionFile::Read(G, {})[0]; break;
    // Game 12 keeps both modes in one file: the live server index first, the stage one second.
    case 12: s.serverSelection = GameOptionFile::Read(G, {})[IsLive() ? 0 : 1]; break;
    case 16: {
        // The current resolution goes in as the default, so a missing file leaves it unchanged
        // while full mode becomes false.
        const auto v = GameOptionFile::Read(G, {s.resolutionSelection, 0});
        s.resolutionSelection = v[0];
        // Only a stored 1 means full mode; a flag byte of 2 reads as false.
        s.fullMode = v[1] == 1;
        s.fullModeRead = true;
        break;
    }
    case 17:
    case 22:
    case 34: {
        const auto v = GameOptionFile::Read(G, {});
        s.languageSelection = v[0];
        s.resolutionSelection = v[1];
        s.fullMode = v[2] == 1;
        s.fullModeRead = true;
        break;
    }
    case 23:
    case 27:
    case 32: s.languageSelection = GameOptionFile::Read(G, {})[0]; break;
    case 24:
        // In live mode game 24 has no server choice to load, and the selection stays as it was.
        if (!IsLive())
            s.serverSelection = GameOptionFile::Read(G, {})[0];
        break;
    case 29: {
        const auto v = GameOptionFile::Read(G, {});
        s.serverSelection = v[0];
        s.languageSelection = v[1];
        break;
    }
    default: break;
    }
}

template <std::int32_t G> void WriteBinary(const GameOptionSelections& s)
{
    switch (G) {
    case 9: GameOptionFile::Write(G, {s.serverSelection}); break;
    case 12: {
        // Write replaces the whole file, so the other mode's index has to be read first and
        // carried along. With 3 and 5 stored, choosing 7 in stage mode writes 3 and 7.
        auto v = GameOptionFile::Read(G, {});
        v[IsLive() ? 0 : 1] = s.serverSelection;
        GameOptionFile::Write(G, v);
        break;
    }
    case 16: GameOptionFile::Write(G, {s.resolutionSelection, s.fullMode ? 1 : 0}); break;
    case 17:
    case 22:
    case 34: GameOptionFile::Write(G, {s.languageSelection, s.resolutionSelection, s.fullMode ? 1 : 0}); break;
    case 23:
    case 27:
    case 32: GameOptionFile::Write(G, {s.languageSelection}); break;
    case 24:
        if (!IsLive())
            GameOptionFile::Write(G, {s.serverSelection});
        break;
    case 29: GameOptionFile::Write(G, {s.serverSelection, s.languageSelection}); break;
    default: break;
    }
}

// Games 2, 11, 20: the language code in the game's Patch.ini; game 2 also its full mode.
template <std::int32_t G> void ReadLangcode(GameOptionSelections& s)
{
    const auto folder = InstalledGameFolder(G);
    if (!folder)
        return;
    const std::string code = ReadProfileString(PatchIni(*folder), "patch", "langcode").value_or(std::string());
    // A missing or unknown code gives -1, which becomes the first language.
    const std::int32_t index = s.FindLanguageIndex(code);
    s.languageSelection = index >= 0 ? index : 0;
    if (G == 2) {
        s.fullMode = ReadGameTextOptions(*folder, "fullscreenmode", kTextOptionFile) == 1;
        s.fullModeRead = true;
    }
}

template <std::int32_t G> void WriteLangcode(const GameOptionSelections& s)
{
    const auto folder = InstalledGameFolder(G);
    if (!folder)
        return;
    // A selection outside the list, such as -1, leaves the stored code untouched, as does an entry
    // without a code. Full mode of game 2 is written either way.
    if (s.languageSelection >= 0 && static_cast<std::size_t>(s.languageSelection) < s.languageList.size()) {
        const std::string code = LanguageCode(s.languageList[static_cast<std::size_t>(s.languageSelection)]);
        if (!code.empty() && !folder->empty() && !WriteProfileString(PatchIni(*folder), "patch", "langcode", code))
            KLOG("Couldn't save '%s'", PatchIni(*folder).string().c_str());
    }
    if (G == 2)
        WriteGameTextOptions(*folder, s.fullMode ? 1 : 0, "fullscreenmode", kTextOptionFile);
}

constexpr bool HasBinaryFile(std::size_t g)
{
    // Keep this set equal to the games that Layout knows. A game listed here without a layout
    // would get an empty vector from Read, and ReadBinary would subscript past its end.
    return g == 9 || g == 12 || g == 16 || g == 17 || g == 22 || g == 34 || g == 23 || g == 27 || g == 32 || g == 24 ||
           g == 29;
}

constexpr bool HasLangcode(std::size_t g) { return g == 2 || g == 11 || g == 20; }

template <std::size_t G> constexpr GameOptionReader ReaderOf()
{
    if constexpr (HasBinaryFile(G))
        return &ReadBinary<G>;
    else if constexpr (HasLangcode(G))
        return &ReadLangcode<G>;
    else
        return &ReadNothing;
}

template <std::size_t G> constexpr GameOptionWriter WriterOf()
{
    if constexpr (HasBinaryFile(G))
        return &WriteBinary<G>;
    else if constexpr (HasLangcode(G))
        return &WriteLangcode<G>;
    else
        return &WriteNothing;
}

template <std::size_t... G>
constexpr std::array<GameOptionReader, kGameIndexCount> MakeReaders(std::index_sequence<G...>)
{
    // The pack expands in ascending order from 0, so an entry's position in the table is its game
    // index.
    return {ReaderOf<G>()...};
}

template <std::size_t... G>
constexpr std::array<GameOptionWriter, kGameIndexCount> MakeWriters(std::index_sequence<G...>)
{
    return {WriterOf<G>()...};
}

}  // namespace

std::span<const Field> GameOptionFile::Layout(std::int32_t gameIndex)
{
    switch (gameIndex) {
    case 9:
    case 23:
    case 24:
    case 27:
    case 32: return kServer;
    case 12:
    case 29: return kTwoIndexes;
    case 16: return kResolutionFull;
    case 17:
    case 22:
    case 34: return kLanguageResolutionFull;
    // An empty layout marks a game without a binary file: Read then returns no values and Write
    // returns false.
    default: return {};
    }
}

std::vector<std::int32_t> GameOptionFile::Read(std::int32_t gameIndex, std::vector<std::int32_t> defaults)
{
    const auto layout = Layout(gameIndex);
    // Surplus defaults are dropped and absent ones become 0, so every return below hands back
    // exactly one value per field.
    defaults.resize(layout.size(), 0);
    if (layout.empty())
        return defaults;
    const std::string path = GetGameOptionFilePath(gameIndex);
    if (path.empty())
        return defaults;
    std::uint64_t total = 0;
    for (const auto field : layout)
        total += FieldBytes(field);
    const auto head = platform::ReadFileHead(path, total, platform::FileLinks::Refuse);
    if (!head)
        return defaults;
    std::istringstream in(*head);
    // For game 17 the layout takes 4 + 4 + 1 = 9 bytes. A file of 6 bytes yields the language,
    // then stops at the cut resolution, which keeps its default along with the flag.
    for (std::size_t i = 0; i < layout.size(); ++i) {
        unsigned char bytes[4] = {};
        const auto size = FieldBytes(layout[i]);
        if (!in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size)))
            break;  // a short file leaves the remaining values at their defaults
        if (layout[i] == Field::Flag) {
            defaults[i] = bytes[0];
        } else {
            std::int32_t value = 0;
            // InfReader decodes the same integer format that AppendInt32 produces in Write.
            InfReader(std::string_view(reinterpret_cast<const char*>(bytes), 4), 0).ReadInt32(value);
            defaults[i] = value;
        }
    }
    return defaults;
}

bool GameOptionFile::Write(std::int32_t gameIndex, const std::vector<std::int32_t>& values)
{
    const auto layout = Layout(gameIndex);
    if (layout.empty())
        return false;
    const std::string path = GetGameOptionFilePath(gameIndex);
    if (path.empty())
        return false;
    std::string bytes;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // Missing values are stored as 0 and surplus ones ignored, so the file always has the full
        // length of its layout.
        const std::int32_t v = i < values.size() ? values[i] : 0;
        if (layout[i] == Field::Flag)
            bytes += static_cast<char>(v != 0 ? 1 : 0);
        else
            AppendInt32(bytes, v);
    }
    // The options dialog closes as usual after a failed write; the log keeps the failure.
    const platform::Result written = platform::WriteFileAtomically(path, bytes, 0644, platform::FileLinks::Refuse);
    if (!written)
        KLOG("%s", written.error.c_str());
    return written.ok;
}

std::int32_t GameOptionSelections::FindLanguageIndex(const std::string& code) const
{
    // With duplicate codes the first entry wins. The comparison is exact, including letter case.
    for (std::size_t i = 0; i < languageList.size(); ++i) {
        if (LanguageCode(languageList[i]) == code)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

const std::array<GameOptionReader, kGameIndexCount>& GameOptionReaders()
{
    // Built at compile time, the table needs no initialisation at run time. A caller must check
    // that its index is below kGameIndexCount before subscripting.
    static constexpr auto readers = MakeReaders(std::make_index_sequence<kGameIndexCount>{});
    return readers;
}

const std::array<GameOptionWriter, kGameIndexCount>& GameOptionWriters()
{
    static constexpr auto writers = MakeWriters(std::make_index_sequence<kGameIndexCount>{});
    return writers;
}
