/*
 * Replaces, reads, copies and sets aside files so that a reader of a name finds either the old
 * content or the complete new one, and a folder, FIFO or device in a file's place is refused. A
 * write passes through Open, Write and Commit: the bytes gather in a temporary file beside the
 * target, are synced, and take the name by a rename; leaving before Commit discards them. The
 * readers share OpenRegularFile, which checks the descriptor it opened. Causes of failure travel
 * in errno, so clean-up calls must not overwrite it. The sync counters and the refusal sink are
 * shared by the whole process.
 */
#include "platform/AtomicFile.h"

#include "platform/CivilTime.h"
#include "platform/DiskRoom.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string ErrnoText(std::string_view what, const std::filesystem::path& path, int err)
{
    return "Couldn't " + std::string(what) + " '" + path.string() + "': " + std::strerror(err);
}

// Loops because write may take only part of a block. On false, errno holds the cause and part of
// the data may already be in the file.
bool WriteAllToFd(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied here; retrying it might
            // never end.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns less than `size` only at the end of the file, which CopyFileAtomically uses as its stop
// sign. An error gives -1 even if some bytes were read before it.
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

namespace {

// Calls made by Commit, counted whether or not the sync succeeded.
std::atomic<std::uint64_t> g_fileSyncs{0};
std::atomic<std::uint64_t> g_folderSyncs{0};

// The owner's pid when `name` is a temporary name of ours ("<target>.~<pid>.<n>" or
// ".~<pid>.<n>"); 0 otherwise.
pid_t TemporaryOwner(std::string_view name)
{
    // The last mark is taken because the target's own name may contain ".~" as well.
    const std::size_t mark = name.rfind(".~");
    if (mark == std::string_view::npos)
        return 0;
    const std::string_view rest = name.substr(mark + 2);
    const std::size_t dot = rest.find('.');
    // For "a.txt.~1234.7" `rest` is "1234.7" and `dot` is 4. Both numbers must be present and at
    // most 10 characters long, which also keeps std::stoll below from overflowing.
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size() || rest.size() - dot - 1 > 10)
        return 0;
    auto digits = [](std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1)) || dot > 10)
        return 0;
    const long long pid = std::stoll(std::string(rest.substr(0, dot)));
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Removes the temporary files in `folder` whose writer is no longer running (killed before its
// Commit or Discard). Once per folder and process: a folder with many targets is read once.
void SweepDeadTemporaries(const std::string& folder)
{
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        // The lock covers only the set, not the folder scan, so a second caller goes on at once
        // while the first may still be sweeping.
        std::lock_guard lock(mutex);
        if (!swept.insert(folder).second)
            return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        // Files with our own pid are skipped too: another AtomicFile in this process may be
        // writing them.
        const pid_t owner = TemporaryOwner(entry->d_name);
        // A pid that answers (even EPERM: another user's) may still be writing; ESRCH: gone.
        if (owner == 0 || owner == self || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        // Only a regular file is removed; a folder or link that merely has such a name stays.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

AtomicFileSyncCounts AtomicFileSyncs() { return {g_fileSyncs.load(), g_folderSyncs.load()}; }

AtomicFile::~AtomicFile() { Discard(); }

// Drops a replacement still in progress before starting the new one. On failure the object holds
// no file, errno has the cause, and `error` gets a message if it was passed.
bool AtomicFile::Open(const std::filesystem::path& targetPath, std::string* error)
{
    Discard();
    const std::string target = targetPath.string();
    {
        const std::string folder = targetPath.parent_path().string();
        SweepDeadTemporaries(folder.empty() ? "." : folder);
    }
    // Shared by all objects of the process, so two writers of the same target get different
    // temporary names.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = ".~" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // A name near the file system's limit gets a short temporary name in the same folder.
        const std::size_t slash = target.find_last_of('/');
        const std::size_t nameLength = slash == std::string::npos ? target.size() : target.size() - slash - 1;
        // With a 250-byte name and the suffix ".~1234.0" (8 bytes) the sum is 258, over NAME_MAX
        // (255), so the file becomes ".~1234.0" in that folder. Staying in the folder matters:
        // rename cannot cross file systems.
        std::string temp = nameLength + suffix.size() <= NAME_MAX
                               ? target + suffix
                               : target.substr(0, slash == std::string::npos ? 0 : slash + 1) + suffix;
        // O_EXCL makes the call fail on an existing file or link instead of opening it; the next
        // attempt then uses the next counter value.
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            const int err = errno;
            if (error)
                *error = "Couldn't create '" + temp + "': " + std::strerror(err);
            errno = err;
            return false;
        }
        // The name is replaced, never what a link there points to: its mode is no concern.
        struct stat st;
        // The permission bits of the regular file to be replaced are carried over. They need
        // fchmod, since the mode passed to open is reduced by the umask.
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(fd, st.st_mode & 07777);
        fd_ = fd;
        size_ = 0;
        target_ = target;
        temp_ = std::move(temp);
        return true;
    }
    if (error)
        *error = "Couldn't create a temporary file beside '" + target + "'";
    errno = EEXIST;
    return false;
}

// After a false the temporary file may hold part of the block, so the caller should give up the
// replacement instead of committing it. `size_` counts complete blocks only.
bool AtomicFile::Write(const void* data, std::size_t size)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // The room is asked for first, so a refusal writes nothing.
    if (room_ && !room_->Take(size))
        return false;
    if (!WriteAllToFd(fd_, data, size)) {
        if (room_)
            room_->NoteWriteError(errno);
        return false;
    }
    size_ += size;
    return true;
}

