#pragma once
// A single-instance lock by name, standing in for a named mutex: an flock on a lock file in the
// lock folder (platform/RuntimeFolder.h), which every process of the user with the same settings
// finds, whatever its runtime folder. The lock belongs to the open file: it is released by Release, by the
// destructor, and by the kernel when the process dies in any way. The descriptor is close-on-exec,
// so a started program never inherits the lock. A link or anything but a regular file planted at
// the lock file's name (or at the lock folder's) is moved aside and a fresh one made
// (platform/FileSystem.h OpenLockFile, MakeOwnFolder), so it cannot refuse the lock for good.
//
// Thread contract: one object is used by one thread at a time. Two objects with the same name
// exclude each other also inside one process.
#include <filesystem>
#include <string>

namespace platform {

class InstanceLock {
public:
    // `folder` empty: the lock folder (platform/RuntimeFolder.h).
    explicit InstanceLock(std::string name, std::filesystem::path folder = {});
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this object now holds the lock (also when it held it already); false when another
    // holder has it or the lock file cannot be opened (see Error()).
    bool TryAcquire();
    void Release();
    bool IsHeld() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }

    // The lock file for `name` in `folder` (the lock folder when empty; empty path when none).
    static std::filesystem::path LockFilePath(const std::string& name, const std::filesystem::path& folder = {});

private:
    std::string name_;
    std::filesystem::path folder_;
    int fd_ = -1;
    std::string error_;
};

}  // namespace platform
