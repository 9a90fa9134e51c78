/*
 * Rebuilds a new file from an old file and a BSDIFF40 patch, whose header is followed by three
 * bzip2 streams: control, diff and extra. BsPatch checks the header, loads the old file into
 * memory, then follows control triples that say how many bytes to make from diff plus old, how
 * many to copy from extra and how far to move in the old file. BzReader decodes control on the
 * calling thread, while diff and extra each get a PrefetchReader with its own thread. The output
 * is committed only after newSize bytes were written.
 */
#include "codec/BsPatch.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/DiskRoom.h"

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kReadBuffer = 1 << 16;
constexpr std::size_t kWriteBuffer = 1 << 20;

// Reads an 8-byte sign-magnitude integer.
std::int64_t OffIn(const std::uint8_t* p)
{
    // The low bytes come first and the top bit of the last byte is the sign: 05 00 00 00 00 00 00
    // 80 gives -5. The magnitude stays below 2^63, so negating it cannot overflow.
    std::uint64_t magnitude = p[7] & 0x7F;
    for (int i = 6; i >= 0; --i)
        magnitude = (magnitude << 8) | p[i];
    const auto value = static_cast<std::int64_t>(magnitude);
    return (p[7] & 0x80) ? -value : value;
}

// One bzip2 stream over a byte range [begin, end) of the patch file.
class BzReader {
public:
    BzReader(int fd, std::int64_t begin, std::int64_t end) : fd_(fd), pos_(begin), end_(end) {}
    ~BzReader()
    {
        if (open_)
            BZ2_bzDecompressEnd(&s_);
    }
    BzReader(const BzReader&) = delete;
    BzReader& operator=(const BzReader&) = delete;

    bool Open()
    {
        // open_ records success, so the destructor ends only a decompressor that was really set
        // up.
        open_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
        return open_;
    }

    // Decodes up to `size` bytes and returns how many; fewer only when the stream ended, is
    // damaged or cannot be read.
    std::size_t ReadUpTo(std::uint8_t* out, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size && !stopped_) {
            if (s_.avail_in == 0) {
                if (pos_ >= end_) {
                    stopped_ = true;
                    break;
                }
                // Input is cut at end_, so this stream is never fed bytes of the block that
                // follows it in the patch.
                const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end_ - pos_, kReadBuffer));
                ssize_t n;
                do {
                    // pread takes its own offset and leaves the file position alone, which lets
                    // the three readers share one descriptor across threads.
                    n = ::pread(fd_, in_, want, pos_);
                } while (n < 0 && errno == EINTR);
                if (n <= 0) {
                    stopped_ = true;
                    break;
                }
                pos_ += n;
                s_.next_in = in_;
                s_.avail_in = static_cast<unsigned>(n);
            }
            // bzip2 counts in unsigned int: hand it at most 1 GiB at a time.
            const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
            s_.next_out = reinterpret_cast<char*>(out + done);
            s_.avail_out = chunk;
            const int rc = BZ2_bzDecompress(&s_);
            // Counted before rc is checked, because the call that reports the end of the stream
            // can also deliver its last bytes. With a chunk of 1000 and avail_out left at 400, 600
            // bytes were decoded.
            done += chunk - s_.avail_out;
            if (rc != BZ_OK)
                stopped_ = true;  // the end of the stream, or damage
        }
        return done;
    }

    // Fills exactly `size` bytes; false when the stream ends first, is damaged or cannot be read.
    bool Read(std::uint8_t* out, std::size_t size) { return ReadUpTo(out, size) == size; }

private:
    int fd_;
    std::int64_t pos_;
    std::int64_t end_;
    // Zeroed because bzip2 reads the allocator pointers in it: null ones select its default malloc
    // and free.
    bz_stream s_{};
    bool open_ = false;
    // Stays set once the input ends or decoding stops, so later reads return 0 without calling
    // bzip2 again.
    bool stopped_ = false;
    char in_[kReadBuffer];
};

