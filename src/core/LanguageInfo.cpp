#include "core/LanguageInfo.h"

#include "core/ScrambledString.h"
#include "platform/AtomicFile.h"

std::vector<LanguageInfo> ParseLanguageInfo(std::string_view bytes, std::uint16_t key, std::size_t maxUnits)
{
    std::vector<LanguageInfo> list;
    InfReader in(bytes, key);
    std::int32_t count = 0;
    if (!in.ReadInt32(count))
        return list;
    for (std::int32_t i = 0; i < count; ++i) {
        LanguageInfo info;
        if (!in.ReadScrambledString(info.code, maxUnits) || !in.ReadScrambledString(info.nameTextKey, maxUnits) ||
            !in.ReadInt32(info.id) || !in.ReadScrambledString(info.pageText1, maxUnits) ||
            !in.ReadScrambledString(info.pageText2, maxUnits))
            break;
        list.push_back(std::move(info));
    }
    return list;
}

std::string SerializeLanguageInfo(const std::vector<LanguageInfo>& languages, std::uint16_t key)
{
    std::string out;
    AppendInt32(out, static_cast<std::int32_t>(languages.size()));
    for (const LanguageInfo& info : languages) {
        AppendScrambledString(out, info.code, key);
        AppendScrambledString(out, info.nameTextKey, key);
        AppendInt32(out, info.id);
        AppendScrambledString(out, info.pageText1, key);
        AppendScrambledString(out, info.pageText2, key);
    }
    return out;
}

std::vector<LanguageInfo> ReadLanguageInfoFile(const std::filesystem::path& file)
{
    if (const auto bytes = platform::ReadWholeFile(file))
        return ParseLanguageInfo(*bytes, ScrambleKey(), kRecordStringUnits);
    return {};
}
