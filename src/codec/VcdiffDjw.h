#pragma once
// DJW secondary decompression of a VCDIFF section (secondary id 1): static canonical Huffman
// coding with 1 to 8 tables, chosen per sector of the output by a selector stream.
//
// Payload, in order: the group count (3 bits), the sector size (5 bits, only with 2 or more
// groups), the code-length code (4-bit count, 4-bit lengths), the code lengths of every table
// (coded with the code-length code as move-to-front positions and runs), the selector code and
// the selectors (only with 2 or more groups), the data, zero padding to the byte.
//
// Every section stands alone: nothing carries over from one section or window to the next.
// A code that is empty, over-subscribed or incomplete is refused when it is built, so every bit
// pattern read afterwards matches a code.
#include <cstddef>
#include <cstdint>
#include <string>

namespace VcdiffDjw {

// Decodes `inLen` payload bytes into exactly `outLen` (>= 1) bytes at `out`. False with `error`
// set on any fault, including a payload that is not used up exactly.
bool Decode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLen, std::string& error);

}  // namespace VcdiffDjw