// A bzip2 stream decoded on a helper thread up to kPrefetchChunks chunks ahead of its reader, so
// the large diff and extra streams decode while the applier adds and writes. Reads give the same
// bytes and the same failures as BzReader::Read.
class PrefetchReader {
public:
    PrefetchReader(int fd, std::int64_t begin, std::int64_t end) : reader_(fd, begin, end) {}
    ~PrefetchReader()
    {
        {
            // stop_ must change under the mutex. Otherwise the helper could test it, miss the
            // notification before falling asleep, and leave join waiting forever.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    PrefetchReader(const PrefetchReader&) = delete;
    PrefetchReader& operator=(const PrefetchReader&) = delete;

    bool Open()
    {
        if (!reader_.Open())
            return false;
        try {
            // From here on only the helper touches reader_, so decoding needs no lock.
            thread_ = std::thread([this] { Run(); });
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    bool Read(std::uint8_t* out, std::size_t size)
    {
        while (size > 0) {
            // Also true before the first chunk, when both are 0. A read may span chunks: with 100
            // bytes left, a request for 300 copies 100 here and 200 from the next chunk.
            if (pos_ == current_.size) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
                // The wait ended with nothing queued, so finished_ is set and no more bytes will
                // come. Chunks queued before the end are still handed out first.
                if (ready_.empty())
                    return false;
                current_ = std::move(ready_.front());
                ready_.pop_front();
                pos_ = 0;
                // Released before the copy, so the helper can queue another chunk meanwhile; the
                // notification tells it that a place is free.
                lock.unlock();
                changed_.notify_all();
            }
            const std::size_t n = std::min(size, current_.size - pos_);
            std::memcpy(out, current_.bytes.get() + pos_, n);
            pos_ += n;
            out += n;
            size -= n;
        }
        return true;
    }

private:
    static constexpr std::size_t kPrefetchChunk = 1 << 20;
    struct Chunk {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;  // bytes decoded into it
    };
    static constexpr std::size_t kPrefetchChunks = 4;

    void Run()
    {
        for (;;) {
            // Not zero-filled: the reader overwrites what it returns, and only that is read.
            Chunk chunk{std::make_unique_for_overwrite<std::uint8_t[]>(kPrefetchChunk), 0};
            const std::size_t n = reader_.ReadUpTo(chunk.bytes.get(), kPrefetchChunk);
            chunk.size = n;
            std::unique_lock<std::mutex> lock(mutex_);
            // The chunk is decoded before this wait, so with the queue full the helper holds one
            // more finished chunk beyond the four queued.
            changed_.wait(lock, [this] { return ready_.size() < kPrefetchChunks || stop_; });
            if (stop_)
                return;
            if (n > 0)
                ready_.push_back(std::move(chunk));
            // A short chunk means the stream has stopped. A stream of exactly 1 MiB gives one full
            // chunk, then an empty result that is not queued but sets finished_. Queuing and
            // setting the flag under one lock keeps the reader from seeing the end before the last
            // bytes.
            if (n < kPrefetchChunk)
                finished_ = true;
            lock.unlock();
            changed_.notify_all();
            if (n < kPrefetchChunk)
                return;
        }
    }

    BzReader reader_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> ready_;  // decoded chunks, oldest first
    bool finished_ = false;    // the helper decodes no more
    bool stop_ = false;
    Chunk current_;  // the chunk being read (reader thread only)
    std::size_t pos_ = 0;
};

// Stores the reason if the caller wants one and returns 1, so that "return fail(...)" both reports
// and ends BsPatch with its failure code.
struct Failure {
    std::string* error;
    int operator()(const std::string& why) const
    {
        if (error)
            *error = why;
        return 1;
    }
};

}  // namespace

int BsPatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath, std::string* error)
{
    const Failure fail{error};
    platform::UniqueFd patch(platform::OpenRegularFile(patchPath));
    if (patch.fd < 0)
        return fail("Couldn't open '" + patchPath + "': " + std::strerror(errno));
    struct stat st;
    if (::fstat(patch.fd, &st) != 0)
        return fail("Couldn't read '" + patchPath + "'");
    const std::int64_t patchSize = st.st_size;
    std::uint8_t header[kHeaderSize];
    if (platform::ReadFullFromFd(patch.fd, header, kHeaderSize) != static_cast<long long>(kHeaderSize))
        return fail("Patch shorter than its header");
    if (std::memcmp(header, "BSDIFF40", 8) != 0)
        return fail("Not a BSDIFF40 patch");
    const std::int64_t controlLength = OffIn(header + 8);
    const std::int64_t diffLength = OffIn(header + 16);
    const std::int64_t newSize = OffIn(header + 24);
    if (controlLength < 0 || diffLength < 0 || newSize < 0)
        return fail("Negative length in the patch header");
    // Each length is compared with the room left instead of being added up, so huge header values
    // cannot overflow. In a 100-byte patch 68 bytes follow the header; a control block of 20
    // leaves at most 48 for diff, and the remainder is the extra block.
    if (controlLength > patchSize - static_cast<std::int64_t>(kHeaderSize) ||
        diffLength > patchSize - static_cast<std::int64_t>(kHeaderSize) - controlLength)
        return fail("Patch blocks reach past the end of the patch");
    if (newSize > kBsPatchMaxNewSize)
        return fail("New size too large");

    const std::int64_t diffStart = static_cast<std::int64_t>(kHeaderSize) + controlLength;
    const std::int64_t extraStart = diffStart + diffLength;
    // The readers are declared after patch and so destroyed before it: the helper threads are
    // joined while the descriptor is still open.
    auto control = std::make_unique<BzReader>(patch.fd, static_cast<std::int64_t>(kHeaderSize), diffStart);
    auto diff = std::make_unique<PrefetchReader>(patch.fd, diffStart, extraStart);
    auto extra = std::make_unique<PrefetchReader>(patch.fd, extraStart, patchSize);
    if (!control->Open() || !diff->Open() || !extra->Open())
        return fail("bzip2 reader failed");

    platform::UniqueFd oldFile(platform::OpenRegularFile(oldPath));
    if (oldFile.fd < 0 || ::fstat(oldFile.fd, &st) != 0)
        return fail("Couldn't open '" + oldPath + "': " + std::strerror(errno));
    const std::int64_t oldSize = st.st_size;
    // The whole old file is held in memory because triples can move back and forth in it. The
    // extra byte keeps the allocation non-empty for an empty old file, and nothrow turns a failed
    // allocation into the null test below.
    std::unique_ptr<std::uint8_t[]> old(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(oldSize) + 1]);
    if (!old)
        return fail("Out of memory for the old file");
    if (platform::ReadFullFromFd(oldFile.fd, old.get(), static_cast<std::size_t>(oldSize)) != oldSize)
        return fail("Couldn't read '" + oldPath + "'");

