/*
 * Records a game's new version in its installed folder and supplies the per-game hook tables that
 * do so. MakeGameHookTables gives each slot a default, then replaces the slots of a few games. The
 * post-patch replacements find the folder through ReadGamePath and write either Patch.dat or the
 * version line of an ini file; the one pre-execute replacement clears the Output folder and checks
 * disk space. A game counts as known when its catalog record has a display name.
 */
#include "engine/VersionStamp.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Utilities.h"
#include "engine/GameFiles.h"
#include "engine/GameManager.h"
#include "engine/GameOptionText.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kStampFileLimit = 1024 * 1024;

std::string Trimmed(std::string_view text)
{
    return TrimString(text, " \t\r");
}

// `folder` + "/" + `rest` unless the folder already ends in a separator.
std::string JoinFolder(const std::string& folder, std::string_view rest)
{
    std::string out = ToNativePath(folder);
    // An empty folder gets no '/', which would turn the relative `rest` into an absolute path.
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += rest;
    return out;
}

bool HasCatalogRecord(std::int32_t gameIndex)
{
    return !GameInfoList::GetInstance().FindGame(gameIndex).displayName.empty();
}

}  // namespace

// Empty when the game has no catalog record, no registry key for the current mode (live or not) or
// no PATH value. Test for that before joining a path to it, or the result is relative to the
// current folder.
std::string ReadGamePath(std::int32_t gameIndex)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (info.displayName.empty())
        return {};
    const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
    const std::string key = info.GetRegistryKey(live);
    std::string path;
    if (key.empty() || !ReadRegistryString(RegistryRoot::HKCU, key, "PATH", path))
        return {};
    return path;
}

// Edits the file as a list of lines: the first version key in a [patch] section gets the new value
// in place; failing that, a key line is added, with its section header if that is absent too. A
// missing file is created with just those two lines. True when the final write succeeds.
bool WriteProfileVersion(const std::string& path, std::int32_t newVersion)
{
    const fs::path file(path);
    std::string content;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        auto read = platform::ReadWholeFile(file, kStampFileLimit);
        // An existing file that cannot be read is left alone; going on with empty content would
        // replace its other settings.
        if (!read)
            return false;
        content = std::move(*read);
    }
    // One CRLF anywhere in the file selects CRLF for the added lines; a new file gets LF.
    const std::string eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string value = std::to_string(newVersion);

    // Lines with their ends kept, so untouched lines are written back byte for byte.
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < content.size();) {
        const auto nl = content.find('\n', pos);
        const auto end = nl == std::string::npos ? content.size() : nl + 1;
        lines.push_back(content.substr(pos, end - pos));
        pos = end;
    }
    auto body = [](const std::string& line) {
        std::string_view v(line);
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
            v.remove_suffix(1);
        return std::string(v);
    };
    auto lineEnd = [&](const std::string& line) { return line.substr(body(line).size()); };

    bool inSection = false;
    std::size_t sectionEnd = std::string::npos;  // index after the section's last key line
    bool done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string t = Trimmed(body(lines[i]));
        if (!t.empty() && t.front() == '[') {
            const auto close = t.find(']');
            // Case and inner blanks do not matter, so [ Patch ] matches. Another header, or one
            // without its ']', ends the section.
            inSection = close != std::string::npos &&
                        platform::AsciiLowered(Trimmed(t.substr(1, close - 1))) == "patch";
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = t.find('=');
        if (eq != std::string::npos && platform::AsciiLowered(Trimmed(t.substr(0, eq))) == "version") {
            const std::string line = body(lines[i]);
            const std::string end = lineEnd(lines[i]);
            // The key's spelling and indentation stay and what follows the '=' is replaced: with
            // 15, "Version = 12" becomes "Version =15". The line's own end is kept.
            lines[i] = line.substr(0, line.find('=') + 1) + value + (end.empty() ? eol : end);
            done = true;
        } else if (!t.empty()) {
            // Blank lines do not move this mark, so a new key lands below the section's last text
            // line and above the blank lines that precede the next header.
            sectionEnd = i + 1;
        }
    }
    if (!done) {
        // Without this a last line a=1 would run into the added text as a=1[patch].
        if (!lines.empty() && lineEnd(lines.back()).empty())
            lines.back() += eol;
        if (sectionEnd == std::string::npos) {
            lines.push_back("[patch]" + eol);
            lines.push_back("version=" + value + eol);
        } else {
            if (sectionEnd > 0 && lineEnd(lines[sectionEnd - 1]).empty())
                lines[sectionEnd - 1] += eol;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), "version=" + value + eol);
        }
    }
    std::string out;
    for (const auto& line : lines)
        out += line;
    return platform::WriteFileAtomically(file, out).ok;
}

