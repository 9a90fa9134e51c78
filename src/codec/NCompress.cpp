/*
 * Streams one source file through a chunk codec into a temporary file that replaces the
 * destination on commit. The front end forwards a request to its codec, whose base file operations
 * open both files and hand them to RunChunkLoop. That loop calls Begin, handles the header with
 * the first chunk, sends the chunks through CodeChunk, then calls End and commits. Progress and
 * the final sizes travel back to the front end through the codec's owner pointer.
 */
#include "codec/NCompress.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/NLogFile.h"
#include "codec/PathUtil.h"
#include "platform/AtomicFile.h"
#include "platform/DiskRoom.h"

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// Line numbers the unpack error log has always carried for its two open failures.
constexpr int kFolderErrorLine = 665;
constexpr int kDestinationErrorLine = 683;

std::int64_t FdSize(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Chunk size of the generic loops: the source size, at most kMaxChunk.
std::size_t ChunkSize(std::int64_t sourceSize)
{
    return sourceSize < static_cast<std::int64_t>(NCompress::Method::kMaxChunk) ? static_cast<std::size_t>(sourceSize)
                                                                                : NCompress::Method::kMaxChunk;
}

int Percent(std::int64_t done, std::int64_t total) { return total > 0 ? static_cast<int>(done * 100 / total) : 0; }

// Runs `step` over one chunk until the codec consumed it, writing what it produces. False on a
// codec error, a result outside the buffers, a step that makes no progress, or a write error.
template <typename Step>
bool CodeChunk(const std::uint8_t* input, std::size_t length, std::uint8_t* output, std::size_t capacity,
               platform::AtomicFile& out, Step step)
{
    const std::uint8_t* const end = input + length;
    std::size_t left = length;
    const std::uint8_t* next = input;
    // Runs at least once, so a first chunk that is all header still reaches the codec, with length
    // 0. It stops when no input is left: a codec whose output overfills the buffer must leave
    // input unconsumed to be called again.
    do {
        const ChunkResult r = step(next, left, output, capacity);
        if (r.status == 1 || r.outputBytes > capacity || r.inputLeft > left)
            return false;
        // Pointer and count must agree: of 100 input bytes with 30 left, nextInput has to be input
        // + 70. With nothing left the pointer is not looked at, so a default ChunkResult passes.
        if (r.inputLeft > 0 && r.nextInput != end - r.inputLeft)
            return false;
        // A step that neither reads nor writes would otherwise repeat forever; an empty input is
        // exempt.
        if (r.inputLeft == left && r.outputBytes == 0 && left > 0)
            return false;
        if (r.outputBytes > 0 && !out.Write(output, r.outputBytes))
            return false;
        left = r.inputLeft;
        next = end - left;
    } while (left > 0);
    return true;
}

}  // namespace

