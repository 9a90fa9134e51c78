#pragma once
// Packs and unpacks single files through a codec (NCompress::Method). The front end owns or
// borrows the codec, forwards the file operations to it and keeps the sizes of the last
// successful operation.
//
// Every destination is written to a temporary file in its own folder and renamed over the
// destination only when the operation succeeded: a failure leaves an existing destination as it
// was and no partial file behind.
//
// Thread contract: one front end and its codec belong to one thread; the progress callback runs
// on that thread.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {
class AtomicFile;
}

// A last-write time as the service's lists carry it: 100-nanosecond intervals since 1601-01-01
// UTC, split into two 32-bit halves.
struct FileTime {
    std::uint32_t low = 0;
    std::uint32_t high = 0;

    // Both halves non-zero: the time is applied to an unpacked file; otherwise the file keeps the
    // time the file system gives it.
    bool IsSet() const { return low != 0 && high != 0; }
    timespec ToTimespec() const;
};

class NCompress {
public:
    using ProgressCallback = void (*)(int percent, void* userData);
    class Method;

    NCompress() = default;
    virtual ~NCompress();
    NCompress(const NCompress&) = delete;
    NCompress& operator=(const NCompress&) = delete;

    // Replaces the codec (deleting the current one when it is owned) and makes this its owner.
    void SetMethod(Method* method, bool owns);

    // The codec's CompressFile; false without a codec.
    bool Compress(const std::string& source, const std::string& destination);

    // The codec's UncompressFile; false without a codec. `lastWrite` may be null.
    bool Uncompress(const std::string& source, const std::string& destination, const FileTime* lastWrite);

    // Reports `percent` (0..100) to the callback when one is set.
    void ReportProgress(int percent) const;

    std::int64_t inSize = 0;   // bytes of the source after the last successful operation
    std::int64_t outSize = 0;  // bytes of the destination after the last successful operation
    ProgressCallback progressCallback = nullptr;
    void* userData = nullptr;

private:
    Method* method_ = nullptr;
    bool ownsMethod_ = true;
};

// Result of one chunk step of a codec.
struct ChunkResult {
    int status = 0;                           // 1: error
    const std::uint8_t* nextInput = nullptr;  // where the unconsumed input starts
    std::size_t inputLeft = 0;                // input bytes not consumed yet
    std::size_t outputBytes = 0;              // bytes written to the output buffer
};

// A codec. The base class carries the generic chunk loops: a codec that works chunk by chunk
// overrides the chunk operations; a codec that codes whole streams overrides the file operations.
class NCompress::Method {
public:
    // Error codes of the generic uncompress loop.
    static constexpr int kSourceNotOpened = -1;
    static constexpr int kFolderNotMade = -2;
    static constexpr int kDestinationNotOpened = -4;
    // Largest chunk of source read at once; the output buffer holds three chunks.
    static constexpr std::size_t kMaxChunk = 4194304;

    Method() = default;
    virtual ~Method() = default;
    Method(const Method&) = delete;
    Method& operator=(const Method&) = delete;

    virtual bool CompressFile(const std::string& source, const std::string& destination);
    // A destination that exists read-only is made writable and replaced. Open failures are
    // recorded in the unpack error log (NLogFile).
    virtual bool UncompressFile(const std::string& source, const std::string& destination, const FileTime* lastWrite);

    // Called once before the chunks; the result is not used.
    virtual bool Begin(bool decompress) { return false; }
    // Header written before the first packed chunk ("" for none).
    virtual std::string MakeHeader(std::int64_t totalSourceSize) { return {}; }
    virtual ChunkResult CompressChunk(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                                      std::size_t outputCapacity, bool lastChunk)
    {
        return {};
    }
    // Number of leading bytes of the first chunk to skip.
    virtual std::size_t ReadHeader(const std::uint8_t* input, std::size_t length) { return 0; }
    virtual ChunkResult UncompressChunk(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                                        std::size_t outputCapacity)
    {
        return {};
    }
    virtual void End() {}

    NCompress* owner = nullptr;
    int errorCode = 0;

private:
    // The generic chunk loop over an open source and destination.
    bool RunChunkLoop(int in, platform::AtomicFile& out, bool decompress, const FileTime* lastWrite);
};
