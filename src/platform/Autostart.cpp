/*
 * Turns a program name and argument list into a desktop-entry file and reads the list back.
 * Writing checks the name and arguments, makes the folder, encodes the command with QuoteExecLine
 * and replaces the file; querying finds the Exec line and hands it to ParseExecLine. The two
 * codecs mirror each other: encoding quotes, doubles percent signs, then doubles backslashes,
 * while decoding undoes the backslash layer first, so a change in one needs the matching change in
 * the other.
 */
#include "platform/Autostart.h"

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace platform {

namespace {

// The name becomes one path part, so a slash is refused to keep the file inside the autostart
// folder; it also goes into the Name line, where a line break would start a new key.
bool ValidName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           !HasControlChar(name);
}

// An argument holding one of these is put in double quotes. '%' is absent because it is doubled
// inside and outside quotes alike.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::filesystem::path AutostartFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base = (xdg && xdg[0] == '/') ? std::filesystem::path(xdg) : HomeFolder() / ".config";
    return base / "autostart";
}

std::filesystem::path AutostartFile(std::string_view name)
{
    return AutostartFolder() / (std::string(name) + ".desktop");
}

// Example: the argument a$b becomes "a\$b" with its quotes, then "a\\$b" in the value; 50% needs
// no quotes and becomes 50%%.
std::string QuoteExecLine(const std::vector<std::string>& command)
{
    std::string line;
    for (const auto& arg : command) {
        if (!line.empty())
            line += ' ';
        // An empty argument must be quoted, or it would vanish between two blanks.
        bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
        std::string q;
        if (quote) {
            q += '"';
            for (char c : arg) {
                if (c == '"' || c == '`' || c == '$' || c == '\\')
                    q += '\\';
                q += c;
            }
            q += '"';
        } else {
            q = arg;
        }
        for (char c : q) {
            if (c == '%')
                line += "%%";  // not a field code
            else
                line += c;
        }
    }
    // The string-value escape comes on top of the quoting: every "\" is written twice.
    std::string value;
    for (char c : line) {
        if (c == '\\')
            value += "\\\\";
        else
            value += c;
    }
    return value;
}

std::optional<std::vector<std::string>> ParseExecLine(std::string_view value)
{
    std::string line;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\\') {
            line += c;
            continue;
        }
        if (++i >= value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's': line += ' '; break;
        case 'n': line += '\n'; break;
        case 't': line += '\t'; break;
        case 'r': line += '\r'; break;
        case '\\': line += '\\'; break;
        // An unknown escape keeps its backslash for the quote pass below, so a file holding "a\$b"
        // with a single backslash still yields a$b.
        default: line += '\\'; line += value[i];
        }
    }
    std::vector<std::string> out;
    std::string current;
    // inArg tells an empty quoted argument, which is kept, from a run of blanks, which adds
    // nothing.
    bool inArg = false, inQuote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Tested before the quote state, so it holds inside quotes too. A dropped code leaves
        // inArg alone: app %U gives just app.
        if (c == '%') {
            if (i + 1 >= line.size())
                return std::nullopt;
            if (line[++i] == '%') {
                current += '%';
                inArg = true;
            }
            continue;  // other field codes expand to nothing here
        }
        if (inQuote) {
            if (c == '"') {
                inQuote = false;
            } else if (c == '\\' && i + 1 < line.size() &&
                       std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
                current += line[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArg)
                out.push_back(std::move(current));
            current.clear();
            inArg = false;
        } else if (c == '"') {
            inQuote = inArg = true;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inQuote)
        return std::nullopt;
    if (inArg)
        out.push_back(std::move(current));
    return out;
}

Result WriteAutostart(std::string_view name, const std::vector<std::string>& command)
{
    if (!ValidName(name))
        return Result::Fail("invalid autostart name '" + std::string(name) + "'");
    if (command.empty() || command[0].empty())
        return Result::Fail("empty autostart command");
    // QuoteExecLine copies a line break as it is, which would end the Exec line early, so such
    // arguments are stopped here.
    for (const auto& arg : command)
        if (HasControlChar(arg))
            return Result::Fail("control character in the autostart command");
    auto folder = AutostartFolder();
    // Must come before the write, which needs an existing folder.
    if (auto made = MakeFolderChain(folder, 0700); !made)
        return made;
    std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                       "\nExec=" + QuoteExecLine(command) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomically(AutostartFile(name), text, 0644);
}

Result RemoveAutostart(std::string_view name)
{
    if (!ValidName(name))
        return Result::Fail("invalid autostart name '" + std::string(name) + "'");
    auto file = AutostartFile(name);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return Result::Fail(ErrnoText("remove", file, errno));
    return Result::Ok();
}

std::optional<std::vector<std::string>> QueryAutostart(std::string_view name)
{
    if (!ValidName(name))
        return std::nullopt;
    auto text = ReadWholeFile(AutostartFile(name), 1024 * 1024);
    if (!text)
        return std::nullopt;
    size_t pos = 0;
    bool inEntry = false;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos)
            end = text->size();
        std::string_view line(text->data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // Exec lines of other groups are passed over; the first one in the main group decides,
        // even when it does not parse.
        if (inEntry && line.substr(0, 5) == "Exec=")
            return ParseExecLine(line.substr(5));
    }
    return std::nullopt;
}

}  // namespace platform
