#pragma once
// The one way to replace a file: the new content goes to a temporary file beside the target and is
// renamed over it, so a reader (or a crash at any moment) sees either the old file or the whole new
// one, never a part.
//
// Durability rule: Commit fsyncs the temporary file before the rename and fsyncs the folder after
// it, so once Commit (or WriteFileAtomically) returns true the new content survives a power loss
// under the target's name. A folder whose file system cannot fsync a folder is not an error.
//
// The temporary file is "<target>.~<pid>.<n>" in the target's folder (".~<pid>.<n>" when the
// target's name is too long for that). AtomicFile gives it the permission bits of the target it
// replaces, or 0666 less the umask for a new target; WriteFileAtomically sets `mode` instead.
//
// Leftovers: a writer killed before Commit leaves its temporary file. The first Open in a folder (once
// per process) removes the temporary files there whose writer process no longer runs, so a later
// run of the same operation cleans up after a killed one.
//
// Thread contract: one AtomicFile object belongs to one thread; the free functions may run on any
// thread. Two writers of one target need their own lock (the last rename wins).
#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class DiskRoom;

// Streaming writer. The temporary file is open for reading too, so a writer can read back what it
// has written (pread on fd()). A file that is not committed is removed when the object dies.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for `target` (whose folder must exist). False with errno and
    // `error` ("Couldn't create '<temp>': <reason>") set when it cannot be made.
    bool Open(const std::filesystem::path& target, std::string* error = nullptr);

    // Appends every byte; false on a write error (errno kept), or when the room given to
    // SetRoom refuses them (errno ENOSPC).
    bool Write(const void* data, std::size_t size);

    // Makes every later Write ask `room` first and tell it about its write errors: the disk rule
    // of files written by a codec. `room` must outlive the writes; nullptr ends it.
    void SetRoom(DiskRoom* room) { room_ = room; }

    // Descriptor of the temporary file, open for reading and writing (-1 when not open).
    int fd() const { return fd_; }

    // Bytes written through Write so far.
    std::uint64_t size() const { return size_; }

    // Gives the file `lastWrite` as modification time when not null, fsyncs and closes it, renames
    // it over the target and fsyncs the folder. False (errno of the failing step kept, temporary
    // file removed) when any step before the folder's fsync fails.
    bool Commit(const timespec* lastWrite = nullptr);

    // Removes the temporary file (nothing when none is open).
    void Discard();

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    DiskRoom* room_ = nullptr;
    std::string target_;
    std::string temp_;
};

// The durability seam: fsync calls Commit has made in this process, on temporary files (before
// their rename) and on folders (after it).
struct AtomicFileSyncCounts {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
};
AtomicFileSyncCounts AtomicFileSyncs();

// Whether a reader goes through a symbolic link at the file's own name. A file whose writer
// replaces a link by a file of its own (AtomicFile, a rename over the name) is read with Refuse, so
// the reader sees what the writer would replace; a file written through its link
// (WriteFileAtomically) is read with Follow.
enum class FileLinks { Follow, Refuse };

// Replaces `file` with `bytes` through an AtomicFile. A file that is replaced keeps its permission
// bits; `mode` is the permission of a file that did not exist. With FileLinks::Follow, when `file`
// is a symbolic link (or a chain of them), the file it finally points to is replaced, atomically in
// that file's folder, and the link stays. With FileLinks::Refuse (our own files: nothing is ever
// written or chmod-ed through a link at their name) a link there is moved aside first
// (MakeWayForOwnFile) and a new regular file with `mode` takes its name. The folder must exist.
// Errors: "Couldn't create a temporary file for '<file>': <reason>", "Couldn't save '<file>':
// <reason>", and those of MakeWayForOwnFile.
Result WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0644,
                           FileLinks links = FileLinks::Follow);

