#pragma once
// The per-user folder for lock files and message sockets: $XDG_RUNTIME_DIR/kesu when the runtime
// folder is set, absolute and ours; otherwise "kesu/run" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), where no other user can make it first; /tmp/kesu-<uid> only
// when that cannot be had (or a socket path in it would be too long). Each folder is made 0700 and
// is accepted only when it is a real folder (no link) owned by us without group/other access.
//
// Thread contract: any thread.
#include "platform/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder, created when missing; nullopt (and `error`) when no safe folder can be had.
std::optional<std::filesystem::path> RuntimeFolder(std::string* error = nullptr);

// The per-user folder for the lock files of locks that guard files (a game folder, the one
// launcher that changes the program folder): "locks" in the registry store's folder
// (RegistryStore::DefaultFolder). Unlike the runtime folder it does not follow $XDG_RUNTIME_DIR, so
// every process of the user that reads the same settings - and so knows the same game folders -
// finds the same lock file whatever else its environment holds. Created 0700 when missing (a
// link or a file at its name is moved aside first, MakeOwnFolder) and accepted only as a real
// folder of ours without group/other access; nullopt (and `error`) otherwise.
std::optional<std::filesystem::path> LockFolder(std::string* error = nullptr);

// A file name for a free-form object name (mutex name, message text): the name's letters, digits,
// '-', '_' and '.' (others become '_', at most 40 kept), then '-' and 16 hex digits of a 64-bit
// FNV-1a digest of the whole name, then `suffix`. Distinct names give distinct file names.
std::string SafeObjectFileName(std::string_view name, std::string_view suffix);

// `folder` / SafeObjectFileName(name, suffix); `folder` empty: the runtime folder (empty path when
// there is none).
std::filesystem::path RuntimeObjectPath(std::string_view name, std::string_view suffix,
                                        const std::filesystem::path& folder = {});

}  // namespace platform