// Unlike the ini hooks this one reports failure: false for an unknown game, otherwise the result
// of the write.
bool HookWritePatchDat(std::int32_t gameIndex, std::int32_t newVersion)
{
    if (!HasCatalogRecord(gameIndex))
        return false;
    return WritePatchInfoFile(ReadGamePath(gameIndex), newVersion, "Patch.dat");
}

namespace {

// [patch] version in PATH + `rest`; true in every case (the write's result is not examined).
bool WriteIniStamp(std::int32_t gameIndex, std::int32_t newVersion, std::string_view rest)
{
    if (!HasCatalogRecord(gameIndex))
        return true;
    const std::string path = ReadGamePath(gameIndex);
    if (!path.empty())
        WriteProfileVersion(JoinFolder(path, rest), newVersion);
    return true;
}

}  // namespace

bool HookWritePatchIni(std::int32_t gameIndex, std::int32_t newVersion)
{
    return WriteIniStamp(gameIndex, newVersion, "PatchInfo/Patch.ini");
}

bool HookWritePatchIniGameLauncher(std::int32_t gameIndex, std::int32_t newVersion)
{
    return WriteIniStamp(gameIndex, newVersion, "GameLauncher/PatchInfo/Patch.ini");
}

bool HookCheckOutputFolder(std::int32_t gameIndex)
{
    const GameInfo info = GameInfoList::GetInstance().FindGame(gameIndex);
    if (info.displayName.empty())
        return true;
    // The patch folder lives below Output: deleting it under a running patch would corrupt that patch.
    if (GameManager::GetInstance().HasPatchTask(gameIndex))
        return false;
    const std::string path = ReadGamePath(gameIndex);
    if (path.empty())
        return true;
    // Deleted before the space check, so that the space it frees can count.
    DeleteDirectoryTree(JoinFolder(path, "Output/"));
    // The value is widened before the multiplication: 5000 MB is 5,242,880,000 bytes, more than 32
    // bits hold. A zero or negative requirement is passed as 0.
    return CheckPatchDiskSpace(info.requiredDiskSpaceMb > 0 ? static_cast<std::uint64_t>(info.requiredDiskSpaceMb) * 1048576ull : 0, path);
}

// The defaults leave no slot empty, so a game without special needs gets hooks that do nothing and
// answer true. The fixed indexes below go up to 31, so kGameHookCount must be larger than that.
GameHookTables MakeGameHookTables()
{
    GameHookTables t;
    for (std::int32_t i = 0; i < kGameHookCount; ++i) {
        t.preExecuteHooks[i] = [] { return true; };
        t.patchStartHooks[i] = [] {};
        t.postPatchHooks[i] = [](std::int32_t) { return true; };
    }
    t.preExecuteHooks[29] = [] { return HookCheckOutputFolder(29); };
    // The lambda captures `game` by value because the loop variable is gone by the time the hook
    // runs.
    for (std::int32_t game : {2, 11})
        t.postPatchHooks[game] = [game](std::int32_t v) { return HookWritePatchIni(game, v); };
    t.postPatchHooks[9] = [](std::int32_t v) { return HookWritePatchIniGameLauncher(9, v); };
    for (std::int32_t game : {4, 5, 6, 31})
        t.postPatchHooks[game] = [game](std::int32_t v) { return HookWritePatchDat(game, v); };
    return t;
}
