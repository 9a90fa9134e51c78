#pragma once
// LanguageInfo: one site language, a record of "Info/Langinfo.inf", and the one reader and writer
// of that file shared by the programs and the data tool.
//
// File layout (little-endian, scrambled strings of core/ScrambledString.h): int32 record count,
// then per record: string code, string nameTextKey, int32 id, string pageText1, string pageText2.
// A short or malformed file keeps the complete records read before the fault.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct LanguageInfo {
    std::string code;         // names the text table "texttable_<code>.txt"
    std::string nameTextKey;  // text-table key of the language's name
    std::string pageText1;    // first argument of the page's language change call
    std::string pageText2;    // second argument
    std::int32_t id = 0;      // language id; the user option languageId refers to it

    bool operator==(const LanguageInfo&) const = default;
};

// The complete records of the file bytes `bytes`, strings cut at `maxUnits` UTF-16 units.
std::vector<LanguageInfo> ParseLanguageInfo(std::string_view bytes, std::uint16_t key, std::size_t maxUnits);
// The file bytes of `languages`; ParseLanguageInfo of them gives them back.
std::string SerializeLanguageInfo(const std::vector<LanguageInfo>& languages, std::uint16_t key);

// The records of a language list file in file order, read with the deployment's scrambling
// constant; none when the file does not open.
std::vector<LanguageInfo> ReadLanguageInfoFile(const std::filesystem::path& file);
