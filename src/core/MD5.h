#pragma once
// MD5 digests (RFC 1321): of byte streams and files (program file, restore and hash lists) and of
// short texts (the sign-in check). Standard MD5; the digest is shown as 32 lower-case hex digits.
//
// Thread contract: an MD5_hash object belongs to one thread; the free functions are reentrant.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

class MD5_hash {
public:
    MD5_hash();
    // Digests the whole stream (read in large blocks until its end) and finalizes at once.
    explicit MD5_hash(std::istream& stream);

    // Adds `count` bytes. On a finalized digest it writes an error line to stderr and does nothing.
    void update(const void* bytes, std::size_t count);
    // Pads, appends the bit count and stores the digest. A second call writes an error line to
    // stderr and does nothing.
    void finalize();
    // The digest as 32 lower-case hex digits; before finalize an error line on stderr and "".
    std::string digest2hexstring() const;

private:
    void compress(const unsigned char* blocks, std::size_t blockCount);

    std::uint32_t state_[4];
    std::uint64_t count_ = 0;  // bytes added so far
    unsigned char buffer_[64];
    unsigned char digest_[16] = {};
    bool finalized_ = false;
};

// MD5 of every byte of the UTF-8 text, as 32 lower-case hex digits.
std::string Md5HexOfString(std::string_view text);

// MD5 of the file's bytes as 32 lower-case hex digits; "" when the file cannot be opened or read
// (then `error`, when given, says why: "Couldn't read '<path>': <reason>").
std::string Md5HexOfFile(const std::filesystem::path& file, std::string* error = nullptr);
