/*
 * Collects facts about the machine and the user from os-release files, uname, environment
 * variables, time zone files and the interface list, and returns them as strings. Functions that
 * touch the system hand raw input to parsers that take it as arguments: OsName feeds
 * OsPrettyNameFrom, and TimeZoneName feeds TimeZoneNameFrom. The language and country lookups both
 * split a locale string and search a constant table. A fact that cannot be found comes back as an
 * empty string, except that OsName falls back to a "Linux " prefix. Nothing is cached, so calls
 * need no particular order.
 */
#include "platform/SystemInfo.h"

#include "platform/AtomicFile.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <utility>

namespace platform {

// The first line that starts with the key decides the result, even when its value is empty.
std::string OsPrettyNameFrom(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Steps past the newline; for a last line without one, pos ends up beyond the size and the
        // loop stops.
        pos = end + 1;
        constexpr std::string_view key = "PRETTY_NAME=";
        if (line.substr(0, key.size()) != key)
            continue;
        std::string_view v = line.substr(key.size());
        // Trailing blanks and a CR must go before the quote test, which expects the closing quote
        // to be the last character.
        while (!v.empty() && (v.back() == '\r' || v.back() == ' '))
            v.remove_suffix(1);
        std::string out;
        // The size check keeps a lone quote from counting as both opening and closing, which would
        // make size() - 2 wrap around.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
            for (size_t i = 0; i < v.size(); ++i) {
                // Drops the backslash and takes the next character literally, so a\"b gives a"b; a
                // backslash at the very end is kept.
                if (v[i] == '\\' && i + 1 < v.size())
                    ++i;
                out += v[i];
            }
        } else {
            out = std::string(v);
        }
        return out;
    }
    return {};
}

std::string KernelRelease()
{
    utsname u{};
    if (::uname(&u) != 0)
        return {};
    return u.release;
}

std::string OsName()
{
    // The second file is tried when the first cannot be read and also when it yields no name.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto text = ReadWholeFile(file, 65536)) {
            std::string name = OsPrettyNameFrom(*text);
            if (!name.empty())
                return name;
        }
    }
    return "Linux " + KernelRelease();
}

std::string UserLocale()
{
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // A variable that is set but empty counts as unset, so the next one is tried.
        if (v && *v)
            return v;
    }
    return {};
}

namespace {

// "ll_CC.codeset@modifier" -> {"ll", "CC"}.
std::pair<std::string, std::string> SplitLocale(std::string_view locale)
{
    // The codeset goes first so that its hyphen is not taken for the separator below:
    // "ko_KR.UTF-8" becomes "ko_KR", then "ko" and "KR". Without a '.' or '@', cut is npos and
    // substr keeps the whole string.
    size_t cut = locale.find_first_of(".@");
    locale = locale.substr(0, cut);
    size_t us = locale.find_first_of("_-");
    if (us == std::string_view::npos)
        return {std::string(locale), {}};
    return {std::string(locale.substr(0, us)), std::string(locale.substr(us + 1))};
}

struct NamePair {
    const char* code;
    const char* name;
};

// clang-format off
constexpr NamePair kLanguages[] = {
    {"ar", "Arabic"},     {"bg", "Bulgarian"}, {"cs", "Czech"},      {"da", "Danish"},     {"de", "German"},
    {"el", "Greek"},      {"en", "English"},   {"es", "Spanish"},    {"et", "Estonian"},   {"fa", "Persian"},
    {"fi", "Finnish"},    {"fil", "Filipino"}, {"fr", "French"},     {"he", "Hebrew"},     {"hi", "Hindi"},
    {"hr", "Croatian"},   {"hu", "Hungarian"}, {"id", "Indonesian"}, {"it", "Italian"},    {"ja", "Japanese"},
    {"kk", "Kazakh"},     {"ko", "Korean"},    {"lt", "Lithuanian"}, {"lv", "Latvian"},    {"mn", "Mongolian"},
    {"ms", "Malay"},      {"nb", "Norwegian"}, {"nl", "Dutch"},      {"no", "Norwegian"},  {"pl", "Polish"},
    {"pt", "Portuguese"}, {"ro", "Romanian"},  {"ru", "Russian"},    {"sk", "Slovak"},     {"sl", "Slovenian"},
    {"sr", "Serbian"},    {"sv", "Swedish"},   {"th", "Thai"},       {"tl", "Filipino"},   {"tr", "Turkish"},
    {"uk", "Ukrainian"},  {"vi", "Vietnamese"}, {"zh", "Chinese"},
};
// clang-format on

// clang-format off
constexpr NamePair kCountries[] = {
    {"AE", "United Arab Emirates"}, {"AR", "Argentina"}, {"AT", "Austria"},      {"AU", "Australia"},
    {"BE", "Belgium"},              {"BR", "Brazil"},    {"CA", "Canada"},       {"CH", "Switzerland"},
    {"CL", "Chile"},                {"CN", "China"},     {"CO", "Colombia"},     {"CZ", "Czechia"},
    {"DE", "Germany"},              {"DK", "Denmark"},   {"EG", "Egypt"},        {"ES", "Spain"},
    {"FI", "Finland"},              {"FR", "France"},    {"GB", "United Kingdom"}, {"GR", "Greece"},
    {"HK", "Hong Kong SAR"},        {"HU", "Hungary"},   {"ID", "Indonesia"},    {"IE", "Ireland"},
    {"IL", "Israel"},               {"IN", "India"},     {"IT", "Italy"},        {"JP", "Japan"},
    {"KR", "Korea"},                {"KZ", "Kazakhstan"}, {"MN", "Mongolia"},    {"MO", "Macao SAR"},
    {"MX", "Mexico"},               {"MY", "Malaysia"},  {"NL", "Netherlands"},  {"NO", "Norway"},
    {"NZ", "New Zealand"},          {"PE", "Peru"},      {"PH", "Philippines"},  {"PL", "Poland"},
    {"PT", "Portugal"},             {"RO", "Romania"},   {"RU", "Russia"},       {"SA", "Saudi Arabia"},
    {"SE", "Sweden"},               {"SG", "Singapore"}, {"TH", "Thailand"},     {"TR", "Turkey"},
    {"TW", "Taiwan"},               {"UA", "Ukraine"},   {"US", "United States"}, {"VN", "Vietnam"},
    {"ZA", "South Africa"},
};
// clang-format on

template <size_t N> std::string Lookup(const NamePair (&table)[N], std::string_view code)
{
    // Compares text exactly, case included; an empty code matches no entry and gives "".
    for (const auto& e : table)
        if (code == e.code)
            return e.name;
    return {};
}

}  // namespace

