#include "codec/NCompress_Method_Lzma.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <lzma.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "codec/PathUtil.h"
#include "platform/AtomicFile.h"
#include "platform/DiskRoom.h"

namespace {

constexpr std::size_t kHeaderSize = 13;
// Read size of the packer and the unpacker (a smaller source: its size); the unpacker's output
// buffer is three times as large. Buffers this small keep the decoder's output in the cache.
constexpr std::size_t kMaxInputBuffer = 262144;
// Dictionary of the packer (16 MiB), made smaller for smaller sources.
constexpr std::uint32_t kPackDictionary = 1u << 24;
constexpr std::uint32_t kMinDictionary = 4096;

struct LzmaStream {
    lzma_stream s = LZMA_STREAM_INIT;
    ~LzmaStream() { lzma_end(&s); }
};

std::int64_t FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Opens the source and the temporary file of the destination (its folder made first). An
// existing destination without write permission is not replaced.
bool OpenFiles(const std::string& source, const std::string& destination, platform::UniqueFd& in,
               platform::AtomicFile& out)
{
    in.fd = platform::OpenRegularFile(source);
    if (in.fd < 0)
        return false;
    if (!CreateFolderOf(destination))
        return false;
    struct stat st;
    if (::stat(destination.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)))
        return false;
    return out.Open(destination);
}

int Percent(std::int64_t done, std::int64_t total)
{
    return total > 0 ? static_cast<int>(std::min<std::int64_t>(done, total) * 100 / total) : 0;
}

std::uint32_t ReadLe32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Reads the header of an LZMA-Alone stream from `input` and sets `strm` up to decode what follows
// it; `size` gets the unpacked size the header declares, nullopt for the end-mark form. kLzmaOk or
// the failure (LzmaResult).
int StartDecoder(int input, LzmaStream& strm, std::optional<std::uint64_t>& size)
{
    std::uint8_t header[kHeaderSize];
    const long long got = platform::ReadFullFromFd(input, header, kHeaderSize);
    if (got < 0)
        return kLzmaReadError;
    if (got < static_cast<long long>(kHeaderSize))
        return kLzmaInputEof;

    unsigned d = header[0];
    if (d >= 9 * 5 * 5)
        return kLzmaUnsupported;
    lzma_options_lzma options{};
    options.lc = d % 9;
    d /= 9;
    options.lp = d % 5;
    options.pb = d / 5;
    std::uint64_t declared = 0;
    bool sizeKnown = false;
    for (int i = 0; i < 8; ++i) {
        declared |= std::uint64_t{header[5 + i]} << (8 * i);
        sizeKnown = sizeKnown || header[5 + i] != 0xFF;
    }
    size = sizeKnown ? std::optional<std::uint64_t>(declared) : std::nullopt;
    // The decoder never needs a window larger than the whole output.
    std::uint64_t dictionary = ReadLe32(header + 1);
    if (sizeKnown)
        dictionary = std::min(dictionary, std::max<std::uint64_t>(declared, kMinDictionary));
    dictionary = std::max<std::uint64_t>(dictionary, kMinDictionary);
    if (dictionary > NCompress_Method_Lzma::kMaxDictionary)
        return kLzmaMemoryError;
    options.dict_size = static_cast<std::uint32_t>(dictionary);
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, sizeKnown ? declared : UINT64_MAX);

    // The decoder takes what it needs of the options while it is set up.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    switch (lzma_raw_decoder(&strm.s, filters)) {
    case LZMA_OK: return kLzmaOk;
    case LZMA_MEM_ERROR: return kLzmaMemoryError;
    default: return kLzmaUnsupported;
    }
}

}  // namespace

