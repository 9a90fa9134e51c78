/*
 * Rebuilds a target file from a VCDIFF delta and, where the delta refers to one, a source file.
 * RunVcdiffDecode takes a lock and opens the files; the decoder then reads the header once and
 * handles window after window until the delta ends. Window maps the segment that COPY may read,
 * loads the delta encoding, unpacks its compressed sections, lets Run carry out the instructions
 * into a buffer, compares the checksum if there is one and appends the result to the output. LZMA
 * state runs on across windows, so they must be decoded in order. The output is committed only
 * after the whole delta has decoded.
 */
#include "codec/VcdiffDecoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <lzma.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/VcdiffDjw.h"
#include "codec/VcdiffFgk.h"
#include "platform/AtomicFile.h"
#include "platform/DiskRoom.h"

namespace {

// Header and window indicator bits.
constexpr std::uint8_t VCD_DECOMPRESS = 0x01;
constexpr std::uint8_t VCD_CODETABLE = 0x02;
constexpr std::uint8_t VCD_APPHEADER = 0x04;
constexpr std::uint8_t VCD_SOURCE = 0x01;
constexpr std::uint8_t VCD_TARGET = 0x02;
constexpr std::uint8_t VCD_ADLER32 = 0x04;
// Delta indicator bits, in section order (data, instructions, addresses).
constexpr std::uint8_t VCD_DATACOMP = 0x01;
constexpr std::uint8_t VCD_INSTCOMP = 0x02;
constexpr std::uint8_t VCD_ADDRCOMP = 0x04;

// Secondary compressor ids as deltas carry them.
constexpr std::uint8_t kSecondaryDjw = 1;
constexpr std::uint8_t kSecondaryLzma = 2;
constexpr std::uint8_t kSecondaryFgk = 16;

// The LZMA decoder's dictionary comes from the delta; this bounds what a hostile one may ask for.
constexpr std::uint64_t kLzmaMemLimit = std::uint64_t{128} << 20;
// A window's delta encoding: at most a target window plus three sections and their lengths.
constexpr std::uint64_t kMaxEncodingSize = VcdiffDecoder::kMaxWindowSize + 3 * (VcdiffDecoder::kMaxSectionSize + 64);

enum InstType : std::uint8_t { NOOP = 0, ADD = 1, RUN = 2, COPY = 3 };

// One instruction byte stands for up to two instructions; a type2 of NOOP means there is only one.
// The mode has a meaning for COPY alone.
struct CodeEntry {
    std::uint8_t type1, size1, mode1, type2, size2, mode2;
};

// The default code table: sizes of 0 are read from the instruction section.
std::array<CodeEntry, 256> BuildDefaultCodeTable()
{
    std::array<CodeEntry, 256> t{};
    // The position in the table is the instruction byte itself, so the order of these loops is
    // part of the format. It gives RUN at 0, ADD at 1 to 18, COPY at 19 to 162 (nine modes of 16
    // entries), ADD with COPY at 163 to 246, and COPY with ADD at 247 to 255. Byte 20, for
    // example, is a COPY of 4 bytes in mode 0.
    std::size_t i = 0;
    t[i++] = {RUN, 0, 0, NOOP, 0, 0};
    for (std::uint8_t size = 0; size <= 17; ++size)
        t[i++] = {ADD, size, 0, NOOP, 0, 0};
    for (std::uint8_t mode = 0; mode <= 8; ++mode) {
        t[i++] = {COPY, 0, mode, NOOP, 0, 0};
        for (std::uint8_t size = 4; size <= 18; ++size)
            t[i++] = {COPY, size, mode, NOOP, 0, 0};
    }
    for (std::uint8_t mode = 0; mode <= 5; ++mode)
        for (std::uint8_t add = 1; add <= 4; ++add)
            for (std::uint8_t copy = 4; copy <= 6; ++copy)
                t[i++] = {ADD, add, 0, COPY, copy, mode};
    for (std::uint8_t mode = 6; mode <= 8; ++mode)
        for (std::uint8_t add = 1; add <= 4; ++add)
            t[i++] = {ADD, add, 0, COPY, 4, mode};
    for (std::uint8_t mode = 0; mode <= 8; ++mode)
        t[i++] = {COPY, 4, mode, ADD, 1, 0};
    return t;
}

const std::array<CodeEntry, 256> kDefaultCodeTable = BuildDefaultCodeTable();

std::string ErrnoText() { return std::strerror(errno); }

// Base-128 big-endian integer with continuation bits; false when truncated or above 64 bits.
inline bool ReadVarint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& value)
{
    std::uint64_t v = 0;
    while (p < end) {
        const std::uint8_t b = *p++;
        // Any of the top 7 bits set would be lost in the shift below. As a plain case, the bytes
        // 81 00 give 1, then 1 * 128 + 0 = 128.
        if (v >> 57)
            return false;
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            value = v;
            return true;
        }
    }
    return false;
}

