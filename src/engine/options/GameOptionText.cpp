/*
 * Finds, reads and edits small option files line by line. Reading and editing share one path: the
 * file is loaded whole, EditLines hands out each line, SplitAll cuts it at its separator, and the
 * first part is compared as the key. An edit changes single parts, JoinAll puts the line together
 * again, and the file is written only if some line changed. No state is kept between calls, so
 * each call reads the file anew.
 */
#include "engine/options/GameOptionText.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/PathUtil.h"
#include "core/GameInfoList.h"
#include "core/Utilities.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

namespace {

namespace fs = std::filesystem;

// Option and patch information files are a few hundred bytes; larger ones are not ours to edit.
constexpr std::uint64_t kTextFileLimit = 4ull * 1024 * 1024;

// The two values differ in purpose: `creationValue` is text written into a new file,
// `missingValue` the number reported when no entry is found. For resolution they are "1024 768"
// and 0.
struct TextOptionDefault {
    const char* name;
    const char* creationValue;
    std::int32_t missingValue;
};
// The order here is the line order of a newly created file. Names must be lower-case, because they
// are compared with an already lowered name.
constexpr std::array<TextOptionDefault, 7> kTextOptionDefaults{{
    {"effectsound", "1", 1},
    {"backgroundsound", "1", 1},
    {"fullscreenmode", "1", 1},
    {"resolution", "1024 768", 0},
    {"language", "0", 0},
    {"graphiclevel", "2", 2},
    {"checkgraphic", "1", 1},
}};

// Returns at least one part, even for empty text, so callers may use parts[0] unchecked. Empty
// parts are kept: "a::b" gives "a", "" and "b", which lets JoinAll restore the line exactly.
std::vector<std::string> SplitAll(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

std::string JoinAll(const std::vector<std::string>& parts, char separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// Calls `edit` with the text of every line (without its "\n" and one "\r" before it); returns
// whether any call changed its line. Line ends and unedited lines keep their bytes.
bool EditLines(std::string& content, const std::function<bool(std::string&)>& edit)
{
    std::string out;
    out.reserve(content.size() + 16);
    bool changed = false;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const auto nl = content.find('\n', pos);
        const std::size_t lineEnd = nl == std::string::npos ? content.size() : nl;
        std::size_t bodyEnd = lineEnd;
        if (bodyEnd > pos && content[bodyEnd - 1] == '\r')
            --bodyEnd;
        std::string body = content.substr(pos, bodyEnd - pos);
        if (edit(body))
            changed = true;
        out += body;
        // Copies the line end from the original rather than writing a new one. For "a: 1\r\n" the
        // body ends at 4 and the two bytes "\r\n" follow; a last line without "\n" gains none.
        out.append(content, bodyEnd, (nl == std::string::npos ? lineEnd : nl + 1) - bodyEnd);
        pos = nl == std::string::npos ? content.size() : nl + 1;
    }
    if (changed)
        content = std::move(out);
    return changed;
}

// Calls `visit` with every line's text (line ends removed).
void ForEachLine(const std::string& content, const std::function<void(const std::string&)>& visit)
{
    std::string copy = content;
    EditLines(copy, [&](std::string& body) {
        visit(body);
        return false;
    });
}

std::optional<fs::path> JoinFile(const std::string& folder, const std::string& fileName)
{
    if (folder.empty())
        return std::nullopt;
    return SafeJoin(ToNativePath(folder), fileName);
}

}  // namespace

std::string GetGameOptionFilePath(std::int32_t gameIndex)
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (game.optionFileName.empty())
        return {};
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    if (ec)
        return {};
    const auto path = SafeJoin(current, game.optionFileName);
    if (!path)
        return {};
    // Callers can open the file for writing without making folders first. A failure here is not
    // reported: the path is returned all the same.
    fs::create_directories(path->parent_path(), ec);
    return path->string();
}

std::int32_t ReadGameTextOptions(const std::string& folder, const std::string& name, const std::string& fileName)
{
    const std::string asked = platform::AsciiLowered(name);
    std::int32_t value = 0;
    bool found = false;
    if (const auto path = JoinFile(folder, fileName)) {
        if (const auto content = platform::ReadWholeFile(*path, kTextFileLimit, platform::FileLinks::Refuse)) {
            ForEachLine(*content, [&](const std::string& line) {
                const auto parts = SplitAll(line, ':');
                // The whole text before the first ':' must match, so a space in front of the colon
                // makes it another name.
                if (platform::AsciiLowered(parts[0]) != asked)
                    return;
                // Later parts and later lines overwrite earlier ones. A line that has the name but
                // no ':' never sets `found`, so the default still applies.
                for (std::size_t i = 1; i < parts.size(); ++i) {
                    value = DecimalPrefix(parts[i]);
                    found = true;
                }
            });
        }
    }
    if (found)
        return value;
    for (const auto& d : kTextOptionDefaults) {
        if (asked == d.name)
            return d.missingValue;
    }
    return 0;
}