int LzmaDecodeStream(platform::AtomicFile& output, int input, std::int64_t inputSize,
                     NCompress::ProgressCallback callback, void* userData)
{
    LzmaStream strm;
    std::optional<std::uint64_t> size;
    if (const int started = StartDecoder(input, strm, size); started != kLzmaOk)
        return started;

    const std::size_t inCap = inputSize < static_cast<std::int64_t>(kMaxInputBuffer)
                                  ? static_cast<std::size_t>(std::max<std::int64_t>(inputSize, 1))
                                  : kMaxInputBuffer;
    const std::size_t outCap = 3 * inCap;
    std::unique_ptr<std::uint8_t[]> in(new (std::nothrow) std::uint8_t[inCap]);
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[outCap]);
    if (!in || !out)
        return kLzmaMemoryError;

    std::int64_t read = static_cast<std::int64_t>(kHeaderSize);
    bool eof = false;
    for (;;) {
        if (strm.s.avail_in == 0 && !eof) {
            const long long n = platform::ReadFullFromFd(input, in.get(), inCap);
            if (n < 0)
                return kLzmaReadError;
            eof = static_cast<std::size_t>(n) < inCap;
            read += n;
            strm.s.next_in = in.get();
            strm.s.avail_in = static_cast<std::size_t>(n);
        }
        strm.s.next_out = out.get();
        strm.s.avail_out = outCap;
        const lzma_ret ret = lzma_code(&strm.s, eof ? LZMA_FINISH : LZMA_RUN);
        const std::size_t produced = outCap - strm.s.avail_out;
        if (produced > 0 && !output.Write(out.get(), produced))
            return kLzmaWriteError;
        if (callback)
            callback(Percent(read, inputSize), userData);
        if (ret == LZMA_STREAM_END)
            return kLzmaOk;
        if (ret == LZMA_MEM_ERROR)
            return kLzmaMemoryError;
        if (ret != LZMA_OK)
            return kLzmaDataError;
    }
}

bool NCompress_Method_Lzma::UncompressFile(const std::string& source, const std::string& destination,
                                           const FileTime* lastWrite)
{
    const std::int64_t sourceSize = FileSize(source);
    platform::DiskRoom room(destination);
    platform::UniqueFd in(-1);
    platform::AtomicFile out;
    if (!OpenFiles(source, destination, in, out) || sourceSize == 0)
        return false;
    out.SetRoom(&room);
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const NCompress::ProgressCallback callback = owner ? owner->progressCallback : nullptr;
    void* const userData = owner ? owner->userData : nullptr;
    if (LzmaDecodeStream(out, in.fd, sourceSize, callback, userData) != kLzmaOk)
        return false;
    const std::int64_t written = static_cast<std::int64_t>(out.size());
    timespec mtime{};
    const bool setTime = lastWrite && lastWrite->IsSet();
    if (setTime)
        mtime = lastWrite->ToTimespec();
    if (!out.Commit(setTime ? &mtime : nullptr))
        return false;
    if (owner) {
        owner->inSize = sourceSize;
        owner->outSize = written;
    }
    return true;
}

bool NCompress_Method_Lzma::CompressFile(const std::string& source, const std::string& destination)
{
    platform::DiskRoom room(destination);
    platform::UniqueFd in(-1);
    platform::AtomicFile out;
    if (!OpenFiles(source, destination, in, out))
        return false;
    out.SetRoom(&room);
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        return false;
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);

    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT))
        return false;
    options.dict_size = kPackDictionary;
    while (options.dict_size / 2 >= std::max<std::uint64_t>(total, kMinDictionary))
        options.dict_size /= 2;
    options.ext_flags = 0;  // the size is in the header: no end mark
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    LzmaStream strm;
    if (lzma_raw_encoder(&strm.s, filters) != LZMA_OK)
        return false;

    std::uint8_t header[kHeaderSize];
    header[0] = static_cast<std::uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    for (int i = 0; i < 4; ++i)
        header[1 + i] = static_cast<std::uint8_t>(options.dict_size >> (8 * i));
    for (int i = 0; i < 8; ++i)
        header[5 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    if (!out.Write(header, kHeaderSize))
        return false;

    const std::size_t cap = kMaxInputBuffer;
    auto inBuf = std::make_unique<std::uint8_t[]>(cap);
    auto outBuf = std::make_unique<std::uint8_t[]>(cap);
    std::uint64_t read = 0;
    bool eof = false;
    for (;;) {
        if (strm.s.avail_in == 0 && !eof) {
            const long long n = platform::ReadFullFromFd(in.fd, inBuf.get(), cap);
            if (n < 0)
                return false;
            eof = static_cast<std::size_t>(n) < cap;
            read += static_cast<std::uint64_t>(n);
            strm.s.next_in = inBuf.get();
            strm.s.avail_in = static_cast<std::size_t>(n);
            if (owner)
                owner->ReportProgress(Percent(static_cast<std::int64_t>(read), static_cast<std::int64_t>(total)));
        }
        strm.s.next_out = outBuf.get();
        strm.s.avail_out = cap;
        const lzma_ret ret = lzma_code(&strm.s, eof ? LZMA_FINISH : LZMA_RUN);
        if (cap > strm.s.avail_out && !out.Write(outBuf.get(), cap - strm.s.avail_out))
            return false;
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK)
            return false;
    }
    // The header promised `total` bytes: a source that changed size meanwhile is not packed.
    if (read != total)
        return false;
    const std::int64_t written = static_cast<std::int64_t>(out.size());
    if (!out.Commit())
        return false;
    if (owner) {
        owner->inSize = static_cast<std::int64_t>(total);
        owner->outSize = written;
    }
    return true;
}

