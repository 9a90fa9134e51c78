// libFuzzer target of the LZMA file unpacker. Input: the bytes of an LZMA-Alone file. Unpacked into
// a private temporary folder, removed after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzWorkDir.h"
#include "codec/NCompress.h"
#include "codec/NCompress_Method_Lzma.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzWorkDir work("fuzz-lzma");
    const fs::path source = work.Write("in.lzma", data, size);
    const fs::path output = work.path / "out" / "file";
    NCompress front;
    NCompress_Method_Lzma codec;
    front.SetMethod(&codec, false);
    const bool ok = front.Uncompress(source.string(), output.string(), nullptr);
    std::error_code ec;
    // A failure leaves nothing at the destination; a success leaves the whole file.
    if (ok != fs::exists(output, ec))
        std::abort();
    if (ok && static_cast<std::int64_t>(fs::file_size(output, ec)) != front.outSize)
        std::abort();
    for (const auto& entry : fs::directory_iterator(work.path / "out", ec))
        if (entry.path() != output)
            std::abort();  // a temporary file was left behind
    return 0;
}
