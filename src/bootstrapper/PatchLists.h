#pragma once
// The documents of the bootstrapper's CDN folder and of the program folder, read and written in
// one place so the program and the data tool can never disagree:
//
// - VersionHash.inf (binary, little-endian): int32 count; per record int32 name length (0..2047),
//   the name's bytes (no terminator), 16 digest bytes (MD5 of the file).
// - FullPatchInfo.inf (binary, little-endian): int32 count (0 or less: no records); per record
//   int32 path length (0..2047), the path, int32 URL path length (0..2047), the URL path, 16 digest
//   bytes.
// - VersionInfo.txt: the first line is the published version (read like atoi).
// - download_info.txt: one relative path per line; the first empty line ends the list.
// - RemoveFiles.inf: "[folders]" and "[files]" headers (any letter case) and one entry per line.
//
// A binary list is read by its count; bytes after its last record are not looked at. Every count
// and length is checked against the bytes that remain; a list that runs short of its count, has a
// length out of range or a name that is not a safe relative path is malformed as a whole (no
// partial list). Names are the exact bytes of their record.
//
// Thread contract: free functions without state; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Longest name a list record may carry, in bytes.
inline constexpr std::int32_t kMaxListNameBytes = 2047;

struct VersionHashEntry {
    std::string name;       // relative path as listed ("\" or "/" between folders)
    std::string digestHex;  // 32 lower-case hex digits
};

struct RecoveryFileEntry {
    std::string path;       // relative to the program folder
    std::string urlPath;    // below the base address
    std::string digestHex;  // 32 lower-case hex digits
};

// nullopt when malformed; `error` (optional) says why.
std::optional<std::vector<VersionHashEntry>> ParseVersionHashList(std::string_view bytes, std::string* error = nullptr);
std::optional<std::vector<RecoveryFileEntry>> ParseFullPatchInfo(std::string_view bytes, std::string* error = nullptr);

// The file bytes of the lists. nullopt (and `error`) when an entry cannot be written: a name that
// the reader would refuse (too long, not a safe relative path) or a digest that is not 32 hex digits.
std::optional<std::string> SerializeVersionHashList(const std::vector<VersionHashEntry>& entries,
                                                    std::string* error = nullptr);
std::optional<std::string> SerializeFullPatchInfo(const std::vector<RecoveryFileEntry>& entries,
                                                  std::string* error = nullptr);

// True when `name` is a relative path that stays below its root by its text alone: not empty, no
// leading separator or drive, no ".." or empty component, no control character ("\" and "/" both
// separate). Whether links lead out is judged where the name meets the disk (SafeJoin).
bool IsSafeListName(std::string_view name);

// `name` with every "\" turned into "/": the form in which two spellings of one file compare equal.
std::string ListKey(std::string_view name);

// The first line of VersionInfo.txt as atoi reads it (leading blanks, optional sign, digits;
// anything else 0).
std::int32_t ParseVersionInfo(std::string_view text);

// The lines of download_info.txt up to the first empty one; one trailing CR of a line is dropped.
std::vector<std::string> ParseDownloadInfo(std::string_view text);

// One entry of RemoveFiles.inf.
struct RemoveEntry {
    bool isFolder = true;
    std::string path;  // lower-cased, trimmed, as written
};
// Lines lower-cased and trimmed of " \t\n\v" (a CR stays part of the line); "[folders]" and
// "[files]" switch the mode (folders before any header); empty lines are skipped.
std::vector<RemoveEntry> ParseRemoveList(std::string_view text);

// MD5 digest text of 16 bytes, and back (nullopt unless 32 hex digits).
std::string DigestHex(const std::uint8_t* digest);
std::optional<std::array<std::uint8_t, 16>> DigestBytes(std::string_view hex);
