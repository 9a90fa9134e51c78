#pragma once
// A file written through a temporary file beside its target: readers of the target see either the
// old content or the whole new content, never a part. Commit renames the temporary file over the
// target; a file that is not committed is removed when the object dies.
//
// The temporary file is "<target>.~<pid>.<n>" in the target's folder (".~<pid>.<n>" when the
// target's name is too long for that). A target that exists passes
// its permission bits on; a new one gets 0666 less the umask.
//
// Thread contract: one object belongs to one thread.
#include <cstddef>
#include <ctime>
#include <string>

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for `target` (whose folder must exist). False with `error` set
    // when it cannot be made.
    bool Open(const std::string& target, std::string* error = nullptr);

    // Writes every byte; false on a write error (errno kept).
    bool Write(const void* data, std::size_t size);

    // Descriptor of the temporary file (-1 when not open).
    int fd() const { return fd_; }

    // Bytes written so far.
    std::size_t size() const { return size_; }

    // Closes the temporary file, gives it `lastWrite` as modification time when not null, and
    // renames it over the target. False (temporary file removed) when any step fails.
    bool Commit(const timespec* lastWrite = nullptr);

    // Removes the temporary file (nothing when none is open).
    void Discard();

private:
    int fd_ = -1;
    std::size_t size_ = 0;
    std::string target_;
    std::string temp_;
};

// Writes every byte to `fd`, retrying short writes; false on error.
bool WriteAllToFd(int fd, const void* data, std::size_t size);

// Reads until `size` bytes or the end of the file; returns the bytes read, or -1 on a read error.
long long ReadFullFromFd(int fd, void* data, std::size_t size);

// Owns one file descriptor: closed when the object dies.
struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f = -1) : fd(f) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
};
