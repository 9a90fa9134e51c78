/*
 * Supplies the field order of a language record to the shared record helpers, once for reading and
 * once for writing, and adds a whole-file reader that combines file access with the parser.
 */
#include "core/LanguageInfo.h"

#include "core/ScrambledString.h"
#include "platform/AtomicFile.h"

std::vector<LanguageInfo> ParseLanguageInfo(std::string_view bytes, std::uint16_t key, std::size_t maxUnits)
{
    // The fields are read in the order SerializeLanguageInfo writes them; change both together.
    // The first failing read stops the chain and makes the record incomplete.
    return ParseInfRecords<LanguageInfo>(bytes, key, [maxUnits](InfReader& in, LanguageInfo& info) {
        return in.ReadScrambledString(info.code, maxUnits) && in.ReadScrambledString(info.nameTextKey, maxUnits) &&
               in.ReadInt32(info.id) && in.ReadScrambledString(info.pageText1, maxUnits) &&
               in.ReadScrambledString(info.pageText2, maxUnits);
    });
}

std::string SerializeLanguageInfo(const std::vector<LanguageInfo>& languages, std::uint16_t key)
{
    return SerializeInfRecords(languages, [key](std::string& out, const LanguageInfo& info) {
        AppendScrambledString(out, info.code, key);
        AppendScrambledString(out, info.nameTextKey, key);
        AppendInt32(out, info.id);
        AppendScrambledString(out, info.pageText1, key);
        AppendScrambledString(out, info.pageText2, key);
    });
}

std::vector<LanguageInfo> ReadLanguageInfoFile(const std::filesystem::path& file)
{
    if (const auto bytes = platform::ReadWholeFile(file))
        return ParseLanguageInfo(*bytes, ScrambleKey(), kRecordStringUnits);
    return {};
}