timespec FileTime::ToTimespec() const
{
    const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    const std::int64_t unixTicks = ticks - kFileTimeUnixEpoch;
    std::int64_t sec = unixTicks / 10000000;
    std::int64_t rem = unixTicks % 10000000;
    // Division truncates toward zero, but tv_nsec must not be negative. One tick before 1970 gives
    // sec 0 and rem -1, which becomes sec -1 and rem 9999999, that is 999999900 ns.
    if (rem < 0) {
        rem += 10000000;
        --sec;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

NCompress::~NCompress()
{
    if (ownsMethod_)
        delete method_;
}

void NCompress::SetMethod(Method* method, bool owns)
{
    // Setting the current codec again keeps it alive and changes just the ownership.
    if (ownsMethod_ && method_ != method)
        delete method_;
    method_ = method;
    if (method_)
        method_->owner = this;
    ownsMethod_ = owns;
}

bool NCompress::Compress(const std::string& source, const std::string& destination)
{
    return method_ && method_->CompressFile(source, destination);
}

bool NCompress::Uncompress(const std::string& source, const std::string& destination, const FileTime* lastWrite)
{
    return method_ && method_->UncompressFile(source, destination, lastWrite);
}

void NCompress::ReportProgress(int percent) const
{
    if (progressCallback)
        progressCallback(percent, userData);
}

bool NCompress::Method::CompressFile(const std::string& source, const std::string& destination)
{
    platform::UniqueFd in(platform::OpenRegularFile(source));
    if (in.fd < 0)
        return false;
    if (!CreateFolderOf(destination))
        return false;
    // Declared before the output file and so destroyed after it, because the file is given this
    // object's address.
    platform::DiskRoom room(destination);
    platform::AtomicFile out;
    if (!out.Open(destination))
        return false;
    out.SetRoom(&room);
    return RunChunkLoop(in.fd, out, false, nullptr);
}

bool NCompress::Method::UncompressFile(const std::string& source, const std::string& destination,
                                       const FileTime* lastWrite)
{
    platform::UniqueFd in(platform::OpenRegularFile(source));
    if (in.fd < 0) {
        errorCode = kSourceNotOpened;
        return false;
    }
    if (!CreateFolderOf(destination)) {
        errorCode = kFolderNotMade;
        NLogFile().LogUncompressError("%s (ErrorCode:%d, APIError:%d line:%d)", source.c_str(), errorCode, errno,
                                      kFolderErrorLine);
    }
    // A read-only destination is made writable before it is replaced.
    struct stat st;
    if (::stat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        ::chmod(destination.c_str(), (st.st_mode & 07777) | S_IWUSR);
    platform::DiskRoom room(destination);
    platform::AtomicFile out;
    if (!out.Open(destination)) {
        errorCode = kDestinationNotOpened;
        NLogFile().LogUncompressError("%s (ErrorCode:%d, APIError:%d line:%d)", source.c_str(), errorCode, errno,
                                      kDestinationErrorLine);
        return false;
    }
    out.SetRoom(&room);
    return RunChunkLoop(in.fd, out, true, lastWrite);
}

bool NCompress::Method::RunChunkLoop(int in, platform::AtomicFile& out, bool decompress, const FileTime* lastWrite)
{
    const std::int64_t total = FdSize(in);
    if (total < 0)
        return false;
    const std::size_t chunk = ChunkSize(total);
    auto input = std::make_unique<std::uint8_t[]>(chunk);
    auto output = std::make_unique<std::uint8_t[]>(3 * chunk);
    Begin(decompress);

    bool ok = true;
    std::int64_t read = 0;
    // A source of 10,000,000 bytes comes as two chunks of 4,194,304 and one of 1,611,392. One that
    // shrinks meanwhile fails on the empty read. An empty one skips the loop, so no header is
    // written and an empty file is committed.
    while (ok && read < total) {
        const long long n = platform::ReadFullFromFd(in, input.get(), chunk);
        if (n <= 0) {
            ok = false;
            break;
        }
        std::size_t skip = 0;
        if (read == 0 && decompress) {
            skip = ReadHeader(input.get(), static_cast<std::size_t>(n));
            // Keeps the subtraction of skip from n below from wrapping around when the codec
            // reports a header longer than the first chunk.
            ok = skip <= static_cast<std::size_t>(n);
        } else if (read == 0) {
            const std::string header = MakeHeader(total);
            ok = header.empty() || out.Write(header.data(), header.size());
        }
        if (!ok)
            break;
        read += n;
        // Worked out after n is added, so it is true for the chunk that reaches the total;
        // CompressChunk receives it, UncompressChunk does not.
        const bool last = read >= total;
        ok = CodeChunk(input.get() + skip, static_cast<std::size_t>(n) - skip, output.get(), 3 * chunk, out,
                       [&](const std::uint8_t* i, std::size_t len, std::uint8_t* o, std::size_t cap) {
                           return decompress ? UncompressChunk(i, len, o, cap) : CompressChunk(i, len, o, cap, last);
                       });
        if (owner)
            owner->ReportProgress(Percent(read, total));
    }
    // Runs after a failed chunk too, so a codec can release here what it set up in Begin.
    End();
    const std::int64_t written = static_cast<std::int64_t>(out.size());
    timespec mtime{};
    const bool setTime = lastWrite && lastWrite->IsSet();
    if (setTime)
        mtime = lastWrite->ToTimespec();
    // After a failed chunk Commit is not called, and the owner's sizes keep the values of the last
    // success.
    if (!ok || !out.Commit(setTime ? &mtime : nullptr))
        return false;
    if (owner) {
        owner->inSize = total;
        owner->outSize = written;
    }
    return true;
}
