#pragma once
// VCDIFF (RFC 3284) delta decoding: the ".diff2" deltas of game patches.
//
// Understood: the default code table, source (VCD_SOURCE) and target (VCD_TARGET) segments, the
// application header (skipped), the per-window Adler-32 checksum of the target (verified when the
// window carries one) and the secondary compression of the data, instruction and address
// sections: LZMA (one xz stream per section kind, continued from window to window), DJW (each
// section alone) and FGK (one adaptive model per section kind, continued from window to window).
// Custom code tables and other secondary compressors are refused with an error text.
//
// Hostile deltas are expected: every length, address and segment is checked, a target window is
// at most kMaxWindowSize bytes and a decoded section at most kMaxSectionSize bytes. A delta holds
// at least one window (an empty target is one empty window): one that ends after its header is cut.
//
// Thread contract: a VcdiffDecoder is used by one thread; it shares no state with other
// decoders. RunVcdiffDecode may be called from any thread.
#include <cstddef>
#include <memory>
#include <string>

namespace platform {
class DiskRoom;
}

class VcdiffDecoder {
public:
    static constexpr std::size_t kMaxWindowSize = std::size_t{64} << 20;
    static constexpr std::size_t kMaxSectionSize = std::size_t{64} << 20;

    // `sourceFd`: the file COPY instructions of source windows read from (-1: none; a delta that
    // needs one then fails). `deltaFd`: read sequentially from its current position to its end.
    // `outputFd`: the target is written sequentially from offset 0; it must be open for reading
    // too, as target-segment windows copy from what was written before. The descriptors stay owned
    // by the caller. `room`, when given, is asked before every write of the target (the disk
    // rule of codec output) and must outlive the decoder.
    VcdiffDecoder(int sourceFd, int deltaFd, int outputFd, platform::DiskRoom* room = nullptr);
    ~VcdiffDecoder();
    VcdiffDecoder(const VcdiffDecoder&) = delete;
    VcdiffDecoder& operator=(const VcdiffDecoder&) = delete;

    // Decodes the whole delta. False with `error` set on any fault; the output then holds a
    // partial target.
    bool Decode(std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Decodes `deltaPath` against `sourcePath` into `outputPath` (an empty source path: the delta
// must not need a source). The target is written to a temporary file beside `outputPath` and
// renamed over it on success; it stops at the disk's reserve (platform::DiskRoom); on failure nothing is left at or
// beside `outputPath` and `error` (when given) says why. One decode runs at a time in the process; callers from other
// threads wait. Returns true when the output was decoded.
bool RunVcdiffDecode(const std::string& sourcePath, const std::string& deltaPath, const std::string& outputPath,
                     std::string* error = nullptr);