// Files of ours that cannot be used (not a regular file, a symbolic link, over a reader's limit)
// are kept beside their name as "<file>.corrupt-<UTC YYYYMMDD-HHMMSS>", from the second one in the
// same second "<...>-2", "-3" and so on; nothing is ever replaced by that name.
//
// FreeAsideName writes the first such name at which nothing stands into `out` (`size` bytes);
// false when it does not fit or no name up to "-999" is free. Async-signal-safe.
bool FreeAsideName(const char* file, std::int64_t utcSeconds, char* out, std::size_t size);

// Makes way for a file of ours at `file`: a symbolic link standing at its name is renamed (as the
// link, its target untouched) to a free aside name, so that the writer makes a regular file in
// its place and writes or chmods nothing through the link. Anything else that stands there is left
// as it is. False with errno set when the link cannot be moved. Async-signal-safe (fixed buffers,
// lstat and rename only), for the crash handler; `utcSeconds` is the time of the name.
bool MakeWayForOwnFileAt(const char* file, std::int64_t utcSeconds);

// MakeWayForOwnFileAt, now; the refusal sink gets "Moved the symbolic link '<file>' aside to
// '<name>'". Error: "Couldn't move the symbolic link '<file>' aside: <reason>".
Result MakeWayForOwnFile(const std::filesystem::path& file);

// Renames whatever stands at `file` (never following a link) to a free aside name; the sink gets
// "Moved '<file>' aside to '<name>'". Nothing there is no error. Error: "Couldn't move '<file>'
// aside: <reason>".
Result MoveAsideFile(const std::filesystem::path& file);

// Receives one line for each file a reader refused for its kind: a FIFO, socket, device or folder
// where a regular file belongs, or a symbolic link read with FileLinks::Refuse; and one for each
// file of ours moved aside (MakeWayForOwnFile, MoveAsideFile). The program's log
// installs itself here; with no sink the refusal is silent. Returns the sink it replaces. Any
// thread.
using FileRefusalSink = void (*)(const std::string& line);
FileRefusalSink SetFileRefusalSink(FileRefusalSink sink);

// The one safe way to open a file of our own for reading. Opens without waiting (O_NONBLOCK, so a
// FIFO with no writer or a device cannot hold the caller), then admits only a regular file: for
// anything else the sink gets "Couldn't read '<file>': it is <kind>, not a regular file; treated
// as missing" and the result is -1 with errno EISDIR (a folder), ELOOP (a refused link) or EINVAL.
// A missing or unreadable file gives -1 with the open's errno and no line. The descriptor is
// blocking again and close-on-exec.
int OpenRegularFile(const std::filesystem::path& file, FileLinks links = FileLinks::Follow);

// Content of `file` (opened with OpenRegularFile); nullopt when it cannot be opened, is not a
// regular file or is larger than `maxBytes`, with errno telling which (EFBIG for the size).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file,
                                         std::uint64_t maxBytes = 64ull * 1024 * 1024,
                                         FileLinks links = FileLinks::Follow);

// The first `maxBytes` bytes of `file` (opened with OpenRegularFile; a longer file is not an
// error); nullopt as ReadWholeFile.
std::optional<std::string> ReadFileHead(const std::filesystem::path& file, std::uint64_t maxBytes,
                                        FileLinks links = FileLinks::Follow);

// "Couldn't <what> '<path>': <strerror(err)>".
std::string ErrnoText(std::string_view what, const std::filesystem::path& path, int err);

// Writes every byte to `fd`, retrying short and interrupted writes; false on error (errno kept;
// ENOSPC when the device takes no more). Async-signal-safe.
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

// Copies the regular file `source` to `destination` through an AtomicFile, so the destination is
// whole or as it was; the copy gets the permission bits `mode`, or the source's when `mode` is
// negative. The copy keeps the disk's reserve as downloads and codec output do (DiskRoom: a
// refusal counts as a disk shortage of this thread). The destination's folder must exist.
bool CopyFileAtomically(const std::string& source, const std::string& destination, int mode = -1);

}  // namespace platform
