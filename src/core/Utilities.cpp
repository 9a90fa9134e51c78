#include "core/Utilities.h"

#include "platform/AsciiText.h"
#include "platform/Autostart.h"
#include "platform/DefaultBrowser.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool IsRunKey(RegistryRoot root, std::string_view key)
{
    while (!key.empty() && key.front() == '\\')
        key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return root == RegistryRoot::HKCU && platform::EqualNoCaseAscii(key, kRunKey);
}

}  // namespace

// ---- text ---------------------------------------------------------------------------------------

std::size_t Utf16Length(std::string_view text)
{
    std::size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            ++units;
            ++i;
            continue;
        }
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

bool AnsiToWide(std::string_view text, std::string& out, std::size_t capacity)
{
    return Utf8ToWide(text, out, capacity);
}

bool Utf8ToWide(std::string_view text, std::string& out, std::size_t capacity)
{
    if (Utf16Length(text) >= capacity)
        return false;
    out.assign(text);
    return true;
}

bool WideToAnsi(std::string_view text, std::string& out, std::size_t capacity)
{
    if (text.size() >= capacity)
        return false;
    out.assign(text);
    return true;
}

std::string UrlEncode(std::string_view bytes)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string QueryValueEncode(std::string_view text)
{
    static constexpr std::string_view kKept = "-._~:/?@!$'()*,;=";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || kKept.find(ch) != std::string_view::npos)
            out += ch;
        else
            out += UrlEncode(std::string_view(&ch, 1));
    }
    return out;
}

