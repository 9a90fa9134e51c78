/*
 * Computes MD5 digests piece by piece. Input of any length passes through update, which hands
 * whole 64-byte blocks to compress and keeps the remainder in buffer_; finalize pads that
 * remainder, and digest2hexstring formats the stored result. The calls must come in that order,
 * and finalized_ turns away calls made out of turn. The stream constructor and the two free
 * functions run the whole sequence themselves, so the split of their input into reads has no
 * effect on the digest.
 */
#include "core/MD5.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "platform/AtomicFile.h"

namespace {

// Files and streams are read in blocks of this size: large enough to make the read calls cheap,
// small enough that the block is still in the CPU cache when it is digested (1 MiB blocks were
// measurably slower). Callers cannot tell the block size from the digest.
constexpr std::size_t kReadBlock = 1 << 16;

// The shift must lie between 1 and 31, because s = 0 would shift right by 32, which is undefined
// for a 32-bit value. The steps in compress use 4 to 23.
inline std::uint32_t Rotl(std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// Reads a little-endian word. The memcpy allows any alignment, which is needed because update
// passes the caller's own pointer on to compress.
inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Writes the low byte first whatever the host's byte order: 0x67452301 becomes 01 23 45 67.
inline void Store32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The high half of each byte comes first, so 0x0a gives "0a" and the text is always 2 * n
// characters long.
std::string Hex(const unsigned char* bytes, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 15];
    }
    return s;
}

}  // namespace

MD5_hash::MD5_hash() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, buffer_{} {}

MD5_hash::MD5_hash(std::istream& stream) : MD5_hash()
{
    std::unique_ptr<char[]> block(new char[kReadBlock]);
    while (stream) {
        stream.read(block.get(), static_cast<std::streamsize>(kReadBlock));
        // The last read is usually short and puts the stream in a failed state, yet its bytes are
        // valid. They must be added before the loop tests the stream again, or the end of the data
        // would be missing from the digest.
        const auto got = stream.gcount();
        if (got > 0)
            update(block.get(), static_cast<std::size_t>(got));
    }
    finalize();
}

// Example from an empty object: 100 bytes digest one block and leave 36 in buffer_. Adding 30 more
// takes 28 to complete that block, digests it and leaves 2.
void MD5_hash::update(const void* bytes, std::size_t count)
{
    if (finalized_) {
        std::fputs("MD5_hash::update: Can't update a finalized digest!\n", stderr);
        return;
    }
    auto in = static_cast<const unsigned char*>(bytes);
    // The fill level of buffer_ is not stored but follows from count_, so it has to be taken
    // before count_ grows.
    std::size_t used = static_cast<std::size_t>(count_ % 64);
    count_ += count;
    if (used) {
        const std::size_t take = std::min<std::size_t>(64 - used, count);
        std::memcpy(buffer_ + used, in, take);
        in += take;
        count -= take;
        // The block is still incomplete and all input has been copied, so there is nothing to
        // digest yet.
        if (used + take < 64)
            return;
        compress(buffer_, 1);
    }
    // Whole blocks are digested straight from the caller's memory without a copy through buffer_.
    if (count >= 64) {
        compress(in, count / 64);
        in += count / 64 * 64;
        count %= 64;
    }
    // At this point buffer_ holds nothing pending and fewer than 64 bytes are left, so they go to
    // its start.
    if (count)
        std::memcpy(buffer_, in, count);
}

