#pragma once
// An exclusive lock on a folder across processes (and between objects of one process), taken
// without waiting: an InstanceLock named by the folder's canonical path. Its lock file lives in
// the lock folder (beside the registry store, whatever the process's runtime folder), never in the
// folder itself, so a folder the user may not write to, one that does not exist yet, or one that
// is deleted while locked, is locked all the same and leaves nothing in the folder; every spelling
// of one folder (a link to it, "a/./b", "a/b/") takes the same lock.
//
// Thread contract: as InstanceLock (one object used by one thread at a time).
#include "platform/InstanceLock.h"

#include <filesystem>
#include <string>

namespace platform {

class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);

    // True when this object now holds the lock; false when another holder has it (Error() empty)
    // or the lock file cannot be had (Error() says why).
    bool TryAcquire() { return lock_.TryAcquire(); }
    void Release() { lock_.Release(); }
    bool IsHeld() const { return lock_.IsHeld(); }
    const std::string& Error() const { return lock_.Error(); }

    // The lock's name: "folder:" and the folder's absolute path with its links resolved (a part
    // that does not exist yet is taken as written), without a trailing separator.
    static std::string LockName(const std::filesystem::path& folder);

private:
    InstanceLock lock_;
};

}  // namespace platform
