// libFuzzer target of the VCDIFF decoder. Input: a 2-byte little-endian source length, the source
// bytes, then the delta. Decoded in a private temporary folder, removed after each input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzWorkDir.h"
#include "codec/VcdiffDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t sourceLen = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    const FuzzWorkDir work("fuzz-vcdiff");
    const auto source = work.Write("source", data + 2, sourceLen);
    const auto delta = work.Write("delta", data + 2 + sourceLen, size - 2 - sourceLen);
    const auto output = work.path / "output";
    std::string error;
    const bool ok = RunVcdiffDecode(source.string(), delta.string(), output.string(), &error);
    if (ok == !error.empty())
        std::abort();  // success carries no error text, failure always one
    std::error_code ec;
    if (ok != std::filesystem::exists(output, ec))
        std::abort();  // a failure writes nothing, a success the whole target
    std::size_t entries = 0;
    for (auto it = std::filesystem::directory_iterator(work.path, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++entries;
    if (entries != (ok ? 3u : 2u))
        std::abort();  // a temporary file was left behind
    return 0;
}