namespace {

// The end-mark form has no size to believe: the stream itself, decoded into a buffer that is
// thrown away, up to `limit` bytes and one step (64 KiB) more; nullopt once `stop` is set.
std::optional<std::uint64_t> DecodedSize(int input, LzmaStream& strm, std::uint64_t limit,
                                         const std::atomic<bool>* stop)
{
    constexpr std::size_t kInput = 65536, kOutput = 65536;
    std::vector<std::uint8_t> in(kInput), out(kOutput);
    std::uint64_t produced = 0;
    bool eof = false;
    for (;;) {
        if (stop && stop->load())
            return std::nullopt;
        if (strm.s.avail_in == 0 && !eof) {
            const long long n = platform::ReadFullFromFd(input, in.data(), in.size());
            if (n < 0)
                return std::nullopt;
            eof = static_cast<std::size_t>(n) < in.size();
            strm.s.next_in = in.data();
            strm.s.avail_in = static_cast<std::size_t>(n);
        }
        strm.s.next_out = out.data();
        strm.s.avail_out = out.size();
        const lzma_ret ret = lzma_code(&strm.s, eof ? LZMA_FINISH : LZMA_RUN);
        produced += out.size() - strm.s.avail_out;
        if (ret == LZMA_STREAM_END || produced > limit)
            return produced;
        if (ret != LZMA_OK)
            return std::nullopt;
    }
}

std::optional<std::uint64_t> UnpackedSize(const std::string& file, std::optional<std::uint64_t> limit,
                                          const std::atomic<bool>* stop = nullptr)
{
    const platform::UniqueFd in(platform::OpenRegularFile(file));
    LzmaStream strm;
    std::optional<std::uint64_t> size;
    if (in.fd < 0 || StartDecoder(in.fd, strm, size) != kLzmaOk)
        return std::nullopt;
    if (!size)
        return limit ? DecodedSize(in.fd, strm, *limit, stop) : std::nullopt;
    // Any bytes read as a header declare some size, and a damaged file's would be taken for what
    // it needs. A header is believed when its stream could hold that much (LZMA makes at most about
    // 7,100 bytes of one byte of stream; kMaxExpansion leaves room above that) and the stream's
    // start decodes.
    constexpr std::uint64_t kMaxExpansion = 16384;
    struct stat st;
    if (::fstat(in.fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderSize) ||
        *size / kMaxExpansion > static_cast<std::uint64_t>(st.st_size) - kHeaderSize)
        return std::nullopt;
    constexpr std::size_t kProbeBytes = 65536;  // of input; the output is thrown away
    std::vector<std::uint8_t> input(kProbeBytes), output(kProbeBytes);
    const long long n = platform::ReadFullFromFd(in.fd, input.data(), input.size());
    if (n < 0)
        return std::nullopt;
    const bool whole = static_cast<std::size_t>(n) < input.size();
    strm.s.next_in = input.data();
    strm.s.avail_in = static_cast<std::size_t>(n);
    std::uint64_t produced = 0;
    for (;;) {
        strm.s.next_out = output.data();
        strm.s.avail_out = output.size();
        const lzma_ret ret = lzma_code(&strm.s, whole ? LZMA_FINISH : LZMA_RUN);
        produced += output.size() - strm.s.avail_out;
        if (ret == LZMA_STREAM_END)
            return produced;  // the whole stream decoded: its real size
        if (ret != LZMA_OK)
            return std::nullopt;  // a whole file that ends early ends here too
        if (!whole && strm.s.avail_in == 0 && strm.s.avail_out != 0)
            return size;  // the probe's input decoded; the rest is not looked at
    }
}

}  // namespace

std::optional<std::uint64_t> LzmaDeclaredSize(const std::string& file) { return UnpackedSize(file, std::nullopt); }

std::optional<std::uint64_t> LzmaUnpackedSize(const std::string& file, std::uint64_t limit,
                                              const std::atomic<bool>* stop)
{
    return UnpackedSize(file, limit, stop);
}
