// libFuzzer target of the BSDIFF40 applier. Input: a 2-byte little-endian old-file length, the
// old file's bytes, then the patch. Applied in a private temporary folder, removed after each
// input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzWorkDir.h"
#include "codec/BsPatch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t oldLen = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    const FuzzWorkDir work("fuzz-bspatch");
    const fs::path& dir = work.path;
    work.Write("old", data + 2, oldLen);
    work.Write("patch", data + 2 + oldLen, size - 2 - oldLen);
    const bool ok = BsPatch((dir / "old").string(), (dir / "new").string(), (dir / "patch").string()) == 0;
    std::error_code ec;
    if (ok != fs::exists(dir / "new", ec))
        std::abort();  // a failure writes nothing, a success the whole file
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++entries;
    if (entries != (ok ? 3u : 2u))
        std::abort();  // a temporary file was left behind
    return 0;
}