std::string LanguageNameFrom(std::string_view locale)
{
    auto [lang, country] = SplitLocale(locale);
    // These locales name no language; "C.UTF-8" also lands here because SplitLocale has removed
    // the codeset.
    if (lang == "C" || lang == "POSIX")
        return "English";
    return Lookup(kLanguages, lang);
}

std::string CountryNameFrom(std::string_view locale) { return Lookup(kCountries, SplitLocale(locale).second); }

// Tries the sources in order of precedence; one that yields an empty name falls through to the
// next, and the link is the last resort.
std::string TimeZoneNameFrom(const char* tz, const std::filesystem::path& timezoneFile,
                             const std::filesystem::path& localtimeLink)
{
    // Skips the 9 characters of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Berlin" gives
    // "Europe/Berlin"; a path without that part gives "".
    auto belowZoneinfo = [](const std::string& path) -> std::string {
        size_t p = path.find("zoneinfo/");
        return p == std::string::npos ? std::string() : path.substr(p + 9);
    };
    if (tz && *tz) {
        // POSIX allows a leading colon in TZ; it is not part of the name.
        std::string v = tz[0] == ':' ? tz + 1 : tz;
        // An absolute path outside a zoneinfo directory turns empty here, so the time zone file is
        // consulted next.
        if (!v.empty() && v[0] == '/')
            v = belowZoneinfo(v);
        if (!v.empty())
            return v;
    }
    if (auto text = ReadWholeFile(timezoneFile, 4096)) {
        std::string v = text->substr(0, text->find('\n'));
        while (!v.empty() && (v.back() == ' ' || v.back() == '\r' || v.back() == '\t'))
            v.pop_back();
        if (!v.empty())
            return v;
    }
    // With the error_code overload, a missing link or a regular file in its place leads to ""
    // instead of an exception.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(localtimeLink, ec);
    if (!ec)
        return belowZoneinfo(target.string());
    return {};
}

std::string TimeZoneName() { return TimeZoneNameFrom(std::getenv("TZ"), "/etc/timezone", "/etc/localtime"); }

std::string MacAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::string out;
    // Stops once an address is accepted, yet still reaches freeifaddrs, which must release the
    // list on every path after a successful getifaddrs.
    for (ifaddrs* a = list; a && out.empty(); a = a->ifa_next) {
        // getifaddrs may list an interface with a null address, so that test has to come first;
        // AF_PACKET entries carry the hardware address.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6)
            continue;
        bool allZero = true;
        for (int i = 0; i < 6; ++i)
            allZero = allZero && ll->sll_addr[i] == 0;
        if (allZero)
            continue;
        // Twelve hex digits and the terminating null.
        char buf[13];
        std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x%02x%02x", ll->sll_addr[0], ll->sll_addr[1], ll->sll_addr[2],
                      ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
        out = buf;
    }
    ::freeifaddrs(list);
    return out;
}

std::string LocalIpv4()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::string out;
    // Runs through the whole list without an early exit, so each match overwrites the one before.
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
            !(a->ifa_flags & IFF_UP))
            continue;
        char buf[INET_ADDRSTRLEN];
        // A failed conversion leaves the earlier result in place.
        if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf))
            out = buf;
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace platform