    platform::DiskRoom room(newPath);
    platform::AtomicFile out;
    std::string openError;
    if (!out.Open(newPath, &openError))
        return fail(openError);
    out.SetRoom(&room);
    // The loops below use at most bufferSize - 1 bytes at a time: a newSize of 10 gives steps of
    // up to 10, and 3 MiB gives steps of 1 MiB.
    const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::int64_t>(newSize, kWriteBuffer)) + 1;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bufferSize]);

    std::int64_t newPos = 0;
    std::int64_t oldPos = 0;
    // A newSize of 0 skips the loop and commits an empty output. A triple with x and y both 0
    // writes nothing but still uses up 24 control bytes, so a run of them ends with the control
    // stream.
    while (newPos < newSize) {
        std::uint8_t triple[24];
        if (!control->Read(triple, sizeof triple))
            return fail("Control block ends early or is damaged");
        const std::int64_t x = OffIn(triple);
        const std::int64_t y = OffIn(triple + 8);
        const std::int64_t z = OffIn(triple + 16);
        if (x < 0 || y < 0)
            return fail("Negative length in a control triple");
        if (x > newSize - newPos)
            return fail("Control triple writes past the new size");

        // x diff bytes, each added to the old byte at the same offset when there is one.
        for (std::int64_t done = 0; done < x;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(x - done, bufferSize - 1));
            if (!diff->Read(buffer.get(), n))
                return fail("Diff block ends early or is damaged");
            const std::int64_t base = oldPos + done;  // old index of buffer[0]
            // lo and hi bound the part of the buffer that has old bytes under it. With base -3,
            // oldSize 5 and n 10, lo is 3 and hi is 8: buffer bytes 3 to 7 get old bytes 0 to 4
            // added, and the others keep their diff value. Wholly outside the old file, hi equals
            // lo.
            const std::int64_t lo = std::clamp<std::int64_t>(-base, 0, static_cast<std::int64_t>(n));
            const std::int64_t hi = std::clamp<std::int64_t>(oldSize - base, lo, static_cast<std::int64_t>(n));
            if (hi > lo) {
                std::uint8_t* __restrict dst = buffer.get() + lo;
                const std::uint8_t* __restrict src = old.get() + (base + lo);
                // The sum wraps modulo 256, which is how a byte can go down: old 10 plus diff 250
                // gives 4.
                for (std::int64_t i = 0; i < hi - lo; ++i)
                    dst[i] = static_cast<std::uint8_t>(dst[i] + src[i]);
            }
            if (!out.Write(buffer.get(), n))
                return fail("Couldn't write '" + newPath + "': " + std::strerror(errno));
            done += static_cast<std::int64_t>(n);
        }
        newPos += x;
        // Diff bytes advance both positions, extra bytes only the new one, and z then shifts the
        // old one. From 0 and 0, the triple (100, 20, -30) ends with newPos 120 and oldPos 70.
        oldPos += x;

        if (y > newSize - newPos)
            return fail("Control triple writes past the new size");
        for (std::int64_t done = 0; done < y;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(y - done, bufferSize - 1));
            if (!extra->Read(buffer.get(), n))
                return fail("Extra block ends early or is damaged");
            if (!out.Write(buffer.get(), n))
                return fail("Couldn't write '" + newPath + "': " + std::strerror(errno));
            done += static_cast<std::int64_t>(n);
        }
        newPos += y;
        // The old position may leave the old file but must stay within +-2^62.
        if (__builtin_add_overflow(oldPos, z, &oldPos) || oldPos > (std::int64_t{1} << 62) ||
            oldPos < -(std::int64_t{1} << 62))
            return fail("Control triple moves the old position out of range");
    }
    if (!out.Commit())
        return fail("Couldn't replace '" + newPath + "': " + std::strerror(errno));
    return 0;
}
