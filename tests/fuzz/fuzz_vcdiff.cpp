// libFuzzer target of the VCDIFF decoder. Input: a 2-byte little-endian source length, the source
// bytes, then the delta. Decoded into a file in a private temporary folder, removed afterwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/VcdiffDecoder.h"

namespace {

const std::filesystem::path& WorkDir()
{
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-vcdiff-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t sourceLen = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    const auto& dir = WorkDir();
    const auto source = dir / "source";
    const auto delta = dir / "delta";
    const auto output = dir / "output";
    WriteFile(source, data + 2, sourceLen);
    WriteFile(delta, data + 2 + sourceLen, size - 2 - sourceLen);
    std::string error;
    const bool ok = RunVcdiffDecode(source.string(), delta.string(), output.string(), &error);
    if (ok == !error.empty())
        std::abort();  // success carries no error text, failure always one
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return 0;
}
