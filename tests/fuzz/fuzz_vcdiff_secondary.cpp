// libFuzzer target of the DJW and FGK section decoders, without the file layer around them.
// Input: one byte whose bit 0 picks the compressor (0: DJW, 1: FGK), then sections, each a 2-byte
// little-endian decoded size, a 2-byte little-endian payload length and the payload (cut short by
// the end of the input). FGK sections share one model, as the sections of one kind in a delta do;
// decoding stops at the first section that fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/VcdiffDjw.h"
#include "codec/VcdiffFgk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool fgk = data[0] & 1;
    VcdiffFgk model;
    std::vector<std::uint8_t> out;
    std::string error;
    std::size_t pos = 1;
    while (size - pos >= 4) {
        const std::size_t decoded = data[pos] | data[pos + 1] << 8;
        const std::size_t len = std::min<std::size_t>(data[pos + 2] | data[pos + 3] << 8, size - pos - 4);
        pos += 4;
        const std::uint8_t* payload = data + pos;
        pos += len;
        // The decoder's caller refuses these before decoding: every byte costs a bit at least.
        if (decoded == 0 || decoded > 8 * len)
            return 0;
        out.assign(decoded, 0);
        const bool ok = fgk ? model.Decode(payload, len, out.data(), decoded, error)
                            : VcdiffDjw::Decode(payload, len, out.data(), decoded, error);
        if (!ok)
            return 0;
    }
    return 0;
}
