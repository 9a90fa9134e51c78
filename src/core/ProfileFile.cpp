/*
 * Reads and sets single values in INI text. Both functions load the whole file and walk its lines,
 * with a flag telling whether the current line lies in the wanted section. The reader returns the
 * first matching value. The writer tracks byte offsets as well, edits the text in memory and hands
 * all of it to the atomic write in one go.
 */
#include "core/ProfileFile.h"

#include "core/Utilities.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProfileLimit = 4ull * 1024 * 1024;  // bytes of an INI file read at most

std::string Trim(std::string_view text) { return TrimString(text, " \t"); }

// A trimmed line that opens a section: "[name]".
bool IsSectionLine(const std::string& trimmed) { return !trimmed.empty() && trimmed.front() == '['; }

// Whether the section line `trimmed` opens `section` (name compared without ASCII case).
bool NamesSection(const std::string& trimmed, const std::string& section)
{
    // Text after the first ']' is ignored. A line such as "[Name" without the bracket matches no
    // section, but it still ends the one before it.
    const auto end = trimmed.find(']');
    return end != std::string::npos && platform::EqualNoCaseAscii(Trim(trimmed.substr(1, end - 1)), section);
}

}  // namespace

std::optional<std::string> ReadProfileString(const std::filesystem::path& file, const std::string& section,
                                             const std::string& key)
{
    const auto content = platform::ReadWholeFile(file, kProfileLimit, platform::FileLinks::Refuse);
    if (!content)
        return std::nullopt;
    bool inSection = false;
    for (std::string line : SplitString(*content, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = Trim(line);
        if (IsSectionLine(t)) {
            // A section name may occur more than once; the search goes on in each such section
            // until the key turns up.
            inSection = NamesSection(t, section);
            continue;
        }
        // The first '=' separates key and value, so "url=a=b" yields "a=b". A key with nothing
        // after the sign yields an empty string, not nullopt.
        const auto eq = t.find('=');
        if (inSection && eq != std::string::npos && platform::EqualNoCaseAscii(Trim(t.substr(0, eq)), key))
            return Trim(t.substr(eq + 1));
    }
    return std::nullopt;
}

bool WriteProfileString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                        const std::string& value)
{
    std::string content;
    std::error_code ec;
    // A missing file or a link leaves content empty, and the code below then builds a new file.
    if (const auto existing = platform::ReadWholeFile(file, kProfileLimit, platform::FileLinks::Refuse))
        content = *existing;
    else if (const auto kind = fs::symlink_status(file, ec).type();
             kind != fs::file_type::not_found && kind != fs::file_type::symlink)
        return false;  // there but unreadable (a folder, too large): not ours to replace
    // A link at the name is moved aside by the write: the file starts anew with the one key.
    const std::string eol = content.empty() || content.find("\r\n") != std::string::npos ? "\r\n" : "\n";

    // Offsets of the key's value and of the place after the section's last entry.
    bool inSection = false, sectionSeen = false;
    // Stays npos until the section is seen. With repeated sections it ends up in the last one.
    std::size_t insertAt = std::string::npos;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const auto nl = content.find('\n', pos);
        const std::size_t next = nl == std::string::npos ? content.size() : nl + 1;
        // The line is taken without its LF, and the CR is dropped next, so line.size() covers only
        // the text that may be replaced.
        std::string line = content.substr(pos, (nl == std::string::npos ? content.size() : nl) - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = Trim(line);
        if (IsSectionLine(t)) {
            inSection = NamesSection(t, section);
            if (inSection) {
                sectionSeen = true;
                insertAt = next;
            }
        } else if (inSection) {
            // Searched in the untrimmed line so that the part up to the sign is kept as written: "
            // Ver = 1" set to 2 becomes " Ver =2", with its line end untouched.
            const auto eq = line.find('=');
            if (eq != std::string::npos && platform::EqualNoCaseAscii(Trim(line.substr(0, eq)), key)) {
                content.replace(pos, line.size(), line.substr(0, eq + 1) + value);
                return platform::WriteFileAtomically(file, content, 0644, platform::FileLinks::Refuse).ok;
            }
            // Blank lines do not move the insertion point, so a new key lands before the gap that
            // separates this section from the next.
            if (!t.empty())
                insertAt = next;
        }
        pos = next;
    }
    std::string entry = key + "=" + value + eol;
    if (sectionSeen) {
        // The section's last line ends the file without a line break. Adding y=2 to "[A]\nx=1"
        // must give "[A]\nx=1\ny=2\n", not "x=1y=2".
        if (insertAt == content.size() && !content.empty() && content.back() != '\n')
            entry = eol + entry;
        content.insert(insertAt, entry);
    } else {
        // The same care for a new section: its header must start on a line of its own.
        if (!content.empty() && content.back() != '\n')
            content += eol;
        content += "[" + section + "]" + eol + entry;
    }
    return platform::WriteFileAtomically(file, content, 0644, platform::FileLinks::Refuse).ok;
}