std::uint32_t Adler32(const std::uint8_t* p, std::size_t n)
{
    constexpr std::uint32_t kBase = 65521;
    constexpr std::size_t kMaxRun = 5552;  // longest run before the sums can overflow 32 bits
    std::uint32_t a = 1, b = 0;
    while (n) {
        // The remainders are taken once per run instead of once per byte, which the run limit
        // makes possible.
        std::size_t k = std::min(n, kMaxRun);
        n -= k;
        for (; k >= 8; k -= 8, p += 8) {
            // clang-format off
            a += p[0]; b += a; a += p[1]; b += a; a += p[2]; b += a; a += p[3]; b += a;
            a += p[4]; b += a; a += p[5]; b += a; a += p[6]; b += a; a += p[7]; b += a;
            // clang-format on
        }
        for (; k; --k) {
            a += *p++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    // For the single byte 0x61, a is 1 + 97 = 98 and b is 98 too, so the result is 0x00620062.
    return (b << 16) | a;
}

// Sequential reader of the delta file with a small buffer.
class DeltaReader {
public:
    explicit DeltaReader(int fd) : fd_(fd), buf_(std::size_t{1} << 16) {}

    // True at the end of the file (reads ahead one buffer when needed).
    bool AtEnd(std::string& error)
    {
        if (pos_ < len_)
            return false;
        // Fill fails both at the end of the file and on a read error, and only the error text
        // tells them apart. So `error` must be empty on entry, and after a false result the caller
        // has to look at it.
        return !Fill(error) && error.empty();
    }
    bool Byte(std::uint8_t& b, std::string& error)
    {
        if (pos_ == len_ && !Fill(error))
            return Truncated(error);
        b = buf_[pos_++];
        return true;
    }
    // The integer form of ReadVarint, taken through the file buffer so that it may cross a refill.
    bool Varint(std::uint64_t& value, std::string& error)
    {
        std::uint64_t v = 0;
        for (;;) {
            std::uint8_t b;
            if (!Byte(b, error))
                return false;
            if (v >> 57) {
                error = "integer out of range in the delta";
                return false;
            }
            v = (v << 7) | (b & 0x7f);
            if (!(b & 0x80)) {
                value = v;
                return true;
            }
        }
    }
    // Appends exactly n bytes to `out`; the vector grows only as the bytes arrive, so a hostile
    // length cannot make it allocate more than the file holds.
    bool Append(std::vector<std::uint8_t>& out, std::uint64_t n, std::string& error)
    {
        while (n) {
            if (pos_ == len_ && !Fill(error))
                return Truncated(error);
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
            out.insert(out.end(), buf_.data() + pos_, buf_.data() + pos_ + k);
            pos_ += k;
            n -= k;
        }
        return true;
    }
    // Reads the bytes instead of seeking, so a length beyond the end of the file is reported as a
    // truncated delta.
    bool Skip(std::uint64_t n, std::string& error)
    {
        while (n) {
            if (pos_ == len_ && !Fill(error))
                return Truncated(error);
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
            pos_ += k;
            n -= k;
        }
        return true;
    }

private:
    // Refills the buffer; false at the end of the file (error empty) or on a read error.
    bool Fill(std::string& error)
    {
        for (;;) {
            const ssize_t r = ::read(fd_, buf_.data(), buf_.size());
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                error = "couldn't read the delta: " + ErrnoText();
                return false;
            }
            // Set only after a read that worked. At the end of the file both become 0, so a later
            // call simply reads again.
            pos_ = 0;
            len_ = static_cast<std::size_t>(r);
            return r > 0;
        }
    }
    static bool Truncated(std::string& error)
    {
        // Keeps the text of a read error that Fill has set; only a plain end of file is called
        // truncated.
        if (error.empty())
            error = "the delta is truncated";
        return false;
    }

    int fd_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// A read-only mapping of one byte range of a file, kept while later requests fall inside it.
class SegmentMap {
public:
    ~SegmentMap() { Unmap(); }

    // The range must lie inside the file, as touching a mapped page beyond its end raises SIGBUS;
    // Window checks this first. The pointer holds until a request outside the mapped range
    // replaces the mapping. An empty range gives null with no error text.
    const std::uint8_t* Get(int fd, std::uint64_t pos, std::uint64_t len, std::string& error)
    {
        if (len == 0)
            return nullptr;
        if (base_ && pos >= mapPos_ && pos + len <= mapPos_ + mapLen_)
            return base_ + (pos - mapPos_);
        Unmap();
        static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        // mmap takes only page-aligned offsets. With 4096-byte pages, position 5000 and length 100
        // map 1004 bytes from 4096, and the result points 904 bytes into them.
        const std::uint64_t start = pos - pos % page;
        const std::uint64_t mapLen = pos + len - start;
        void* m =
            ::mmap(nullptr, static_cast<std::size_t>(mapLen), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
        if (m == MAP_FAILED) {
            error = "couldn't map a segment: " + ErrnoText();
            return nullptr;
        }
        ::madvise(m, static_cast<std::size_t>(mapLen), MADV_WILLNEED);
        base_ = static_cast<const std::uint8_t*>(m);
        mapPos_ = start;
        mapLen_ = mapLen;
        return base_ + (pos - start);
    }
    void Unmap()
    {
        if (base_)
            ::munmap(const_cast<std::uint8_t*>(base_), static_cast<std::size_t>(mapLen_));
        base_ = nullptr;
    }

private:
    const std::uint8_t* base_ = nullptr;
    std::uint64_t mapPos_ = 0;
    std::uint64_t mapLen_ = 0;
};

// One section kind's LZMA stream: an xz stream whose bytes are spread over the windows' sections,
// each piece flushed so that it decodes to exactly the size the section declares.
class LzmaSection {
public:
    ~LzmaSection()
    {
        if (started_)
            lzma_end(&strm_);
    }

    bool Decode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLen, std::string& error)
    {
        if (!started_) {
            if (lzma_stream_decoder(&strm_, kLzmaMemLimit, 0) != LZMA_OK) {
                error = "couldn't start the LZMA decoder";
                return false;
            }
            started_ = true;
        }
        // Only the buffers change from call to call, while the decoder state goes on from the
        // previous window's section. A section left out or decoded twice would break the later
        // ones.
        strm_.next_in = in;
        strm_.avail_in = inLen;
        strm_.next_out = out;
        strm_.avail_out = outLen;
        // Either side can finish first: flush bytes may still wait in the input when the output is
        // full, and the decoder may still hold output when the input is used up.
        while (strm_.avail_in || strm_.avail_out) {
            const std::size_t inBefore = strm_.avail_in, outBefore = strm_.avail_out;
            const lzma_ret r = lzma_code(&strm_, LZMA_RUN);
            if (r == LZMA_STREAM_END)
                break;
            if (r != LZMA_OK) {
                error = r == LZMA_MEMLIMIT_ERROR ? "LZMA section needs too much memory" : "corrupt LZMA section";
                return false;
            }
            // A step that moves neither side would repeat without end. The check after the loop
            // turns whatever is left over into an error.
            if (strm_.avail_in == inBefore && strm_.avail_out == outBefore)
                break;
        }
        if (strm_.avail_in || strm_.avail_out) {
            error = "LZMA section does not match its declared size";
            return false;
        }
        return true;
    }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
    bool started_ = false;
};

// The near and same caches of COPY addresses (s_near = 4, s_same = 3), reset for every window.
struct AddressCache {
    static constexpr unsigned kNear = 4;
    static constexpr unsigned kSame = 3;
    std::uint64_t nearAddr[kNear];
    std::uint64_t sameAddr[kSame * 256];
    unsigned nextSlot;

    // Clearing the raw bytes works because the struct holds plain integers only; a member with a
    // constructor would not survive it.
    void Reset() { std::memset(this, 0, sizeof *this); }
    // Has to run once for each decoded COPY, in order, as later addresses refer to these slots.
    // The near slots form a ring of the last four addresses. Address 2000 goes to same slot 2000 %
    // 768 = 464, which a later COPY names with mode 7 and byte 208 (256 + 208).
    void Update(std::uint64_t addr)
    {
        nearAddr[nextSlot] = addr;
        nextSlot = (nextSlot + 1) % kNear;
        sameAddr[addr % (kSame * 256)] = addr;
    }
    // Decodes the address of a COPY at `here` (source segment length + target position) in
    // `mode`; the address must lie before `here`.
    bool Decode(unsigned mode, std::uint64_t here, const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& addr)
    {
        std::uint64_t v;
        // Modes 0 to 5 read an integer: the address itself, the distance back from `here`, or an
        // offset from one of the four near slots. Modes 6 to 8 read a single byte that picks from
        // one of three blocks of 256 same slots. With `here` at 500, mode 1 and the value 20 give
        // address 480.
        if (mode < 2 + kNear) {
            if (!ReadVarint(p, end, v))
                return false;
            if (mode == 0) {
                addr = v;
            } else if (mode == 1) {
                if (v > here)
                    return false;
                addr = here - v;
            } else {
                addr = nearAddr[mode - 2] + v;
                // A sum smaller than one of its parts has wrapped around 64 bits.
                if (addr < v)
                    return false;
            }
        } else {
            if (p == end)
                return false;
            addr = sameAddr[(mode - (2 + kNear)) * 256 + *p++];
        }
        // Strictly before `here`, so the first byte to copy already exists. Run relies on this
        // when it calls CopyWithin with from < to. A refused address does not enter the cache.
        if (addr >= here)
            return false;
        Update(addr);
        return true;
    }
};

// out[to, to + n) = out[from, from + n) byte by byte, from < to: an overlapping copy repeats the
// last (to - from) bytes. Done in growing memcpy steps of whole periods.
inline void CopyWithin(std::uint8_t* out, std::size_t from, std::size_t to, std::size_t n)
{
    std::size_t period = to - from;
    // The ranges do not overlap, so one memcpy does it.
    if (period >= n) {
        std::memcpy(out + to, out + from, n);
        return;
    }
    std::uint8_t* dst = out + to;
    const std::uint8_t* src = out + from;
    while (n) {
        // The source stays at `from` and `period` is always the distance from there to dst, so the
        // two ranges of a memcpy never overlap. With from 0, to 3 and n 10, the steps copy 3, 6
        // and 1 bytes.
        const std::size_t k = std::min(n, period);
        std::memcpy(dst, src, k);
        dst += k;
        n -= k;
        period += k;  // [from, dst) now holds whole periods: the next step may copy twice as much
    }
}

struct Slice {
    const std::uint8_t* p;
    const std::uint8_t* end;
};

}  // namespace

struct VcdiffDecoder::Impl {
    // The three descriptors are borrowed and are not closed here. A negative sourceFd means there
    // is no source.
    int sourceFd;
    int deltaFd;
    int outputFd;
    platform::DiskRoom* room;
    std::uint64_t sourceSize = 0;
    // Bytes of the finished windows in the output file, and so the limit for target segments.
    std::uint64_t written = 0;
    std::uint8_t secondary = 0;  // the header's secondary compressor id; 0: none
    DeltaReader reader;
    SegmentMap sourceMap;
    SegmentMap targetMap;
    // One stream for each section kind (data, instructions, addresses), kept for the life of the
    // decoder.
    LzmaSection streams[3];
    std::unique_ptr<VcdiffFgk> fgk[3];  // made when a section kind is first FGK-compressed
    std::vector<std::uint8_t> sections[3];
    // Slices of uncompressed sections point into this buffer, so it must stay unchanged until Run
    // has finished.
    std::vector<std::uint8_t> encoding;
    // Reused from window to window and never cleared: it holds old bytes until Run has overwritten
    // them.
    std::unique_ptr<std::uint8_t[]> target;
    std::size_t targetCapacity = 0;
    AddressCache cache;

    Impl(int s, int d, int o, platform::DiskRoom* r) : sourceFd(s), deltaFd(d), outputFd(o), room(r), reader(d) {}

    bool Header(std::string& error);
    bool Window(std::uint64_t index, std::string& error);
    bool DecodeSection(int kind, const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLen,
                       std::string& error);
    bool Run(Slice data, Slice inst, Slice addr, const std::uint8_t* segment, std::uint64_t segLen, std::uint8_t* out,
             std::size_t targetLen, std::string& error);
};

bool VcdiffDecoder::Impl::Header(std::string& error)
{
    std::uint8_t magic[4];
    for (auto& b : magic)
        if (!reader.Byte(b, error))
            return false;
    // The first three bytes are the letters V, C and D with the top bit set; the fourth is the
    // format version.
    if (magic[0] != 0xD6 || magic[1] != 0xC3 || magic[2] != 0xC4) {
        error = "not a VCDIFF delta (bad magic)";
        return false;
    }
    if (magic[3] != 0) {
        error = "unsupported VCDIFF version " + std::to_string(magic[3]);
        return false;
    }
    std::uint8_t indicator;
    if (!reader.Byte(indicator, error))
        return false;
    if (indicator & ~(VCD_DECOMPRESS | VCD_CODETABLE | VCD_APPHEADER)) {
        error = "unknown header indicator bits";
        return false;
    }
    if (indicator & VCD_DECOMPRESS) {
        std::uint8_t id;
        if (!reader.Byte(id, error))
            return false;
        if (id != kSecondaryLzma && id != kSecondaryDjw && id != kSecondaryFgk) {
            error = "unsupported secondary compressor (id " + std::to_string(id) + ")";
            return false;
        }
        // Only names the compressor. Each window's delta indicator says which of its sections use
        // it.
        secondary = id;
    }
    if (indicator & VCD_CODETABLE) {
        error = "custom code tables are not supported";
        return false;
    }
    if (indicator & VCD_APPHEADER) {
        std::uint64_t len;
        // The application data has no effect on the decoding and is passed over.
        if (!reader.Varint(len, error) || !reader.Skip(len, error))
            return false;
    }
    return true;
}

bool VcdiffDecoder::Impl::Window(std::uint64_t index, std::string& error)
{
    // `what` may be `error` itself, as in fail(error): the new text is complete before it is
    // assigned.
    auto fail = [&](const std::string& what) {
        error = "window " + std::to_string(index) + ": " + what;
        return false;
    };
    std::uint8_t winIndicator;
    if (!reader.Byte(winIndicator, error))
        return false;
    if (winIndicator & ~(VCD_SOURCE | VCD_TARGET | VCD_ADLER32))
        return fail("unknown window indicator bits");
    if ((winIndicator & VCD_SOURCE) && (winIndicator & VCD_TARGET))
        return fail("both source and target segment");
    std::uint64_t segLen = 0, segPos = 0;
    const std::uint8_t* segment = nullptr;
    if (winIndicator & (VCD_SOURCE | VCD_TARGET)) {
        if (!reader.Varint(segLen, error) || !reader.Varint(segPos, error))
            return false;
        const bool fromSource = winIndicator & VCD_SOURCE;
        if (fromSource && sourceFd < 0)
            return fail("the delta needs a source file");
        const std::uint64_t limit = fromSource ? sourceSize : written;
        // The length is tested first so that limit - segLen cannot wrap. With a limit of 100 and a
        // length of 30, positions up to 70 pass.
        if (segLen > limit || segPos > limit - segLen)
            return fail(fromSource ? "source segment beyond the end of the source"
                                   : "target segment beyond the decoded target");
        segment = fromSource ? sourceMap.Get(sourceFd, segPos, segLen, error)
                             : targetMap.Get(outputFd, segPos, segLen, error);
        // An empty segment has no mapping and is no error. Run never reads it, since no address
        // lies below a segLen of 0.
        if (segLen && !segment)
            return fail(error);
    }
    std::uint64_t encLen;
    if (!reader.Varint(encLen, error))
        return false;
    // Tested before any of the encoding is read into memory.
    if (encLen > kMaxEncodingSize)
        return fail("delta encoding too large");
    // Keeps the capacity, so later windows seldom need to allocate.
    encoding.clear();
    if (!reader.Append(encoding, encLen, error))
        return false;

    const std::uint8_t* p = encoding.data();
    const std::uint8_t* end = p + encoding.size();
    std::uint64_t targetLen, lens[3];
    if (!ReadVarint(p, end, targetLen))
        return fail("bad target window length");
    if (targetLen > kMaxWindowSize)
        return fail("target window larger than " + std::to_string(kMaxWindowSize) + " bytes");
    if (p == end)
        return fail("missing delta indicator");
    const std::uint8_t deltaIndicator = *p++;
    if (deltaIndicator & ~(VCD_DATACOMP | VCD_INSTCOMP | VCD_ADDRCOMP))
        return fail("unknown delta indicator bits");
    if (deltaIndicator && !secondary)
        return fail("compressed section without a secondary compressor");
    for (auto& len : lens)
        if (!ReadVarint(p, end, len))
            return fail("bad section length");
    std::uint32_t expectedAdler = 0;
    if (winIndicator & VCD_ADLER32) {
        if (end - p < 4)
            return fail("truncated checksum");
        // Big-endian, standing between the section lengths and the sections.
        expectedAdler = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        p += 4;
    }
    const std::uint64_t rest = static_cast<std::uint64_t>(end - p);
    // Subtracting step by step avoids a sum of three lengths that could wrap. The last length must
    // match exactly: with 10 bytes left and lengths 4 and 3, only 3 is accepted, so no byte stays
    // unaccounted for.
    if (lens[0] > rest || lens[1] > rest - lens[0] || lens[2] != rest - lens[0] - lens[1])
        return fail("section lengths do not match the delta encoding length");

    Slice slices[3];
    static constexpr std::uint8_t kCompBit[3] = {VCD_DATACOMP, VCD_INSTCOMP, VCD_ADDRCOMP};
    static constexpr const char* kName[3] = {"data", "instruction", "address"};
    for (int k = 0; k < 3; ++k) {
        const std::uint8_t* s = p;
        const std::uint8_t* e = p + lens[k];
        p = e;
        if (deltaIndicator & kCompBit[k]) {
            std::uint64_t size;
            // Moves s past the size, so that s to e is then the compressed payload alone.
            if (!ReadVarint(s, e, size))
                return fail(std::string("bad decoded size of the ") + kName[k] + " section");
            // Every data byte becomes at least one target byte.
            if (size > kMaxSectionSize || (k == 0 && size > targetLen))
                return fail(std::string(kName[k]) + " section too large");
            // DJW and FGK spend at least one bit on every decoded byte.
            if (secondary != kSecondaryLzma &&
                (size == 0 || size > std::uint64_t{8} * static_cast<std::uint64_t>(e - s)))
                return fail(std::string("bad decoded size of the ") + kName[k] + " section");
            // Sized before the decoding and not touched again in this window, so the slice taken
            // from it below stays valid during Run.
            sections[k].resize(static_cast<std::size_t>(size));
            std::string sectionError;
            if (!DecodeSection(k, s, static_cast<std::size_t>(e - s), sections[k].data(), sections[k].size(),
                               sectionError))
                return fail(std::string(kName[k]) + " section: " + sectionError);
            s = sections[k].data();
            e = s + sections[k].size();
        }
        slices[k] = {s, e};
    }

    const std::size_t tlen = static_cast<std::size_t>(targetLen);
    // The null test matters when the first window is empty: 0 > 0 is false, yet a buffer is still
    // needed. It then gets one byte.
    if (tlen > targetCapacity || !target) {
        target.reset(new std::uint8_t[std::max<std::size_t>(tlen, 1)]);
        targetCapacity = tlen;
    }
    if (!Run(slices[0], slices[1], slices[2], segment, segLen, target.get(), tlen, error))
        return fail(error);
    // Compared before anything is written, so a window with a wrong checksum does not reach the
    // output.
    if ((winIndicator & VCD_ADLER32) && Adler32(target.get(), tlen) != expectedAdler)
        return fail("target checksum mismatch");
    if (room && !room->Take(tlen)) {
        error = "couldn't write the output: " + ErrnoText();
        return false;
    }
    if (!platform::WriteAllToFd(outputFd, target.get(), tlen)) {
        if (room)
            room->NoteWriteError(errno);
        error = "couldn't write the output: " + ErrnoText();
        return false;
    }
    // Raised only after the write, which lets the next window use these bytes as a target segment.
    written += targetLen;
    return true;
}

bool VcdiffDecoder::Impl::DecodeSection(int kind, const std::uint8_t* in, std::size_t inLen, std::uint8_t* out,
                                        std::size_t outLen, std::string& error)
{
    if (secondary == kSecondaryLzma)
        return streams[kind].Decode(in, inLen, out, outLen, error);
    if (secondary == kSecondaryDjw)
        return VcdiffDjw::Decode(in, inLen, out, outLen, error);
    // One object for each section kind, made on first use and kept for later windows. DJW needs
    // nothing kept here.
    if (!fgk[kind])
        fgk[kind] = std::make_unique<VcdiffFgk>();
    return fgk[kind]->Decode(in, inLen, out, outLen, error);
}

bool VcdiffDecoder::Impl::Run(Slice data, Slice inst, Slice addr, const std::uint8_t* segment, std::uint64_t segLen,
                              std::uint8_t* out, std::size_t targetLen, std::string& error)
{
    // Addresses do not carry over between windows.
    cache.Reset();
    std::size_t pos = 0;
    const std::uint8_t* ip = inst.p;
    while (ip < inst.end) {
        const CodeEntry& entry = kDefaultCodeTable[*ip++];
        for (int half = 0; half < 2; ++half) {
            const unsigned type = half ? entry.type2 : entry.type1;
            if (type == NOOP)
                continue;
            std::uint64_t size = half ? entry.size2 : entry.size1;
            // A table size of 0 means that the size follows in the instruction section, where it
            // may itself be 0. The paired entries of the table have fixed sizes, so this read
            // happens for single instructions only.
            if (size == 0 && !ReadVarint(ip, inst.end, size)) {
                error = "bad instruction size";
                return false;
            }
            // pos never exceeds targetLen, so the subtraction cannot wrap. This one test bounds
            // the writes of all three instruction types.
            if (size > targetLen - pos) {
                error = "instruction writes past the target window";
                return false;
            }
            const std::size_t n = static_cast<std::size_t>(size);
            if (type == ADD) {
                if (n > static_cast<std::size_t>(data.end - data.p)) {
                    error = "ADD reads past the data section";
                    return false;
                }
                if (n)  // an empty data section has no buffer
                    std::memcpy(out + pos, data.p, n);
                data.p += n;
                pos += n;
            } else if (type == RUN) {
                if (data.p == data.end) {
                    error = "RUN reads past the data section";
                    return false;
                }
                // Takes one data byte whatever the size, even for a run of 0.
                std::memset(out + pos, *data.p++, n);
                pos += n;
            } else {
                const unsigned mode = half ? entry.mode2 : entry.mode1;
                std::uint64_t a;
                // COPY sees one address space: the segment from 0 to segLen, followed by the
                // target window decoded so far. The current position is therefore segLen + pos.
                if (!cache.Decode(mode, segLen + pos, addr.p, addr.end, a)) {
                    error = "bad COPY address";
                    return false;
                }
                std::size_t left = n;
                // A COPY may start in the segment and run on into the window. With segLen 100, pos
                // 10 and 8 bytes from address 96, four bytes come from the segment and the other
                // four from out[0], which go to out[14].
                if (a < segLen) {
                    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, segLen - a));
                    std::memcpy(out + pos, segment + a, k);
                    pos += k;
                    left -= k;
                    a = segLen;
                }
                if (left) {
                    CopyWithin(out, static_cast<std::size_t>(a - segLen), pos, left);
                    pos += left;
                }
            }
        }
    }
    // The buffer is not cleared beforehand, so a short window would otherwise pass on stale bytes.
    if (pos != targetLen) {
        error = "instructions end before the target window is complete";
        return false;
    }
    if (data.p != data.end || addr.p != addr.end) {
        error = "unused bytes in the data or address section";
        return false;
    }
    return true;
}

