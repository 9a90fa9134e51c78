#pragma once
// The saved sign-in IDs of the sign-in dialog and their file "UserOption/UserAccount.dat"
// (relative to the program folder), little-endian, no header:
//   int32 count, then per entry: int32 length in bytes (2 x UTF-16 units), the ID in UTF-16LE
//   without terminator.
// Only IDs are kept: never a password or a token. At most kMaxUserAccounts entries are written.
//
// Reading is bounded: an entry is read into room for kMaxUserAccountBytes bytes and taken up to
// its first NUL unit (so an ID holds at most 2047 units); an entry whose length is negative or
// larger than that room, or that runs past the end of the file, ends the reading and the IDs read
// before it are kept.
//
// Thread contract: plain functions without shared state; the sign-in dialog calls them on the UI
// thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxUserAccounts = 5;
inline constexpr std::size_t kMaxUserAccountBytes = 4094;  // a 4096-byte buffer keeps a NUL unit
inline constexpr const char* kUserAccountFile = "UserOption/UserAccount.dat";

// The bytes of the file for `ids` (the first kMaxUserAccounts of them).
std::string EncodeUserAccounts(const std::vector<std::string>& ids);
// The IDs the bytes hold, in file order (see the reading rule above).
std::vector<std::string> DecodeUserAccounts(std::string_view bytes);

// The IDs of `file`; empty when it does not open.
std::vector<std::string> LoadUserAccounts(const std::filesystem::path& file);
// Replaces `file` atomically (temporary file + rename) with mode 0600, making its folder when
// missing. False with `error` when nothing was written.
bool SaveUserAccounts(const std::filesystem::path& file, const std::vector<std::string>& ids,
                      std::string* error = nullptr);

// The list rules of the popup. AddUserAccount appends `id` when the list does not hold it yet
// (exact, case-sensitive) and holds fewer than kMaxUserAccounts; true when it was appended.
bool AddUserAccount(std::vector<std::string>& ids, std::string_view id);
// Removes the entry at `index`; an index past the end removes nothing (false).
bool RemoveUserAccount(std::vector<std::string>& ids, std::size_t index);