// Ends the replacement either way: on true the target name holds the new content, on false the
// temporary file is removed, the old target is untouched and errno tells why. A further Write or
// Commit fails with EBADF until Open is called again.
bool AtomicFile::Commit(const timespec* lastWrite)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = true;
    int err = 0;
    // The time is set after the last write, which would change it, and before fsync, so that it is
    // synced along with the data. The access time becomes the current time.
    if (lastWrite) {
        const timespec times[2] = {{0, UTIME_NOW}, *lastWrite};
        ok = ::futimens(fd_, times) == 0;
    }
    // The data must be on disk before the rename; otherwise a crash could leave the target name on
    // an empty or partial file.
    if (ok) {
        ok = ::fsync(fd_) == 0;
        g_fileSyncs.fetch_add(1);
    }
    if (!ok)
        err = errno;
    // close stands first in the condition so that it runs even after an earlier failure. Its own
    // error counts only if nothing failed before, which keeps the first cause.
    if (::close(fd_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    fd_ = -1;
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // unlink may change errno, so the saved cause is put back after it.
    if (!ok) {
        ::unlink(temp_.c_str());
        temp_.clear();
        errno = err;
        return false;
    }
    // The temporary name no longer exists; clearing it keeps Discard from unlinking that name
    // later.
    temp_.clear();
    // Make the rename itself durable.
    std::filesystem::path folder = std::filesystem::path(target_).parent_path();
    if (folder.empty())
        folder = ".";
    // By now the new content is in place, so a folder that cannot be opened or synced does not
    // turn the result into a failure.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        g_folderSyncs.fetch_add(1);
        ::close(dirFd);
    }
    return true;
}

// May be called repeatedly and after Commit: with no descriptor and no temporary name left it does
// nothing.
void AtomicFile::Discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

// Walks the chain one link at a time and returns the first path that is not a link. A path that
// does not exist is returned as well, so a dangling link leads to the file that is to be created.
std::optional<std::filesystem::path> ResolveLinkTarget(const std::filesystem::path& file)
{
    std::filesystem::path path = file;
    for (int depth = 0; depth <= 40; ++depth) {  // the kernel's own limit on link chains
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string dest(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), dest.data(), dest.size());
        if (n < 0)
            return std::nullopt;
        dest.resize(static_cast<std::size_t>(n));
        // A relative destination counts from the link's own folder: "/a/b/link" pointing to "../c"
        // gives "/a/b/../c".
        path = dest.front() == '/' ? std::filesystem::path(dest) : path.parent_path() / dest;
    }
    errno = ELOOP;
    return std::nullopt;
}