void MD5_hash::finalize()
{
    if (finalized_) {
        std::fputs("MD5_hash::finalize:  Already finalized this digest!\n", stderr);
        return;
    }
    // The length covers the message only; the padding below is written directly into buffer_ and
    // never counted.
    const std::uint64_t bits = count_ * 8;
    std::size_t used = static_cast<std::size_t>(count_ % 64);
    buffer_[used++] = 0x80;
    // The last 8 bytes of the final block belong to the length. With 55 pending bytes the 0x80
    // marker makes 56 and everything fits in one block; with 56 it makes 57, so this block is
    // filled with zeros and digested, and the length goes into a second one.
    if (used > 56) {
        std::memset(buffer_ + used, 0, 64 - used);
        compress(buffer_, 1);
        used = 0;
    }
    std::memset(buffer_ + used, 0, 56 - used);
    // The bit count is stored low byte first: a 3-byte message has 24 bits, so buffer_[56] is 0x18
    // and the other seven bytes are 0.
    for (int i = 0; i < 8; ++i)
        buffer_[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(buffer_, 1);
    for (int i = 0; i < 4; ++i)
        Store32(digest_ + 4 * i, state_[i]);
    std::memset(buffer_, 0, sizeof buffer_);
    finalized_ = true;
}

std::string MD5_hash::digest2hexstring() const
{
    // digest_ starts as zeros, so without this test an unfinished object would return 32 zeros
    // that look like a real digest.
    if (!finalized_) {
        std::fputs("MD5_hash::digest2hexstring: Can't get digest if you haven't finalized the digest!\n", stderr);
        return {};
    }
    return Hex(digest_, sizeof digest_);
}

// The four round functions. G's two terms never share a set bit, so they are added: the term
// that does not depend on the previous step is ready early.
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
// The message word and constant are added first: that sum does not wait for the previous step.
#define STEP(f, a, b, c, d, xk, s, t)                                                                                  \
    a += (xk) + (t);                                                                                                   \
    a += f(b, c, d);                                                                                                   \
    a = Rotl(a, s) + b

// Digests blockCount consecutive 64-byte blocks. The four words stay in locals across all blocks
// and go back to state_ once at the end.
void MD5_hash::compress(const unsigned char* blocks, std::size_t blockCount)
{
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (; blockCount; --blockCount, blocks += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = Load32(blocks + 4 * i);
        // The values from before the block are added back after the 64 steps.
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        // Rather than moving values between variables, each step rotates the argument order, so a,
        // d, c and b are updated in turn. STEP expands to several statements and cannot be the
        // body of an if without braces. This round takes the words in order.
        STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
        STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
        STEP(F, c, d, a, b, x[2], 17, 0x242070db);
        STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
        STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
        STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
        STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
        STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
        STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
        STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
        STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
        STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
        STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
        STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
        STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
        STEP(F, b, c, d, a, x[15], 22, 0x49b40821);
        // Second round: the word index starts at 1 and advances by 5 modulo 16 (1, 6, 11, 0).
        STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
        STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
        STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
        STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
        STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
        STEP(G, d, a, b, c, x[10], 9, 0x02441453);
        STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
        STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
        STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
        STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
        STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
        STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
        STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
        STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
        STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
        STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);
        // Third round: the index starts at 5 and advances by 3 modulo 16 (5, 8, 11, 14, 1).
        STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
        STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
        STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
        STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
        STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
        STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
        STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
        STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
        STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
        STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
        STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
        STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
        STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
        STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
        STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
        STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);
        // Fourth round: the index starts at 0 and advances by 7 modulo 16 (0, 7, 14, 5).
        STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
        STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
        STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
        STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
        STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
        STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
        STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
        STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
        STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
        STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
        STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
        STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
        STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
        STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
        STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
        STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state_[0] = a;
    state_[1] = b;
    state_[2] = c;
    state_[3] = d;
}

#undef STEP
#undef F
#undef G
#undef H
#undef I

// An empty text is valid input: finalize then digests one block of padding, giving
// d41d8cd98f00b204e9800998ecf8427e.
std::string Md5HexOfString(std::string_view text)
{
    MD5_hash md5;
    md5.update(text.data(), text.size());
    md5.finalize();
    return md5.digest2hexstring();
}

std::string Md5HexOfFile(const std::filesystem::path& file, std::string* error)
{
    // The error number comes in as an argument, so building the message cannot disturb it.
    auto fail = [&](int err) {
        if (error)
            *error = "Couldn't read '" + file.string() + "': " + std::strerror(err);
        return std::string{};
    };
    const int fd = platform::OpenRegularFile(file);
    if (fd < 0)
        return fail(errno);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<unsigned char[]> block(new unsigned char[kReadBlock]);
    MD5_hash md5;
    for (;;) {
        // A read may return fewer bytes than asked for; only 0 means the end of the file, and
        // update accepts any length.
        const ssize_t got = ::read(fd, block.get(), kReadBlock);
        if (got == 0)
            break;
        if (got < 0) {
            // A signal interrupted the call before it read anything, so the same read is repeated.
            if (errno == EINTR)
                continue;
            // Saved first because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        md5.update(block.get(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    md5.finalize();
    return md5.digest2hexstring();
}