bool WriteGameTextOptions(const std::string& folder, std::int32_t value, const std::string& name,
                          const std::string& fileName)
{
    const auto path = JoinFile(folder, fileName);
    if (!path)
        return false;
    const std::string text = std::to_string(value);
    std::string content;
    if (const auto existing = platform::ReadWholeFile(*path, kTextFileLimit, platform::FileLinks::Refuse)) {
        content = *existing;
        const bool changed = EditLines(content, [&](std::string& line) {
            auto parts = SplitAll(line, ':');
            // `name` is compared as given while the file's key is lowered, so it has to arrive in
            // lower case.
            if (platform::AsciiLowered(parts[0]) != name)
                return false;
            bool lineChanged = false;
            for (std::size_t i = 1; i < parts.size(); ++i) {
                // Numbers are compared, not text, so an entry that already holds the value keeps
                // its spelling. Setting 0 on "fullscreenmode: 1" replaces the part " 1" with " 0";
                // the leading space keeps the "name: value" form.
                if (DecimalPrefix(parts[i]) != value) {
                    parts[i] = " " + text;
                    lineChanged = true;
                }
            }
            if (lineChanged)
                line = JoinAll(parts, ':');
            return lineChanged;
        });
        // False therefore also means that the value was already set or the name is not in the
        // file, not just that writing failed.
        if (!changed)
            return false;
    } else {
        // There but unreadable (a folder, too large): not ours to replace. A link at the name is
        // moved aside by the write, and the file made anew.
        std::error_code ec;
        // A status that cannot be determined is neither of the two kinds, so it refuses the write
        // as well.
        if (const auto kind = fs::symlink_status(*path, ec).type();
            kind != fs::file_type::not_found && kind != fs::file_type::symlink)
            return false;
        for (const auto& d : kTextOptionDefaults)
            AppendFormat(content, "%s: %s\n", d.name, name == d.name ? text.c_str() : d.creationValue);
    }
    return platform::WriteFileAtomically(*path, content, 0644, platform::FileLinks::Refuse).ok;
}

// The parts are copies, so `entry` may be the same string as one of the outputs. "a:b:c" leaves
// "a" in `first` and "c" in `second`.
void SplitOptionPair(const std::string& entry, std::string& first, std::string& second)
{
    const auto parts = SplitAll(entry, ':');
    first = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        second = parts[i];
}

// "label:1024:768" gives "label", "1024" and "768". Outputs without a matching part keep what the
// caller put there, so set them beforehand.
void SplitOptionTriple(const std::string& entry, std::string& first, std::string& second, std::string& third)
{
    const auto parts = SplitAll(entry, ':');
    first = parts[0];
    if (parts.size() > 1)
        second = parts[1];
    for (std::size_t i = 2; i < parts.size(); ++i)
        third = parts[i];
}

bool WritePatchInfoFile(const std::string& installFolder, std::int32_t version, const std::string& fileName)
{
    if (installFolder.empty())
        return false;
    const auto path = SafeJoin(fs::path(ToNativePath(installFolder)) / "PatchInfo", fileName);
    if (!path)
        return false;
    // Unlike the text option file, a missing file is not created here.
    auto content = platform::ReadWholeFile(*path, kTextFileLimit, platform::FileLinks::Refuse);
    if (!content)
        return false;
    const std::string text = std::to_string(version);
    const bool changed = EditLines(*content, [&](std::string& line) {
        auto parts = SplitAll(line, '=');
        if (platform::AsciiLowered(parts[0]) != "version")
            return false;
        bool lineChanged = false;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            // Only a lower number is replaced: with `version` 10, "version=9" becomes "version=10"
            // while "version=12" stays.
            if (DecimalPrefix(parts[i]) < version) {
                parts[i] = text;
                lineChanged = true;
            }
        }
        if (lineChanged)
            line = JoinAll(parts, '=');
        return lineChanged;
    });
    // With no line changed, the write is skipped and the result is false.
    return changed && platform::WriteFileAtomically(*path, *content, 0644, platform::FileLinks::Refuse).ok;
}
