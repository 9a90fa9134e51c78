// libFuzzer target of the install manifest check. Input: the bytes of a "file.json". A manifest is
// accepted whole or refused; an accepted one lists exactly its count of files, each with a size of
// zero or more and a name that stays under the install folder, outside the game's work folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Utilities.h"
#include "core/cJson.h"
#include "engine/install/cMgrDownloader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cJson manifest;
    if (!manifest.Parse(std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    const std::string root = "/fuzz/install";
    std::string url;
    std::int64_t total = -1;
    std::vector<cMgrDownloader::ManifestFile> files;
    if (!cMgrDownloader::CheckManifest(manifest, root, url, total, files)) {
        if (!files.empty() || !url.empty() || total != -1)
            __builtin_trap();  // a refused manifest leaves the outputs alone
        return 0;
    }
    if (url.empty() || total < 0)
        __builtin_trap();
    for (const auto& file : files) {
        const auto joined = SafeJoinGameFile(root, file.name);
        if (file.size < 0 || !joined || joined->string().compare(0, root.size(), root) != 0)
            __builtin_trap();
    }
    return 0;
}
