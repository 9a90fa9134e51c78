/*
 * Writes a file by filling a uniquely named temporary file in the target's folder and renaming it
 * over the target at the end. Open sets the descriptor and both names, Write appends through
 * WriteAllToFd, and Commit closes and renames; Write and Commit fail when nothing is open. A
 * non-empty temp_ marks a file still to be unlinked, so both Commit and Discard clear it. The two
 * descriptor loops resume after interrupted calls and partial transfers.
 */
#include "codec/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool WriteAllToFd(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is set here for callers that print
            // strerror(errno).
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long long ReadFullFromFd(int fd, void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file is not an error: asking for 32 bytes of a 10-byte file returns 10, so
        // callers compare the result with the size.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

UniqueFd::~UniqueFd()
{
    if (fd >= 0)
        ::close(fd);
}

AtomicFile::~AtomicFile()
{
    Discard();
}

bool AtomicFile::Open(const std::string& target, std::string* error)
{
    Discard();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The pid separates processes and the shared counter separates objects: process 1234 uses
        // ".~1234.0", then ".~1234.1".
        const std::string suffix = ".~" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // A name near the file system's limit gets a short temporary name in the same folder.
        const std::size_t slash = target.find_last_of('/');
        const std::size_t nameLength = slash == std::string::npos ? target.size() : target.size() - slash - 1;
        std::string temp = nameLength + suffix.size() <= NAME_MAX
                               ? target + suffix
                               : target.substr(0, slash == std::string::npos ? 0 : slash + 1) + suffix;
        // O_EXCL refuses a name that already exists, such as a leftover, and the loop then tries
        // the next number.
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            if (error)
                *error = "Couldn't create '" + temp + "': " + std::strerror(errno);
            return false;
        }
        struct stat st;
        if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(fd, st.st_mode & 07777);
        fd_ = fd;
        size_ = 0;
        target_ = target;
        temp_ = std::move(temp);
        return true;
    }
    if (error)
        *error = "Couldn't create a temporary file beside '" + target + "'";
    return false;
}

bool AtomicFile::Write(const void* data, std::size_t size)
{
    if (fd_ < 0 || !WriteAllToFd(fd_, data, size))
        return false;
    size_ += size;
    return true;
}

bool AtomicFile::Commit(const timespec* lastWrite)
{
    if (fd_ < 0)
        return false;
    bool ok = true;
    if (lastWrite) {
        const timespec times[2] = {{0, UTIME_NOW}, *lastWrite};
        ok = ::futimens(fd_, times) == 0;
    }
    // The close stands first so that it runs even when futimens failed; an error from either
    // prevents the rename.
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0) {
        temp_.clear();
        return true;
    }
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
}

void AtomicFile::Discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}
