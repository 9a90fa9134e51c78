#pragma once
// Byte-level text helpers of the platform layer and the core: ASCII case folding (registry names,
// the Run key), hex digits (escapes, %XX) and control characters (names and arguments that must
// not hold them). Bytes above 0x7f (UTF-8) pass through unchanged and are never control
// characters here.
//
// Thread contract: pure functions, any thread.
#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

constexpr bool EqualNoCaseAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// 0..15 for a hex digit of either case, -1 otherwise.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool IsControlChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

constexpr bool HasControlChar(std::string_view text)
{
    for (char c : text)
        if (IsControlChar(c))
            return true;
    return false;
}

}  // namespace platform
