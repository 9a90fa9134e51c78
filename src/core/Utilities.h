#pragma once
// Free helpers for text, the registry store, files and folders, processes and the system's
// identity. They hold no state and may be called from any thread (the UI thread and workers).
//
// Text: every string is UTF-8. The original's "ANSI" (narrow) and "wide" strings are both UTF-8
// here, so the conversion functions copy the text; they keep the original's capacity rule as a
// length check at the boundary where a caller has a fixed limit: a capacity in characters counts
// UTF-16 code units (an invalid byte counts as one unit), a capacity in bytes counts UTF-8 bytes.
//
// Paths: "/" separates folders. Names written with "\" (lists, documents, the original's stored
// paths) become "/" through ToNativePath; every name that comes from outside goes through
// SafeJoin before it touches the disk.
//
// Failures are results (false, 0, empty); nothing here shows a message or ends the program.
#include "core/LauncherConst.h"
#include "platform/RegistryStore.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using platform::RegistryRoot;

// ---- text ---------------------------------------------------------------------------------------

// `out` = `text` when its UTF-16 length is below `capacity` (room for a terminator); otherwise
// `out` is left alone and the result is false.
bool AnsiToWide(std::string_view text, std::string& out, std::size_t capacity);
bool Utf8ToWide(std::string_view text, std::string& out, std::size_t capacity);
// `out` = `text` when its byte length is below `capacity`; otherwise false, `out` left alone.
bool WideToAnsi(std::string_view text, std::string& out, std::size_t capacity);
// UTF-16 code units of a UTF-8 text (4-byte sequences count 2, invalid bytes 1 each).
std::size_t Utf16Length(std::string_view text);

// Every byte as "%XX" (upper-case hex); nothing is left unchanged ("abc" -> "%61%62%63").
std::string UrlEncode(std::string_view bytes);
// A query value: every byte %-encoded except letters, digits, "-._~" and the characters a query
// value may hold as they are (":/?@!$'()*,;="), so "&", "+", "#", "%", spaces and non-ASCII bytes
// cannot end the value or change the address. A valid address or token comes back unchanged.
std::string QueryValueEncode(std::string_view text);
// `out` = `text` with each "%" and two hex digits (either case) turned into that byte; "+" stays
// "+", a "%" not followed by two hex digits is copied unchanged. Returns the bytes written.
std::int32_t UrlDecode(std::string_view text, std::string& out);

// The address with the value of every query parameter whose name holds "token", "key", "secret",
// "password", "otp" or "sig" (in any case, after %-decoding; parameters end at '&' or ';')
// replaced by "***", and so is the password of the address's user part ("user:***@host"): the
// one form in which an address reaches a log line, a report or an error text.
std::string RedactUrl(const std::string& url);

// Replaces every `from` in `text`, left to right, resuming after the inserted text, so
// ("aaa", "a", "aa") gives "aaaaaa". An empty `from` changes nothing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);
std::string ReplaceAll(std::string&& text, std::string_view from, std::string_view to);
void ReplaceAllW(std::string& text, std::string_view from, std::string_view to);

// `text` without leading and trailing characters of `set`.
std::string TrimString(std::string_view text, std::string_view set = LauncherConst::TrimChars);
// True when `text` is not empty and all of it is ASCII decimal digits.
bool IsAllDigits(std::string_view text);
// The C library's decimal conversion: leading white space skipped, stops at the first non-digit
// (0 when there is none), out-of-range values clamped to int32.
std::int32_t DecimalPrefix(const std::string& text);
// The pieces between separators in order; no piece after a trailing separator ("a,,b," ->
// "a", "", "b"; "" -> none).
std::vector<std::string> SplitString(std::string_view text, char separator);
// The social sign-in reply token: looks at the first three "&"-separated pieces; the piece holding
// "user_otp=" gives `oneTimePassword`, the one holding "user_key=" gives `userKey` (each the piece
// with that text removed), "result_code=" is read and not used; the last piece for a key wins.
// Both outputs are always assigned (empty when no piece holds their key).
void ParseSnsQueryPair(std::string_view token, std::string& userKey, std::string& oneTimePassword);

// ---- registry (the process's store, platform::Registry()) ----------------------------------------

// Reads a string value into `out`. When the key does not exist `out` is unchanged; when the key
// exists but the value is missing or of another type `out` becomes "". Values are read whole.
bool ReadRegistryString(RegistryRoot root, std::string_view key, std::string_view name, std::string& out);
// `out` keeps its value when the key or value is missing or has another type.
bool ReadRegistryDword(RegistryRoot root, std::string_view key, std::string_view name, std::uint32_t& out);
bool ReadRegistryQword(RegistryRoot root, std::string_view key, std::string_view name, std::uint64_t& out);
bool RegistryKeyExists(RegistryRoot root, std::string_view key);
// Sets a string value in an existing key; false (nothing written) when the key does not exist.
// The autorun value (HKCU "Software\Microsoft\Windows\CurrentVersion\Run", whose key always
// exists) is also mirrored to the XDG autostart entry of the same name: a command writes it, an
// empty text removes it.
bool WriteRegistryString(RegistryRoot root, std::string_view key, std::string_view name, std::string_view text);
// "ESUTIME" (qword) = now in seconds since 1970, in an existing key.
bool WriteLastRunTime(RegistryRoot root, std::string_view key);
// "Language" (dword), in an existing key.
bool WriteLanguageValue(RegistryRoot root, std::string_view key, std::int32_t languageId);
// "VERSION" (dword), in an existing key.
bool WriteVersionValue(RegistryRoot root, std::string_view key, std::int32_t version);
// Creates or opens the key and sets "PATH", "FILENAME" (strings) and "VERSION" (dword).
bool CreateGameRegistryKey(RegistryRoot root, std::string_view key, std::string_view path, std::string_view fileName,
                           std::int32_t version);

