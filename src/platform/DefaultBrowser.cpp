/*
 * Builds the ordered list of mimeapps.list paths from the environment, then scans them until one
 * names an http handler. Each file is read whole and walked line by line, taking the key only
 * under the default-applications heading; a file that can't be read or has no usable entry passes
 * the search on to the next. Nothing is cached, so a later call sees changes to the environment
 * and files.
 */
#include "platform/DefaultBrowser.h"

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"

#include <cstdlib>

namespace platform {

namespace {

// An unset or empty variable uses the fallback; relative and empty parts are dropped, so
// "conf::/etc/xdg" gives only /etc/xdg. A variable with relative parts alone gives an empty list,
// not the fallback.
std::vector<std::filesystem::path> EnvList(const char* var, const char* fallback)
{
    const char* v = std::getenv(var);
    std::string_view s = (v && *v) ? v : fallback;
    std::vector<std::filesystem::path> out;
    while (!s.empty()) {
        size_t colon = s.find(':');
        auto part = s.substr(0, colon);
        if (!part.empty() && part[0] == '/')
            out.emplace_back(part);
        if (colon == std::string_view::npos)
            break;
        s.remove_prefix(colon + 1);
    }
    return out;
}

std::filesystem::path EnvFolder(const char* var, const char* homeRelative)
{
    const char* v = std::getenv(var);
    if (v && v[0] == '/')
        return v;
    return HomeFolder() / homeRelative;
}

}  // namespace

std::vector<std::filesystem::path> MimeappsFiles()
{
    std::vector<std::filesystem::path> out;
    out.push_back(EnvFolder("XDG_CONFIG_HOME", ".config") / "mimeapps.list");
    for (const auto& d : EnvList("XDG_CONFIG_DIRS", "/etc/xdg"))
        out.push_back(d / "mimeapps.list");
    out.push_back(EnvFolder("XDG_DATA_HOME", ".local/share") / "applications" / "mimeapps.list");
    for (const auto& d : EnvList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        out.push_back(d / "applications" / "mimeapps.list");
    return out;
}

std::string DefaultBrowserDesktopIdFrom(const std::vector<std::filesystem::path>& files)
{
    for (const auto& file : files) {
        auto text = ReadWholeFile(file, 1024 * 1024);
        if (!text)
            continue;
        bool inDefaults = false;
        size_t pos = 0;
        while (pos < text->size()) {
            size_t end = text->find('\n', pos);
            if (end == std::string::npos)
                end = text->size();
            std::string line = text->substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line[0] == '[') {
                inDefaults = line == "[Default Applications]";
                continue;
            }
            // The "=" in the key keeps the https handler's line from matching.
            constexpr std::string_view key = "x-scheme-handler/http=";
            if (!inDefaults || line.compare(0, key.size(), key) != 0)
                continue;
            // The value is a ";"-separated list; the first entry is the default.
            std::string value = line.substr(key.size());
            // With no ";" the whole value stays. An empty first entry, as in ";b.desktop", doesn't
            // end the search.
            value = value.substr(0, value.find(';'));
            if (!value.empty())
                return value;
        }
    }
    return {};
}

std::string DefaultBrowserDesktopId() { return DefaultBrowserDesktopIdFrom(MimeappsFiles()); }

}  // namespace platform
