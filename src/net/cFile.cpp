/*
 * Wraps one stdio stream that Open builds from a raw descriptor and Close releases. The other
 * methods work on that stream and return a failure value when none is open. The free functions at
 * the end deal with paths alone and need no cFile.
 */
#include "net/cFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

bool cFile::Open(const std::string& path, const std::string& mode)
{
    Close();
    // The stdio mode as open(2) flags, opened without waiting (a FIFO or device at the path must
    // not hold the caller) and close-on-exec; only a regular file is taken.
    const bool plus = mode.find('+') != std::string::npos;
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // The first letter picks the base mode and a '+' anywhere adds the other direction: "wb+"
    // gives O_RDWR, O_CREAT and O_TRUNC.
    switch (mode.empty() ? 'r' : mode[0]) {
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: flags |= plus ? O_RDWR : O_RDONLY; break;
    }
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which could overwrite errno itself.
        errno = EINVAL;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file_ = ::fdopen(fd, mode.c_str());
    // The stream takes over the descriptor only when fdopen succeeds.
    if (!file_)
        ::close(fd);
    return file_ != nullptr;
}

int cFile::Close()
{
    if (!file_)
        return 0;
    std::fflush(file_);
    const int r = std::fclose(file_);
    file_ = nullptr;
    return r;
}

std::int64_t cFile::GetSize()
{
    if (!file_)
        return -1;
    struct stat st {};
    // Pushes buffered writes to the file first, or fstat would report a size without them.
    std::fflush(file_);
    if (::fstat(fileno(file_), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool cFile::Seek(std::int64_t offset, int origin)
{
    return file_ && ::fseeko(file_, static_cast<off_t>(offset), origin) == 0;
}

std::int32_t cFile::Read(void* buffer, std::int32_t length)
{
    if (!file_ || length <= 0)
        return 0;
    return static_cast<std::int32_t>(std::fread(buffer, 1, static_cast<size_t>(length), file_));
}

bool cFile::Write(const void* data, std::int32_t length)
{
    // Keeps a negative length from becoming a huge size_t; a length of 0 succeeds.
    if (!file_ || length < 0)
        return false;
    return std::fwrite(data, 1, static_cast<size_t>(length), file_) == static_cast<size_t>(length);
}

std::int64_t GetFileSizeByPath(const std::string& path)
{
    struct stat st {};
    // An empty file, a folder and a missing path all give 0.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

bool CreateDirectoriesOfPath(const std::string& path)
{
    bool ok = true;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        if (i == 0 || path[i - 1] == '/' || path[i - 1] == '\\')
            continue;  // root, or an empty part between two separators
        std::string folder = path.substr(0, i);
        for (char& c : folder)
            if (c == '\\')
                c = '/';
        // A failure is remembered but the loop goes on. For "a/b\c.txt" the calls are "a", then
        // "a/b".
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            ok = false;
    }
    return ok;
}
