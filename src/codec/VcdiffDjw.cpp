#include "codec/VcdiffDjw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/VcdiffBitReader.h"

namespace {

constexpr unsigned kMaxGroups = 8;
constexpr unsigned kAlphabet = 256;
// Longest code of each kind: data tables, the code-length code (4-bit lengths), the selector
// code (3-bit lengths).
constexpr unsigned kMaxDataLength = 20;
constexpr unsigned kMaxLengthCodeLength = 15;
constexpr unsigned kMaxSelectorLength = 7;
// Symbols of the code-length code: two run digits and list positions 1..20.
constexpr unsigned kLengthCodeSymbols = 22;
// The code-length code sends lengths for its first 7 + E symbols (E: a 4-bit field).
constexpr unsigned kLengthCodeSentBase = 7;
// Start order of the move-to-front list of data code lengths.
constexpr std::array<std::uint8_t, 21> kLengthListStart = {0,  4,  5, 6,  7,  8,  9,  10, 3,  11, 2,
                                                           12, 13, 1, 14, 15, 16, 17, 18, 19, 20};
// Codes up to this many bits decode with one table look-up; longer ones bit by bit.
constexpr unsigned kFastBits = 11;

// A canonical prefix code (shortest first, ties by symbol value; codes read most significant bit
// first), built only when complete.
class CanonicalCode {
public:
    // `lengths[s]` for the `n` symbols, 0 = absent, each at most `maxLength`. False with `error`
    // set when the code is empty, over-subscribed or incomplete.
    bool Build(const std::uint8_t* lengths, unsigned n, unsigned maxLength, const char* what, std::string& error)
    {
        std::array<unsigned, kMaxDataLength + 1> count{};
        unsigned longest = 0;
        for (unsigned s = 0; s < n; ++s) {
            if (lengths[s] > maxLength) {
                error = std::string(what) + ": code length out of range";
                return false;
            }
            ++count[lengths[s]];
            longest = std::max<unsigned>(longest, lengths[s]);
        }
        // Kraft sum in units of 2^-kMaxDataLength: a complete code sums to exactly one.
        std::uint32_t kraft = 0;
        for (unsigned len = 1; len <= longest; ++len)
            kraft += count[len] << (kMaxDataLength - len);
        if (kraft != std::uint32_t{1} << kMaxDataLength) {
            error = std::string(what) + (longest == 0                                   ? ": empty code"
                                         : kraft > (std::uint32_t{1} << kMaxDataLength) ? ": over-subscribed code"
                                                                                        : ": incomplete code");
            return false;
        }
        longest_ = longest;
        fastBits_ = std::min(longest, kFastBits);
        std::array<unsigned, kMaxDataLength + 2> offset{};
        for (unsigned len = 1; len <= longest; ++len) {
            count_[len] = static_cast<std::uint16_t>(count[len]);
            offset[len + 1] = offset[len] + count[len];
        }
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s])
                sorted_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
        // Table of the next fastBits_ bits (first bit lowest): the codes are bit-reversed.
        std::fill_n(fast_.begin(), std::size_t{1} << fastBits_, 0u);
        std::uint32_t code = 0;
        unsigned index = 0;
        for (unsigned len = 1; len <= fastBits_; ++len) {
            for (unsigned k = 0; k < count[len]; ++k, ++code, ++index) {
                std::uint32_t reversed = 0;
                for (unsigned b = 0; b < len; ++b)
                    reversed |= ((code >> b) & 1) << (len - 1 - b);
                const std::uint32_t entry = std::uint32_t{sorted_[index]} << 8 | len;
                for (std::uint32_t i = reversed; i < (std::uint32_t{1} << fastBits_); i += std::uint32_t{1} << len)
                    fast_[i] = entry;
            }
            code <<= 1;
        }
        return true;
    }

    // False when the payload ends inside the code.
    bool Read(VcdiffBitReader& r, unsigned& symbol) const
    {
        if (r.Available() < longest_)
            r.Refill();
        const std::uint32_t entry = fast_[r.Peek(fastBits_)];
        const unsigned len = entry & 0xff;
        if (len) {
            if (len > r.Available())
                return false;
            symbol = entry >> 8;
            r.Drop(len);
            return true;
        }
        return ReadLong(r, symbol);
    }

private:
    // Bit by bit over the canonical order: `first` is the first code of the length, `index` the
    // position of its first symbol in sorted_.
    bool ReadLong(VcdiffBitReader& r, unsigned& symbol) const
    {
        const std::uint64_t bits = r.Peek(longest_);
        const unsigned available = r.Available();
        std::uint32_t code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= longest_ && len <= available; ++len) {
            code |= static_cast<std::uint32_t>((bits >> (len - 1)) & 1);
            if (code - first < count_[len]) {
                symbol = sorted_[index + code - first];
                r.Drop(len);
                return true;
            }
            index += count_[len];
            first = (first + count_[len]) << 1;
            code <<= 1;
        }
        return false;
    }

    unsigned longest_ = 0;
    unsigned fastBits_ = 0;
    std::array<std::uint16_t, kMaxDataLength + 1> count_{};
    std::array<std::uint16_t, kAlphabet> sorted_{};
    std::array<std::uint32_t, std::size_t{1} << kFastBits> fast_{};
};