// ---- files and folders ----------------------------------------------------------------------------

// The program folder, ending in "/".
std::string GetModuleDirectory();
// a + "/" + b + "/".
std::string JoinDirectory(std::string_view a, std::string_view b);
// Splits `path` at `separator` and creates each folder before the last piece (the last piece is a
// file name), joining the pieces with "/"; existing folders are fine. False when one fails.
bool MakeDirectories(std::string_view path, char separator);
// Creates the folder up to each "/" or "\" of `path` that does not exist yet (a last piece
// without a separator after it is not created). False when one cannot be created.
bool EnsureDirectory(std::string_view path);
// Removes the folder with everything in it. Refused (false, nothing removed): an empty path (the
// original took it as the current folder), "/", the home folder, the program folder and any
// folder holding one of them. Symbolic links are removed, never followed.
bool DeleteDirectoryTree(std::string_view folder);
// Size of a regular file in bytes; 0 when it cannot be read.
std::uint64_t GetFileSize64(std::string_view path);
// True when the path text contains "C:\Program Files" or "C:/Program Files" (case-sensitive,
// anywhere, so "C:\Program Files (x86)\..." counts). Paths kept from the original's data
// are judged by their text; a Linux install folder never matches.
bool IsProgramFilesPath(std::string_view path);
// Appends "<text> [YYYY-MM-DD,hh-mm-ss]\n" (local time) to "log/<fileName>"; with `truncate`
// empties the file and writes nothing. The folder "log" is not created here.
bool AppendLogLine(std::string_view fileName, std::string_view text, bool truncate);

// Turns every "\" into "/".
std::string ToNativePath(std::string_view path);
// `root` joined with a name from outside (a list, manifest or document), or nullopt when the name
// is unsafe: empty, absolute, with a drive letter ("C:"), a ".." component, a control character,
// no component at all, or a result that (after resolving existing links) leaves `root`.
// "\" counts as a separator; a run of separators counts as one ("a\\b" and "a//b" name "a/b");
// "." components and trailing separators are ignored.
std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& root, std::string_view relative);
// The name SafeJoin writes below its root for `relative`, as one "/"-separated text: "\" made
// "/", runs of separators collapsed, "." components and trailing separators dropped (".\a\\b/"
// gives "a/b"). Empty for a name whose text SafeJoin refuses.
std::string NormalizedRelativeName(std::string_view relative);
// True when a name relative to a game folder falls inside one of the engine's own work folders
// there (LauncherConst::GameWorkFolders), however spelled: any case, "\" or "/", doubled
// separators, "./" parts. False for a name that SafeJoin refuses anyway.
bool IsInGameWorkFolder(std::string_view relative);
// SafeJoin for the name of a game file from the service (patch lists, the restore list, the install
// manifest): also nullopt when the name falls inside a work folder (IsInGameWorkFolder), where a
// file from the service would overwrite the engine's own state.
std::optional<std::filesystem::path> SafeJoinGameFile(const std::filesystem::path& root, std::string_view relative);

// ---- system and processes -------------------------------------------------------------------------

// Current UTC time as "YYYY-MM-DDThh:mm:ss".
std::string GetUtcTimeString();
// "%.2f GB" from 2^30 bytes, "%.2f MB" from 2^20, "%.2f KB" from 1024, else "%llu Byte".
std::string FormatByteSize(std::uint64_t bytes);
// The system's text for an errno code (an 0x8007xxxx code is reduced to its low 16 bits first);
// "" for a code the system does not know. `languageId` is not used: texts follow the C library's
// message locale.
std::string FormatErrorMessage(std::int32_t code, std::int32_t languageId = 0);
// Hardware address of the first non-loopback adapter, 12 lower-case hex digits; "" when none.
std::string GetMacAddress();
// The last listed non-loopback IPv4 address; "" when none.
std::string GetLocalIp();
// English country / language name of the user's locale ("Korea" / "Korean"); "" when unknown.
std::string GetCountryName();
std::string GetLanguageName();
// Time zone name, e.g. "Europe/Berlin"; "" when unknown.
std::string GetTimeZoneName();
// The distribution's name ("Debian GNU/Linux 12 (bookworm)"), else "Linux <kernel release>".
std::string GetOsName();
// The default browser's executable and private-window switch: firefox gives "firefox" and
// "-private-window ", chromium and chrome give their executable and "--incognito "; any other
// (or none) gives two empty strings.
void GetDefaultBrowser(std::string& executable, std::string& privateSwitch);
// Whether a process with exactly this executable file name runs (case-sensitive); false when the
// process list cannot be read.
bool IsProcessRunning(std::string_view executableName);

struct ProcessCheck {
    bool listRead = false;  // false: the process list could not be read
    bool running = false;
};
// The same test, telling an unreadable process list apart. It never ends the program: a caller
// that must stop when the list is unreadable does so itself.
ProcessCheck CheckProcessRunning(std::string_view executableName);
