// libFuzzer target of the LZMA file unpacker. Input: the bytes of an LZMA-Alone file. Unpacked into
// a private temporary folder, removed after each input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzWorkDir.h"
#include "codec/NCompress.h"
#include "codec/NCompress_Method_Lzma.h"

namespace fs = std::filesystem;

// The product accepts dictionaries up to NCompress_Method_Lzma::kMaxDictionary (1.5 GiB); inputs
// asking for more than this are skipped, so the fuzzer spends its time on the decoder instead of
// on allocating windows.
constexpr std::uint64_t kFuzzMaxDictionary = std::uint64_t{16} << 20;

// The window the decoder would allocate for the header at `data` (as the unpacker works it out).
std::uint64_t DictionaryOf(const std::uint8_t* data, std::size_t size)
{
    if (size < 13)
        return 0;
    std::uint64_t dictionary = 0;
    for (int i = 0; i < 4; ++i)
        dictionary |= std::uint64_t{data[1 + i]} << (8 * i);
    std::uint64_t outputSize = 0;
    bool known = false;
    for (int i = 0; i < 8; ++i) {
        outputSize |= std::uint64_t{data[5 + i]} << (8 * i);
        known = known || data[5 + i] != 0xFF;
    }
    return known ? std::min(dictionary, std::max<std::uint64_t>(outputSize, 4096)) : dictionary;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (DictionaryOf(data, size) > kFuzzMaxDictionary)
        return 0;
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