std::int32_t UrlDecode(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int h = platform::HexDigitValue(text[i + 1]), l = platform::HexDigitValue(text[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return static_cast<std::int32_t>(out.size());
}

namespace {

// A query parameter that may carry a secret: a token, key, secret, password, one-time password or
// signature. Names are matched by what they hold, so "api_key", "X-Signature" and "webtoken" count.
bool IsSecretParameterName(const std::string& name)
{
    const std::string lower = platform::AsciiLowered(name);
    for (const char* word : {"token", "key", "secret", "password", "otp", "sig"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// The address with the password of its user part ("scheme://user:password@host") replaced by
// "***". The authority ends at the first '/', '?' or '#' after "://"; its user part ends at the
// last '@' in it, so a password holding an '@' is masked whole.
std::string MaskUserPassword(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos || url.find_first_of("?#") < scheme)
        return url;
    const auto start = scheme + 3;
    const auto end = std::min(url.find_first_of("/?#", start), url.size());
    const auto at = url.rfind('@', end == start ? start : end - 1);
    if (at == std::string::npos || at < start)
        return url;
    const auto colon = url.find(':', start);
    if (colon >= at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace

std::string RedactUrl(const std::string& address)
{
    const std::string url = MaskUserPassword(address);
    const auto query = url.find('?');
    if (query == std::string::npos)
        return url;
    std::string out = url.substr(0, query + 1);
    size_t pos = query + 1;
    while (pos <= url.size()) {
        // Servers split a query at ';' as well as at '&'.
        size_t end = url.find_first_of("&;", pos);
        if (end == std::string::npos)
            end = url.size();
        std::string item = url.substr(pos, end - pos);
        const auto eq = item.find('=');
        const std::string name = item.substr(0, eq);
        // The name as the server reads it: "%74oken" is "token".
        std::string decoded;
        UrlDecode(name, decoded);
        if (eq != std::string::npos && IsSecretParameterName(decoded))
            item = name + "=***";
        out += item;
        if (end < url.size())
            out += url[end];
        pos = end + 1;
    }
    return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string ReplaceAll(std::string&& text, std::string_view from, std::string_view to)
{
    ReplaceAll(text, from, to);
    return std::move(text);
}

void ReplaceAllW(std::string& text, std::string_view from, std::string_view to) { ReplaceAll(text, from, to); }

std::string TrimString(std::string_view text, std::string_view set)
{
    size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(set);
    return std::string(text.substr(first, last - first + 1));
}

std::int32_t DecimalPrefix(const std::string& text)
{
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

bool IsAllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<std::string> SplitString(std::string_view text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void ParseSnsQueryPair(std::string_view token, std::string& userKey, std::string& oneTimePassword)
{
    std::string key, otp;
    auto pieces = SplitString(token, '&');
    for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
        std::string piece = pieces[i];
        if (piece.find("user_otp=") != std::string::npos) {
            ReplaceAll(piece, "user_otp=", "");
            otp = piece;
        } else if (piece.find("user_key=") != std::string::npos) {
            ReplaceAll(piece, "user_key=", "");
            key = piece;
        }
        // "result_code=" is part of the reply but carries nothing the caller uses.
    }
    userKey = key;
    oneTimePassword = otp;
}

// ---- registry -----------------------------------------------------------------------------------

bool ReadRegistryString(RegistryRoot root, std::string_view key, std::string_view name, std::string& out)
{
    const auto& store = platform::Registry();
    if (!store.KeyExists(root, key))
        return false;
    auto value = store.ReadString(root, key, name);
    out = value.value_or(std::string());
    return value.has_value();
}

bool ReadRegistryDword(RegistryRoot root, std::string_view key, std::string_view name, std::uint32_t& out)
{
    auto value = platform::Registry().ReadDword(root, key, name);
    if (value)
        out = *value;
    return value.has_value();
}

bool ReadRegistryQword(RegistryRoot root, std::string_view key, std::string_view name, std::uint64_t& out)
{
    auto value = platform::Registry().ReadQword(root, key, name);
    if (value)
        out = *value;
    return value.has_value();
}

bool RegistryKeyExists(RegistryRoot root, std::string_view key) { return platform::Registry().KeyExists(root, key); }

bool WriteRegistryString(RegistryRoot root, std::string_view key, std::string_view name, std::string_view text)
{
    const auto& store = platform::Registry();
    if (IsRunKey(root, key)) {
        // The system's Run key always exists; its values start programs at log-in.
        if (!store.CreateKey(root, key))
            return false;
        bool mirrored =
            text.empty() ? platform::RemoveAutostart(name).ok : platform::WriteAutostart(name, {std::string(text)}).ok;
        return store.WriteString(root, key, name, text).ok && mirrored;
    }
    return store.WriteString(root, key, name, text).ok;
}

bool WriteLastRunTime(RegistryRoot root, std::string_view key)
{
    return platform::Registry().WriteQword(root, key, "ESUTIME", static_cast<std::uint64_t>(std::time(nullptr))).ok;
}

bool WriteLanguageValue(RegistryRoot root, std::string_view key, std::int32_t languageId)
{
    return platform::Registry().WriteDword(root, key, "Language", static_cast<std::uint32_t>(languageId)).ok;
}

bool WriteVersionValue(RegistryRoot root, std::string_view key, std::int32_t version)
{
    return platform::Registry().WriteDword(root, key, "VERSION", static_cast<std::uint32_t>(version)).ok;
}

bool CreateGameRegistryKey(RegistryRoot root, std::string_view key, std::string_view path, std::string_view fileName,
                           std::int32_t version)
{
    const auto& store = platform::Registry();
    if (!store.CreateKey(root, key))
        return false;
    store.WriteString(root, key, "PATH", path);
    store.WriteString(root, key, "FILENAME", fileName);
    store.WriteDword(root, key, "VERSION", static_cast<std::uint32_t>(version));
    return true;
}

// ---- files and folders ----------------------------------------------------------------------------

std::string GetModuleDirectory()
{
    std::string dir = platform::ProgramDir().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string JoinDirectory(std::string_view a, std::string_view b)
{
    return std::string(a) + "/" + std::string(b) + "/";
}

bool MakeDirectories(std::string_view path, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = path.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(path.substr(start));
            break;
        }
        pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    std::string folder;
    bool ok = true;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (i > 0)
            folder += '/';
        folder += pieces[i];
        if (folder.empty() || folder == "/" || pieces[i].empty())
            continue;
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            ok = false;
    }
    return ok;
}

bool EnsureDirectory(std::string_view path)
{
    std::string native = ToNativePath(path);
    for (size_t i = 0; i < native.size(); ++i) {
        if (native[i] != '/' || i == 0)
            continue;
        std::string folder = native.substr(0, i);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0)
            continue;
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool DeleteDirectoryTree(std::string_view folder)
{
    if (folder.empty())
        return false;
    return platform::RemoveTree(ToNativePath(folder)).ok;
}

std::uint64_t GetFileSize64(std::string_view path)
{
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool IsProgramFilesPath(std::string_view path)
{
    return path.find("C:\\Program Files") != std::string_view::npos ||
           path.find("C:/Program Files") != std::string_view::npos;
}

bool AppendLogLine(std::string_view fileName, std::string_view text, bool truncate)
{
    std::string file = "log/" + std::string(fileName);
    const int fd = platform::OpenAppendOnlyFile(file, truncate);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "ab");
    if (!f) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool ok = true;
    if (!truncate) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, " [%04d-%02d-%02d,%02d-%02d-%02d]\n", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        std::string line = std::string(text) + stamp;
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    return std::fclose(f) == 0 && ok;
}

std::string ToNativePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

namespace {

// The components of a relative name in "/" form: a run of separators counts as one (the lists
// write doubled backslashes), "." components are dropped. False for an empty, absolute, drive,
// "..", or control-character name, or one with no component left.
bool SplitRelativeName(std::string_view name, std::vector<std::string_view>& parts)
{
    if (name.empty() || name[0] == '/' || platform::HasControlChar(name))
        return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (std::size_t start = 0; start < name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    return !parts.empty();
}

}  // namespace

std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& root, std::string_view relative)
{
    std::vector<std::string_view> parts;
    const std::string name = ToNativePath(relative);
    if (!SplitRelativeName(name, parts))
        return std::nullopt;
    std::filesystem::path result = root;
    for (std::string_view part : parts)
        result /= part;
    // Links inside the root must not lead out of it.
    std::error_code ec;
    auto canonicalRoot = std::filesystem::weakly_canonical(root, ec);
    if (ec)
        return std::nullopt;
    // A root that does not exist yet keeps its trailing separator as an empty last element.
    if (!canonicalRoot.has_filename())
        canonicalRoot = canonicalRoot.parent_path();
    auto canonicalResult = std::filesystem::weakly_canonical(result, ec);
    if (ec)
        return std::nullopt;
    auto r = canonicalRoot.begin();
    auto p = canonicalResult.begin();
    for (; r != canonicalRoot.end(); ++r, ++p) {
        if (p == canonicalResult.end() || *r != *p)
            return std::nullopt;
    }
    if (p == canonicalResult.end())
        return std::nullopt;  // the root itself is not a name below it
    return result;
}

std::string NormalizedRelativeName(std::string_view relative)
{
    std::vector<std::string_view> parts;
    const std::string name = ToNativePath(relative);
    if (!SplitRelativeName(name, parts))
        return {};
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

bool IsInGameWorkFolder(std::string_view relative)
{
    std::vector<std::string_view> parts;
    const std::string name = ToNativePath(relative);
    if (!SplitRelativeName(name, parts))
        return false;
    const std::string first = platform::AsciiLowered(parts.front());
    return std::any_of(std::begin(LauncherConst::GameWorkFolders), std::end(LauncherConst::GameWorkFolders),
                       [&](std::string_view folder) { return platform::AsciiLowered(folder) == first; });
}

std::optional<std::filesystem::path> SafeJoinGameFile(const std::filesystem::path& root, std::string_view relative)
{
    if (IsInGameWorkFolder(relative))
        return std::nullopt;
    return SafeJoin(root, relative);
}

// ---- system and processes -------------------------------------------------------------------------

std::string GetUtcTimeString()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string FormatByteSize(std::uint64_t bytes)
{
    char buf[64];
    if (bytes >= (1ull << 30))
        std::snprintf(buf, sizeof buf, "%.2lf GB", static_cast<double>(bytes) / static_cast<double>(1ull << 30));
    else if (bytes >= (1ull << 20))
        std::snprintf(buf, sizeof buf, "%.2lf MB", static_cast<double>(bytes) / static_cast<double>(1ull << 20));
    else if (bytes >= 1024)
        std::snprintf(buf, sizeof buf, "%.2lf KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%llu Byte", static_cast<unsigned long long>(bytes));
    return buf;
}

std::string FormatErrorMessage(std::int32_t code, std::int32_t /*languageId*/)
{
    auto u = static_cast<std::uint32_t>(code);
    if ((u & 0xFFFF0000u) == 0x80070000u)
        code = static_cast<std::int32_t>(u & 0xFFFFu);
    if (code != 0 && !strerrorname_np(code))
        return {};
    char buf[256];
    return strerror_r(code, buf, sizeof buf);
}

std::string GetMacAddress() { return platform::MacAddress(); }
std::string GetLocalIp() { return platform::LocalIpv4(); }
std::string GetCountryName() { return platform::CountryNameFrom(platform::UserLocale()); }
std::string GetLanguageName() { return platform::LanguageNameFrom(platform::UserLocale()); }
std::string GetTimeZoneName() { return platform::TimeZoneName(); }
std::string GetOsName() { return platform::OsName(); }

void GetDefaultBrowser(std::string& executable, std::string& privateSwitch)
{
    struct Browser {
        std::string_view desktopId, executable, privateSwitch;
    };
    static constexpr Browser kBrowsers[] = {
        {"firefox.desktop", "firefox", "-private-window "},
        {"firefox-esr.desktop", "firefox-esr", "-private-window "},
        {"org.mozilla.firefox.desktop", "firefox", "-private-window "},
        {"chromium.desktop", "chromium", "--incognito "},
        {"chromium-browser.desktop", "chromium-browser", "--incognito "},
        {"google-chrome.desktop", "google-chrome", "--incognito "},
    };
    executable.clear();
    privateSwitch.clear();
    const std::string id = platform::DefaultBrowserDesktopId();
    for (const auto& b : kBrowsers)
        if (id == b.desktopId) {
            executable = b.executable;
            privateSwitch = b.privateSwitch;
            return;
        }
}

bool IsProcessRunning(std::string_view executableName)
{
    return platform::IsProcessNameRunning(executableName).value_or(false);
}

ProcessCheck CheckProcessRunning(std::string_view executableName)
{
    auto running = platform::IsProcessNameRunning(executableName);
    return {running.has_value(), running.value_or(false)};
}
