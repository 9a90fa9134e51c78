#pragma once
// The LZMA codec of NCompress: files in the LZMA-Alone layout. A file is 5 property bytes (lc/lp/pb
// byte, 32-bit little-endian dictionary size), the unpacked size as an 8-byte little-endian
// integer (all bytes 0xFF: not given, the stream then ends with an end mark), then the LZMA
// stream. Coding streams through bounded buffers (256 KiB of input and three times that of output
// at a time, plus the dictionary), never the whole file.
//
// Thread contract: as NCompress.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "codec/NCompress.h"

namespace platform {
class AtomicFile;
}

class NCompress_Method_Lzma : public NCompress::Method {
public:
    // Largest dictionary an unpacked header may ask for (1.5 GiB, the largest an LZMA encoder
    // makes). A larger one fails before any memory is taken. With a known unpacked size the
    // dictionary is never made larger than that size.
    static constexpr std::uint64_t kMaxDictionary = std::uint64_t{1536} << 20;

    // Packs the source with a known size in the header and no end mark. The owner's progress
    // callback gets the share of the source read so far.
    bool CompressFile(const std::string& source, const std::string& destination) override;

    // Unpacks the source. False for an empty source, a bad header, a dictionary above
    // kMaxDictionary, a damaged stream, a stream that ends before the known size, a stream with
    // more data than the known size, or an I/O error. Bytes after the end of the stream are
    // ignored. Unlike the generic loop, a destination that exists read-only is not replaced.
    bool UncompressFile(const std::string& source, const std::string& destination, const FileTime* lastWrite) override;
};

// Result codes of LzmaDecodeStream.
enum LzmaResult : int {
    kLzmaOk = 0,
    kLzmaDataError = 1,
    kLzmaMemoryError = 2,
    kLzmaUnsupported = 4,
    kLzmaInputEof = 6,
    kLzmaReadError = 8,
    kLzmaWriteError = 9,
};

// Decodes the LZMA-Alone file read from `input` (`inputSize` bytes, header included) into
// `output`. The callback, when set, gets the share of the input read after each step.
int LzmaDecodeStream(platform::AtomicFile& output, int input, std::int64_t inputSize,
                     NCompress::ProgressCallback callback, void* userData);

// The unpacked size the header of the LZMA-Alone file `file` declares, once the start of the stream
// (64 KiB) decodes (a stream that ends within it: the size it decodes to); nullopt when the file
// cannot be read, its header or that start is refused by the decoder, or it declares no size (the
// end-mark form). The rest of the stream is not checked: UncompressFile fails when it holds
// another size.
std::optional<std::uint64_t> LzmaDeclaredSize(const std::string& file);

// The unpacked size of the LZMA-Alone file `file`: the size its header declares, believed as
// LzmaDeclaredSize believes it, or for the end-mark form the size its stream decodes to, learnt by
// decoding it into nothing (the time of an unpack, no disk). That decoding stops once more than
// `limit` bytes came out: the result is then above `limit`, which the file needs at least. nullopt
// when the file cannot be read, its header is refused, or its stream is damaged or cut short, and
// when `stop` (if given) is set while the stream is decoded: a worker asked to end is not held up.
std::optional<std::uint64_t> LzmaUnpackedSize(const std::string& file, std::uint64_t limit,
                                              const std::atomic<bool>* stop = nullptr);
