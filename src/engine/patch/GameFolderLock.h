#pragma once
// The lock of a game's install folder (platform/FolderLock.h): a patch, an install into the
// folder, a repair, an uninstall and the recovery of an interrupted patch's journal each hold it
// while they change the folder, so only one of them works in it at a time, across every launcher
// and tool process. It is taken without waiting: a second operation is refused at once.
//
// The folder is the game's registry PATH as stored ("\" or "/" separated), for every operation,
// so all of them take the same lock.
//
// Thread contract: any thread; a returned lock is released when its last holder lets it go.
#include "platform/FolderLock.h"

#include <memory>
#include <string>

// The held lock of `folder`, or null when another operation holds it (or no lock file can be had;
// either is logged). With `answer`, a refusal shows the answer to a second start of something
// that runs already: the "TXT_Error" / "TXT_AlreadyRun" box in the error colour, OK only.
// An empty `folder` is never locked (null, no box).
std::shared_ptr<platform::FolderLock> TryLockGameFolder(const std::string& folder, bool answer);

// True when another operation holds the lock of `folder` right now.
bool IsGameFolderBusy(const std::string& folder);