// With FileLinks::Refuse a link at `file` is renamed aside and a regular file takes its place;
// otherwise the write goes to the end of the link chain. On each early return the destructor of
// `out` removes the temporary file.
Result WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode, FileLinks links)
{
    std::optional<std::filesystem::path> target = file;
    if (links == FileLinks::Refuse) {
        if (Result way = MakeWayForOwnFile(file); !way)
            return way;
    } else {
        // A link stays a link: the file it points to is replaced, beside itself.
        target = ResolveLinkTarget(file);
        if (!target)
            return Result::Fail(ErrnoText("create a temporary file for", file, errno));
    }
    struct stat st {};
    // Looked up before the commit, while the old file still has the name.
    const bool replacing = ::lstat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode);
    AtomicFile out;
    if (!out.Open(*target))
        return Result::Fail(ErrnoText("create a temporary file for", file, errno));
    // Open gave the temporary file the replaced file's mode; only a new file gets `mode`.
    if ((!replacing && ::fchmod(out.fd(), mode) != 0) || !out.Write(bytes.data(), bytes.size()) || !out.Commit())
        return Result::Fail(ErrnoText("save", file, errno));
    return Result::Ok();
}

namespace {

// Appends `text` at `at` while it fits before `end` (one byte kept for the terminator).
bool Put(char*& at, char* end, const char* text)
{
    for (; *text; ++text) {
        // A 4-byte buffer takes 3 characters. On false the text is cut short without a terminator,
        // so the buffer must not be used as a string.
        if (at + 1 >= end)
            return false;
        *at++ = *text;
    }
    *at = '\0';
    return true;
}

// `value` in decimal, at least `width` digits.
bool PutNumber(char*& at, char* end, std::uint64_t value, int width)
{
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are turned round below: 7 with width 2 is stored as '7',
    // '0' and becomes "07". The do loop makes 0 print as one digit. A 64-bit value has at most 20
    // digits, so 24 bytes suffice for the widths used here.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < width);
    char text[24];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return Put(at, end, text);
}

// "YYYYMMDD-HHMMSS" of a UTC time (days to civil date without the C library, whose conversions
// may take locks).
bool PutUtcStamp(char*& at, char* end, std::int64_t seconds)
{
    const CivilTime t = CivilTimeOf(seconds);
    const std::int64_t year = t.year;
    // Keeps the year at four digits, and a negative one out of the unsigned cast below.
    if (year < 0 || year > 9999)
        return false;
    return PutNumber(at, end, static_cast<std::uint64_t>(year), 4) &&
           PutNumber(at, end, static_cast<std::uint64_t>(t.month), 2) &&
           PutNumber(at, end, static_cast<std::uint64_t>(t.day), 2) && Put(at, end, "-") &&
           PutNumber(at, end, static_cast<std::uint64_t>(t.hour), 2) &&
           PutNumber(at, end, static_cast<std::uint64_t>(t.minute), 2) &&
           PutNumber(at, end, static_cast<std::uint64_t>(t.second), 2);
}

// Renames `from` to `to` unless something stands at `to` (EEXIST then).
bool RenameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean that the flag (EINVAL) or the call (ENOSYS) is not supported;
    // others are real failures, EEXIST among them, and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the name was free a moment ago (FreeAsideName).
    struct stat st {};
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

// Renames what stands at `file` to a free aside name (into `keptAs`); nothing there is success
// with an empty `keptAs`.
bool MoveAsideAt(const char* file, std::int64_t utcSeconds, char* keptAs, std::size_t size)
{
    keptAs[0] = '\0';
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name is free only at the moment of the check. If another process takes it before the
        // rename, EEXIST brings the loop back here for a new name.
        if (!FreeAsideName(file, utcSeconds, keptAs, size))
            return false;
        if (RenameNoReplace(file, keptAs))
            return true;
        const int err = errno;
        // An empty `keptAs` tells the caller that nothing was moved.
        keptAs[0] = '\0';
        if (err == ENOENT)
            return true;  // gone meanwhile
        if (err != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

void TellSink(const std::string& line);

}  // namespace

bool FreeAsideName(const char* file, std::int64_t utcSeconds, char* out, std::size_t size)
{
    char* const end = out + size;
    // For "a.json" at time 0 the first candidate is "a.json.corrupt-19700101-000000", and the next
    // ones end in "-2", "-3" and so on up to "-999".
    for (int n = 1; n <= 999; ++n) {
        char* at = out;
        if (size == 0 || !Put(at, end, file) || !Put(at, end, ".corrupt-") || !PutUtcStamp(at, end, utcSeconds) ||
            (n > 1 && (!Put(at, end, "-") || !PutNumber(at, end, static_cast<std::uint64_t>(n), 1)))) {
            errno = ENAMETOOLONG;
            return false;
        }
        struct stat st {};
        // lstat does not follow links, so a dangling link also counts as taken. ENOENT alone
        // proves that the name is free.
        if (::lstat(out, &st) != 0 && errno == ENOENT)
            return true;
    }
    errno = EEXIST;
    return false;
}

// Moves only a symbolic link; a regular file, a folder or an empty place is left alone and counts
// as success. It builds the name in a stack buffer and leaves the reason in errno, whereas
// MakeWayForOwnFile returns a message and tells the sink.
bool MakeWayForOwnFileAt(const char* file, std::int64_t utcSeconds)
{
    struct stat st {};
    if (::lstat(file, &st) != 0 || !S_ISLNK(st.st_mode))
        return true;
    // The longest ending, ".corrupt-YYYYMMDD-HHMMSS-999", has 28 characters, so 64 extra bytes
    // hold it and the terminator.
    char keptAs[PATH_MAX + 64];
    return MoveAsideAt(file, utcSeconds, keptAs, sizeof keptAs);
}

namespace {

// MoveAsideAt now, with `what` ("'<file>'", "the symbolic link '<file>'") in the message and the
// log line.
Result MoveAside(const std::filesystem::path& file, const std::string& what)
{
    char keptAs[PATH_MAX + 64];
    if (!MoveAsideAt(file.c_str(), std::time(nullptr), keptAs, sizeof keptAs))
        return Result::Fail("Couldn't move " + what + " aside: " + std::strerror(errno));
    // Empty when nothing stood at `file`: a success with nothing to report.
    if (keptAs[0])
        TellSink("Moved " + what + " aside to '" + keptAs + "'");
    return Result::Ok();
}

}  // namespace

Result MakeWayForOwnFile(const std::filesystem::path& file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return Result::Ok();
    return MoveAside(file, "the symbolic link '" + file.string() + "'");
}

Result MoveAsideFile(const std::filesystem::path& file) { return MoveAside(file, "'" + file.string() + "'"); }

namespace {

// Null means that nobody listens, and messages are dropped. It is atomic because readers on
// several threads may load it while it is exchanged.
std::atomic<FileRefusalSink> g_refusalSink{nullptr};

const char* KindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "of an unknown kind";
}

// Tells the sink, sets errno for the kind and returns -1.
int Refuse(const std::filesystem::path& file, mode_t mode)
{
    if (const FileRefusalSink sink = g_refusalSink.load())
        sink("Couldn't read '" + file.string() + "': it is " + KindText(mode) +
             ", not a regular file; treated as missing");
    // Set after the sink has run, since the sink may change errno.
    errno = S_ISDIR(mode) ? EISDIR : S_ISLNK(mode) ? ELOOP : EINVAL;
    return -1;
}

// Reads at most `maxBytes` (+1 with `overflowFails`, to see a file that grew) from `fd`.
std::optional<std::string> ReadUpTo(int fd, std::uint64_t maxBytes, bool overflowFails)
{
    std::string out;
    char buf[65536];
    for (;;) {
        // Cannot wrap below zero: a text longer than `maxBytes` has already returned at the end of
        // the previous round.
        std::uint64_t room = maxBytes - out.size();
        // With a limit of 10, up to 11 bytes are requested; an 11th byte proves that the file is
        // too long. Without `overflowFails` the loop stops at 10. The UINT64_MAX test keeps the
        // increment from wrapping to 0, which would return an empty text.
        if (overflowFails && room < UINT64_MAX)
            ++room;
        if (room == 0)
            return out;
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > maxBytes) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::uint64_t maxBytes, FileLinks links,
                                           bool overflowFails)
{
    const UniqueFd fd(OpenRegularFile(file, links));
    if (fd.fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0)
        return std::nullopt;
    // Refuses a file known to be too long before reading it. ReadUpTo still checks, as the file
    // may grow and some files, such as those under /proc, report size 0.
    if (overflowFails && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    return ReadUpTo(fd.fd, maxBytes, overflowFails);
}

void TellSink(const std::string& line)
{
    if (const FileRefusalSink sink = g_refusalSink.load())
        sink(line);
}

}  // namespace

// Returns the previous sink, so that a caller can put it back.
FileRefusalSink SetFileRefusalSink(FileRefusalSink sink) { return g_refusalSink.exchange(sink); }

// Returns a descriptor that the caller must close, or -1 with errno set. Anything but a regular
// file is also reported to the sink by Refuse.
int OpenRegularFile(const std::filesystem::path& file, FileLinks links)
{
    // O_NONBLOCK keeps open from waiting for a writer when the name is a FIFO. O_NOCTTY keeps a
    // terminal from becoming the controlling terminal of the process.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == FileLinks::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(file.c_str(), flags);
    if (fd < 0) {
        const int err = errno;
        // ELOOP: a link the caller does not follow; ENXIO: a socket (or a device without a driver).
        struct stat st {};
        // The lookup treats links as the open did, so the kind reported is that of the object
        // which refused to open. If it fails or finds a regular file, the original error is
        // returned.
        if ((err == ELOOP || err == ENXIO) &&
            (links == FileLinks::Refuse ? ::lstat(file.c_str(), &st) : ::stat(file.c_str(), &st)) == 0 &&
            !S_ISREG(st.st_mode))
            return Refuse(file, st.st_mode);
        errno = err;
        return -1;
    }
    struct stat st {};
    // The kind is taken from the open descriptor, not the name, so replacing the file in between
    // cannot change the answer.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refuse(file, st.st_mode);
    }
    // Reads of a regular file do not block anyway; the callers expect a plain descriptor.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// All or nothing: a file over `maxBytes` fails with EFBIG.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::uint64_t maxBytes, FileLinks links)
{
    return ReadRegularFile(file, maxBytes, links, true);
}

// A longer file is no error here; its first `maxBytes` bytes are returned.
std::optional<std::string> ReadFileHead(const std::filesystem::path& file, std::uint64_t maxBytes, FileLinks links)
{
    return ReadRegularFile(file, maxBytes, links, false);
}

// A negative `mode` keeps the permission bits of the source. A link at `destination` is itself
// replaced, because Open gets the name unresolved.
bool CopyFileAtomically(const std::string& source, const std::string& destination, int mode)
{
    const UniqueFd in(OpenRegularFile(source));
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Checked against the source's size before a temporary file exists. `room` must be declared
    // before `out`, which keeps a pointer to it and so has to be destroyed first.
    DiskRoom room(destination);
    if (!room.Fits(static_cast<std::uint64_t>(st.st_size)))
        return false;
    AtomicFile out;
    const auto bits = static_cast<mode_t>(mode >= 0 ? mode & 07777 : st.st_mode & 07777);
    // This fchmod overrides the mode that Open may have taken from the file being replaced.
    if (!out.Open(destination) || ::fchmod(out.fd(), bits) != 0)
        return false;
    out.SetRoom(&room);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const long long n = ReadFullFromFd(in.fd, buffer.data(), buffer.size());
        if (n < 0 || (n > 0 && !out.Write(buffer.data(), static_cast<std::size_t>(n))))
            return false;
        // A short block is the last one. A source of exactly 2 MiB gives two full blocks of 1 MiB
        // and then 0 bytes, which ends the loop without a write.
        if (static_cast<std::size_t>(n) < buffer.size())
            break;
    }
    return out.Commit();
}

}  // namespace platform
