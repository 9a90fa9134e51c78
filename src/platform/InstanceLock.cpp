/*
 * Holds a named lock as an flock on an open descriptor: fd_ is the whole state, -1 when not held.
 * TryAcquire stores the descriptor only once the flock succeeded, and Release closes it, which
 * drops the lock.
 */
#include "platform/InstanceLock.h"

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::InstanceLock(std::string name, std::filesystem::path folder)
    : name_(std::move(name)), folder_(std::move(folder))
{
}

InstanceLock::~InstanceLock() { Release(); }

std::filesystem::path InstanceLock::LockFilePath(const std::string& name, const std::filesystem::path& folder)
{
    if (!folder.empty())
        return folder / SafeObjectFileName(name, ".lock");
    const auto locks = LockFolder();
    return locks ? *locks / SafeObjectFileName(name, ".lock") : std::filesystem::path();
}

bool InstanceLock::TryAcquire()
{
    if (fd_ >= 0)
        return true;
    error_.clear();
    std::string folderError;
    // Asked first for its reason, since LockFilePath returns just an empty path on failure.
    if (folder_.empty() && !LockFolder(&folderError)) {
        error_ = folderError;
        return false;
    }
    auto file = LockFilePath(name_, folder_);
    const int fd = OpenLockFile(file, error_);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // EWOULDBLOCK means another holder; error_ stays empty, which lets callers tell that from
        // a real failure.
        if (errno != EWOULDBLOCK)
            error_ = ErrnoText("lock", file, errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release()
{
    // The file stays: unlinking it would let a new holder lock a fresh file while an old
    // waiter still locks the unlinked one.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace platform