// Reads a sequence coded as move-to-front list positions and runs until `slots` has none left to
// fill. Symbols 0 and 1 are run digits (bijective base 2, least significant digit first): digit d
// at position k repeats the list's front value (d + 1) * 2^k more times. A symbol s >= 2 puts the
// value at list position s - 1 into the next slot and moves it to the front.
// `Slots`: bool Next() (true while a slot is left to fill), void Put(std::uint8_t).
template <typename Slots>
bool ReadListAndRuns(VcdiffBitReader& r, const CanonicalCode& code, std::uint8_t* list, unsigned listSize, Slots& slots,
                     const char* what, std::string& error)
{
    unsigned digit = 0;
    while (slots.Next()) {
        unsigned symbol;
        if (!code.Read(r, symbol)) {
            error = std::string(what) + ": the payload ends inside a code";
            return false;
        }
        if (symbol < 2) {
            // Digit k fills 2^k slots at least, so a run fails on the slots (fewer than 2^32)
            // before the shift could leave the range.
            for (std::uint32_t n = (symbol + 1) << digit; n; --n) {
                if (!slots.Next()) {
                    error = std::string(what) + ": invalid repeat count";
                    return false;
                }
                slots.Put(list[0]);
            }
            ++digit;
        } else {
            const unsigned pos = symbol - 1;
            if (pos >= listSize) {
                error = std::string(what) + ": list position out of range";
                return false;
            }
            const std::uint8_t value = list[pos];
            std::memmove(list + 1, list, pos);
            list[0] = value;
            slots.Put(value);
            digit = 0;
        }
    }
    return true;
}

// Slots of the code lengths: table 0 for byte values 0..255, then table 1, and so on. In table
// g >= 1 the byte values that table g - 1 leaves out are left out too (set to 0, nothing read).
struct LengthSlots {
    std::uint8_t (*lengths)[kAlphabet];
    unsigned groups;
    unsigned table = 0;
    unsigned value = 0;

    bool Next()
    {
        while (table < groups) {
            if (value == kAlphabet) {
                ++table;
                value = 0;
            } else if (table == 0 || lengths[table - 1][value]) {
                return true;
            } else {
                lengths[table][value++] = 0;
            }
        }
        return false;
    }
    void Put(std::uint8_t length) { lengths[table][value++] = length; }
};

struct SelectorSlots {
    std::vector<std::uint8_t>& selectors;
    std::size_t filled = 0;

    bool Next() const { return filled < selectors.size(); }
    void Put(std::uint8_t group) { selectors[filled++] = group; }
};

struct Tables {
    CanonicalCode lengthCode;
    CanonicalCode selectorCode;
    std::array<CanonicalCode, kMaxGroups> data;
    std::uint8_t lengths[kMaxGroups][kAlphabet];
};

}  // namespace

namespace VcdiffDjw {

bool Decode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLen, std::string& error)
{
    VcdiffBitReader r(in, inLen);
    auto truncated = [&](const char* where) {
        error = std::string("DJW payload ends inside ") + where;
        return false;
    };
    std::uint32_t field;
    if (!r.Field(3, field))
        return truncated("the header");
    const unsigned groups = field + 1;
    std::size_t sectorSize = outLen;
    if (groups >= 2) {
        if (!r.Field(5, field))
            return truncated("the header");
        sectorSize = (std::size_t{field} + 1) * 5;
    }
    if (!r.Field(4, field))
        return truncated("the header");
    const unsigned sent = kLengthCodeSentBase + field;
    std::uint8_t codeLengths[kLengthCodeSymbols] = {};
    for (unsigned s = 0; s < sent; ++s) {
        if (!r.Field(4, field))
            return truncated("the code-length code");
        codeLengths[s] = static_cast<std::uint8_t>(field);
    }
    auto tables = std::make_unique<Tables>();
    if (!tables->lengthCode.Build(codeLengths, kLengthCodeSymbols, kMaxLengthCodeLength, "DJW code-length code", error))
        return false;

    std::array<std::uint8_t, kLengthListStart.size()> lengthList = kLengthListStart;
    LengthSlots lengthSlots{tables->lengths, groups};
    if (!ReadListAndRuns(r, tables->lengthCode, lengthList.data(), lengthList.size(), lengthSlots, "DJW code lengths",
                         error))
        return false;
    for (unsigned g = 0; g < groups; ++g)
        if (!tables->data[g].Build(tables->lengths[g], kAlphabet, kMaxDataLength, "DJW table", error))
            return false;

    std::vector<std::uint8_t> selectors;
    if (groups >= 2) {
        std::uint8_t selectorLengths[kMaxGroups + 1] = {};
        for (unsigned s = 0; s <= groups; ++s) {
            if (!r.Field(3, field))
                return truncated("the selector code");
            selectorLengths[s] = static_cast<std::uint8_t>(field);
        }
        if (!tables->selectorCode.Build(selectorLengths, groups + 1, kMaxSelectorLength, "DJW selector code", error))
            return false;
        selectors.resize((outLen + sectorSize - 1) / sectorSize);
        std::uint8_t selectorList[kMaxGroups];
        for (unsigned g = 0; g < groups; ++g)
            selectorList[g] = static_cast<std::uint8_t>(g);
        SelectorSlots selectorSlots{selectors};
        if (!ReadListAndRuns(r, tables->selectorCode, selectorList, groups, selectorSlots, "DJW selectors", error))
            return false;
    }

    std::size_t pos = 0;
    for (std::size_t sector = 0; pos < outLen; ++sector) {
        const CanonicalCode& code = tables->data[groups >= 2 ? selectors[sector] : 0];
        const std::size_t end = pos + std::min(sectorSize, outLen - pos);
        for (; pos < end; ++pos) {
            unsigned symbol;
            if (!code.Read(r, symbol))
                return truncated("the data");
            out[pos] = static_cast<std::uint8_t>(symbol);
        }
    }
    if (!r.Finish(error)) {
        error = "DJW payload: " + error;
        return false;
    }
    return true;
}

}  // namespace VcdiffDjw
