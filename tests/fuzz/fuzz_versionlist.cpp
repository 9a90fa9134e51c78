// libFuzzer target of the version documents of the game manager. Input: the bytes of a
// "PatchVersion.txt" or of a per-version file list; every line is read both as a version number
// and as a file-list line, and the whole input as a version document from a file (the bounded line
// reader: over-long lines, no line end, CR and NUL bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzWorkDir.h"
#include "engine/patch/GameManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string line(bytes.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;

        GameManager::ParseVersionNumber(line);
        const PatchFileEntry e = GameManager::ParseFileListLine(line);
        if (e.size < 0 || e.remoteName.size() + e.path.size() > line.size() || e.pathLower.size() != e.path.size())
            __builtin_trap();
    }
    const FuzzWorkDir dir("fuzz-versionlist");
    std::vector<std::int32_t> open, master;
    const bool answer = GameManager::GetInstance().ParsePatchVersion(
        0, dir.Write("PatchVersion.txt", data, size).string(), open, master);
    if (answer && open.empty() && master.empty() && size == 0)
        __builtin_trap();  // an empty document is never a version answer
    for (const std::int32_t v : open)
        if (v == 0)
            __builtin_trap();
    return 0;
}