VcdiffDecoder::VcdiffDecoder(int sourceFd, int deltaFd, int outputFd, platform::DiskRoom* room)
    : impl_(std::make_unique<Impl>(sourceFd, deltaFd, outputFd, room))
{
}

VcdiffDecoder::~VcdiffDecoder() = default;

// Meant for one call per object: the reader's place in the delta and the count of written bytes
// are not reset.
bool VcdiffDecoder::Decode(std::string& error)
{
    // AtEnd tells a read error from the end of the file by this text, so it has to start empty.
    error.clear();
    if (impl_->sourceFd >= 0) {
        struct stat st;
        if (::fstat(impl_->sourceFd, &st) != 0) {
            error = "couldn't read the source: " + ErrnoText();
            return false;
        }
        // Without a source the size stays 0, and Window refuses a source segment before it looks
        // at the size.
        impl_->sourceSize = static_cast<std::uint64_t>(st.st_size);
    }
    if (!impl_->Header(error))
        return false;
    for (std::uint64_t index = 0;; ++index) {
        if (impl_->reader.AtEnd(error)) {
            // Every delta holds at least one window, an empty target too: a delta that ends
            // right after its header was cut.
            if (index == 0) {
                error = "the delta ends after its header, with no window";
                return false;
            }
            return true;
        }
        // AtEnd is false on a read error as well, so the text is checked before a window is tried.
        if (!error.empty() || !impl_->Window(index, error))
            return false;
    }
}

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool DecodeToFile(const std::string& sourcePath, const std::string& deltaPath, const std::string& outputPath,
                  std::string& error)
{
    Fd delta, source;
    delta.fd = platform::OpenRegularFile(deltaPath);
    if (delta.fd < 0) {
        error = "Couldn't open '" + deltaPath + "': " + ErrnoText();
        return false;
    }
    // An empty path leaves the descriptor at -1, which suits a delta whose windows use no source
    // segment.
    if (!sourcePath.empty()) {
        source.fd = platform::OpenRegularFile(sourcePath);
        if (source.fd < 0) {
            error = "Couldn't open '" + sourcePath + "': " + ErrnoText();
            return false;
        }
    }
    // The temporary file is open for reading too: target-segment windows map what was written.
    platform::DiskRoom room(outputPath);
    platform::AtomicFile temp;
    std::string openError;
    if (!temp.Open(outputPath, &openError)) {
        error = "Couldn't save '" + outputPath + "': " + openError;
        return false;
    }
    std::string decodeError;
    bool ok = false;
    // The buffers follow sizes stated in the delta, so running out of memory becomes an ordinary
    // error text here.
    try {
        // The decoder is a temporary that is gone at the end of this statement, so its mappings of
        // the output are released before Commit.
        ok = VcdiffDecoder(source.fd, delta.fd, temp.fd(), &room).Decode(decodeError);
    } catch (const std::bad_alloc&) {
        decodeError = "out of memory";
    }
    if (!ok) {
        error = "Couldn't decode '" + deltaPath + "': " + decodeError;
        return false;  // the temporary file goes with `temp`
    }
    if (!temp.Commit()) {
        error = "Couldn't save '" + outputPath + "': " + ErrnoText();
        return false;
    }
    return true;
}

}  // namespace

bool RunVcdiffDecode(const std::string& sourcePath, const std::string& deltaPath, const std::string& outputPath,
                     std::string* error)
{
    // Shared by all callers in the process: a second one waits until the first decode is over, so
    // these calls never hold the buffers of two decodes at once.
    static std::mutex oneDecodeAtATime;
    std::lock_guard<std::mutex> lock(oneDecodeAtATime);
    std::string text;
    const bool ok = DecodeToFile(sourcePath, deltaPath, outputPath, text);
    // Written on success too, which clears any text the caller had in it.
    if (error)
        *error = ok ? std::string() : text;
    return ok;
}
