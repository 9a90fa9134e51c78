/*
 * Decodes and encodes the length-prefixed, XOR-combined strings of the Info files. InfReader moves
 * one position forward through the bytes, so fields must be read in the order they were written.
 * The append functions produce the same layout at the end of a string. Text is UTF-8 for callers
 * and UTF-16 in the records, and the two converters at the end bridge them.
 */
#include "core/ScrambledString.h"

#include "core/Deployment.h"

// Only the low 16 bits count: 0x12345 becomes 0x2345. A key of 0 leaves the units unchanged.
std::uint16_t ScrambleKey() { return static_cast<std::uint16_t>(Deployment().Number("scramble_key", 0) & 0xFFFF); }

bool InfReader::ReadInt32(std::int32_t& value)
{
    if (Remaining() < 4)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
    // Assembled from unsigned bytes, so the result depends neither on host byte order nor on
    // alignment: 01 02 00 00 gives 513.
    const std::uint32_t v =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    value = static_cast<std::int32_t>(v);
    pos_ += 4;
    return true;
}

bool InfReader::ReadScrambledString(std::string& out, std::size_t maxUnits)
{
    out.clear();
    std::int32_t count = 0;
    if (!ReadInt32(count))
        return false;
    // A zero or negative count is an empty string and a success; only the count itself is
    // consumed.
    if (count <= 0)
        return true;
    const std::size_t units = static_cast<std::size_t>(count);
    // Dividing the remaining size avoids the overflow that doubling a huge count could cause. On
    // failure the position moves to the end, so later reads fail too.
    if (units > Remaining() / 2) {
        pos_ = bytes_.size();
        return false;
    }
    const std::size_t kept = units < maxUnits ? units : maxUnits;
    std::u16string text(kept, u'\0');
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
    for (std::size_t i = 0; i < kept; ++i)
        text[i] = static_cast<char16_t>((p[2 * i] | p[2 * i + 1] << 8) ^ key_);
    // Advances by the full length, not the kept one, so that the next field is found: 3000 units
    // with a limit of 2047 still skip 6000 bytes.
    pos_ += units * 2;
    out = Utf16ToUtf8(text);
    return true;
}

void AppendInt32(std::string& out, std::int32_t value)
{
    // Shifting the unsigned form is well defined for negative values; -1 is written as four FF
    // bytes.
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Exclusive or undoes itself, so reading with the same key restores the text. The count is in
// UTF-16 units, not UTF-8 bytes.
void AppendScrambledString(std::string& out, std::string_view utf8, std::uint16_t key)
{
    const std::u16string units = Utf8ToUtf16(utf8);
    AppendInt32(out, static_cast<std::int32_t>(units.size()));
    for (char16_t u : units) {
        const std::uint16_t s = static_cast<std::uint16_t>(u) ^ key;
        out.push_back(static_cast<char>(s & 0xFF));
        out.push_back(static_cast<char>(s >> 8));
    }
}

std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The default result for a bad byte is one U+FFFD and a step of one byte, so decoding
        // resumes at the very next byte. A cut "E2 82" at the end therefore gives two U+FFFD.
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            std::size_t need = 0;
            std::uint32_t min = 0;
            // clang-format off
            if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
            else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
            else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
            // clang-format on
            bool ok = need > 0 && i + need < s.size();
            for (std::size_t k = 1; ok && k <= need; ++k) {
                const unsigned char cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = cp << 6 | (cc & 0x3F);
            }
            // Rejects overlong forms (C0 80 would decode to 0, below the minimum of 0x80), values
            // above the Unicode range and encoded surrogates.
            if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
            if (ok)
                len = need + 1;
            else
                cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper and lower ten bits give the pair D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        // The length test must precede the look at the next unit. A valid pair consumes two units,
        // hence the extra increment.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Half of a pair on its own, for instance where a string was cut at its unit limit.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // The lead byte carries the top bits and each following byte six more: U+00E9 becomes
            // C3 A9.
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
