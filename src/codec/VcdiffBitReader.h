#pragma once
// Bit reader of a secondary-compressed VCDIFF section payload (DJW and FGK).
//
// Bits are taken from each byte starting at bit 0 (0x01) up to bit 7. Fixed-width fields are
// MSB-first: the first bit read is the field's top bit. Codes are read one bit at a time in the
// order of the code, so a code's first bit is the lowest bit of Peek().
//
// End rule: once the last symbol is decoded, the bits left in the current byte are padding and
// must be zero, and every byte of the payload must have been reached (Finish). So a valid payload
// is exactly ceil(bits used / 8) bytes long.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <endian.h>

class VcdiffBitReader {
public:
    VcdiffBitReader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    // Tops the buffer up to at least 56 bits (at most 63), or to every bit that is left.
    void Refill()
    {
        if (end_ - p_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p_, 8);
            buf_ |= le64toh(word) << count_;
            p_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ < 56 && p_ < end_) {
            buf_ |= std::uint64_t{*p_++} << count_;
            count_ += 8;
        }
    }

    // Bits in the buffer (what Peek may look at).
    unsigned Available() const { return count_; }
    // The next `n` (<= 63) bits, first one lowest; bits past the end of the payload read as 0.
    std::uint64_t Peek(unsigned n) const { return buf_ & ((std::uint64_t{1} << n) - 1); }
    // Drops `n` <= Available() bits.
    void Drop(unsigned n)
    {
        buf_ >>= n;
        count_ -= n;
    }

    bool Bit(unsigned& bit)
    {
        if (count_ == 0) {
            Refill();
            if (count_ == 0)
                return false;
        }
        bit = static_cast<unsigned>(buf_ & 1);
        Drop(1);
        return true;
    }

    // An MSB-first field of `n` (<= 32) bits; false when the payload ends first.
    bool Field(unsigned n, std::uint32_t& value)
    {
        if (count_ < n)
            Refill();
        if (count_ < n)
            return false;
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 1) | static_cast<std::uint32_t>((buf_ >> i) & 1);
        Drop(n);
        value = v;
        return true;
    }

    // The end rule above; false with `error` set when padding bits are set or bytes are unused.
    bool Finish(std::string& error) const
    {
        if (count_ >= 8 || p_ != end_) {
            error = "unused input after the last symbol";
            return false;
        }
        if (buf_ != 0) {
            error = "non-zero padding bits";
            return false;
        }
        return true;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
};
