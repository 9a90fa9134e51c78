// libFuzzer target of the restore list reader. Input: the bytes of a RestoreInfo.inf. A list is
// accepted whole or refused; an accepted one holds only complete, checked entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/install/GameRestoreWorker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<RestoreEntry> entries;
    std::string error;
    if (!ParseRestoreInfo(bytes, entries, error)) {
        if (error.empty())
            __builtin_trap();  // a refusal says why
        return 0;
    }
    std::size_t listed = 0;
    for (const auto& e : entries) {
        if (e.size < 0 || e.digest.size() != 32)  // names are judged later, by the safe join
            __builtin_trap();
        listed += e.path.size();
    }
    if (listed > size)
        __builtin_trap();  // every name came from the input
    return 0;
}
