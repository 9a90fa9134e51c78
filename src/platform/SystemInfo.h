#pragma once
// Facts about the system and the user's settings, for reports and the page. Each function reads
// the system afresh; the `...From` variants take their input explicitly (tests, other roots).
//
// Thread contract: all functions may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// PRETTY_NAME of /etc/os-release (or /usr/lib/os-release), e.g. "Debian GNU/Linux 12 (bookworm)";
// else "Linux <kernel release>".
std::string OsName();
// PRETTY_NAME of an os-release text ("" when it has none); quotes and escapes removed.
std::string OsPrettyNameFrom(std::string_view osReleaseText);
// The kernel release (uname -r).
std::string KernelRelease();

// The locale that names the user's language: $LC_ALL, else $LC_MESSAGES, else $LANG.
std::string UserLocale();
// English name of the locale's language ("ko_KR.UTF-8" -> "Korean"); "" when unknown.
std::string LanguageNameFrom(std::string_view locale);
// English name of the locale's country ("ko_KR.UTF-8" -> "Korea"); "" when none or unknown.
std::string CountryNameFrom(std::string_view locale);

// The time zone name ("Europe/Berlin"): $TZ, else /etc/timezone, else the /etc/localtime link
// target below "zoneinfo/"; "" when none is known.
std::string TimeZoneName();
// The same from explicit inputs (tz: value of $TZ or null).
std::string TimeZoneNameFrom(const char* tz, const std::filesystem::path& timezoneFile,
                             const std::filesystem::path& localtimeLink);

// Hardware address of the first non-loopback adapter with one, as 12 lower-case hex digits;
// "" when there is none.
std::string MacAddress();
// The last listed IPv4 address of a non-loopback adapter that is up, dotted; "" when none.
std::string LocalIpv4();

}  // namespace platform
