// libFuzzer target of the launcher's own data readers. Input: the bytes of a scrambled Info file
// (catalog records), also read as a text table and as an options file. Every reader must stop at
// the end of the bytes and keep only complete records.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/GameInfoList.h"
#include "core/ScrambledString.h"
#include "core/TextTable.h"
#include "core/UserOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::uint16_t key = ScrambleKey();

    const auto games = GameInfoList::Parse(bytes, key, kRecordStringUnits);
    for (const auto& g : games) {
        if (Utf8ToUtf16(g.displayName).size() > kRecordStringUnits)
            __builtin_trap();
    }

    InfReader in(bytes, key);
    std::string text;
    while (in.ReadScrambledString(text, 16)) {
    }

    std::map<std::string, std::string> table;
    TextTable::ParseInto(std::string(bytes), table);

    UserOptions options;
    DecodeUserOptions(bytes, options);
    return 0;
}
