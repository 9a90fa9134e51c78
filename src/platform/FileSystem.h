#pragma once
// File-system helpers of the platform layer: folder chains with a mode, the home folder and a
// tree removal that refuses the folders a user would never want removed.
//
// Thread contract: any thread.
#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Creates `folder` and every missing parent with `mode` (existing folders are kept as they are).
Result MakeFolderChain(const std::filesystem::path& folder, unsigned mode = 0755);

// Opens a log or other append-only file for appending (emptied first with `truncate`): never
// through a symbolic link planted at its name (O_NOFOLLOW; such a link is moved aside,
// MakeWayForOwnFile, and a new file takes its name), created 0600, close-on-exec. The descriptor,
// or -1 with errno set.
int OpenAppendOnlyFile(const std::filesystem::path& file, bool truncate = false);

// Opens one of our lock files for reading and writing (created 0600 when missing, close-on-exec),
// never through what else may stand at its name: a symbolic link or anything that is not a regular
// file there (a folder, a FIFO, a socket) is moved aside (MakeWayForOwnFile, MoveAsideFile) and a
// fresh lock file takes its name. The descriptor, or -1 with `error` set ("Couldn't open the lock
// file '<file>': <reason>", or why the thing at its name could not be moved).
int OpenLockFile(const std::filesystem::path& file, std::string& error);

// Makes `folder` (one level, mode 0700 when made) a real folder at its name: a symbolic link or a
// file standing there is moved aside (MakeWayForOwnFile, MoveAsideFile) first. Says nothing about
// its owner or mode; the caller checks those.
Result MakeOwnFolder(const std::filesystem::path& folder);

// $HOME when it is absolute, else the password database's home of our uid; "/" as the last resort.
std::filesystem::path HomeFolder();

// Why RemoveTree would refuse `folder` (see there); nullopt when it may be removed. The path is
// judged with its last component unresolved, so a link is judged as the link.
std::optional<std::string> RemoveTreeRefusal(const std::filesystem::path& folder);

// Removes `folder` with everything below it. Refused: an empty path, "/", the home folder, the
// program folder, and any folder that contains one of them. Symbolic links are never followed: a
// link (the folder itself or anything inside) is removed, its target is left alone. A missing
// folder is an error.
Result RemoveTree(const std::filesystem::path& folder);

}  // namespace platform
