#pragma once
// INI-style text files ("[section]" lines and "key=value" lines), as the games' "PatchInfo/Patch.ini"
// uses them: section and key names compared without ASCII case, values trimmed of blanks and tabs.
// Writes change only the one line (other lines keep their bytes) and replace the file atomically.
// These are files of ours: nothing is read or written through a symbolic link at their name; a
// write moves such a link aside and makes a fresh file.
#include <filesystem>
#include <optional>
#include <string>

// Text of `key` in `[section]`; nullopt when the file, the section or the key is missing.
std::optional<std::string> ReadProfileString(const std::filesystem::path& file, const std::string& section,
                                             const std::string& key);

// Sets `key` in `[section]`, changing only that line (or adding it at the end of the section, or
// the section at the end of the file); new lines take the file's line end (CR LF for a new file).
// The folder must exist. False when the file cannot be read or written.
bool WriteProfileString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                        const std::string& value);
