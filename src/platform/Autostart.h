#pragma once
// The per-user autostart entry, standing in for a "Run" registry value: an XDG autostart file
// $XDG_CONFIG_HOME/autostart/<name>.desktop (fallback ~/.config/autostart). The command is stored
// as an Exec line quoted by the desktop-entry rules, so any path (blanks, quotes, '$', '%', '\')
// starts exactly that program.
//
// Thread contract: any thread; writes are atomic file replacements.
#include "platform/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The autostart folder ($XDG_CONFIG_HOME/autostart when absolute, else ~/.config/autostart).
std::filesystem::path AutostartFolder();
std::filesystem::path AutostartFile(std::string_view name);

// Writes (or replaces) the entry `name` starting `command` (argv[0] first). Names with "/" or
// control characters, an empty command and arguments with control characters are refused.
Result WriteAutostart(std::string_view name, const std::vector<std::string>& command);
// Removes the entry; a missing entry is fine.
Result RemoveAutostart(std::string_view name);
// The command of the entry `name`; nullopt when there is none or its Exec line does not parse.
std::optional<std::vector<std::string>> QueryAutostart(std::string_view name);

// The Exec value for `command` (quoting and escaping applied) and its inverse.
std::string QuoteExecLine(const std::vector<std::string>& command);
std::optional<std::vector<std::string>> ParseExecLine(std::string_view value);

}  // namespace platform
