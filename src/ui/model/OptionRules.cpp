/*
 * Derives the version label, the start-up program and a script call from the arguments alone, so
 * the functions share no state and need no order of calls.
 */
#include "ui/model/OptionRules.h"

#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "engine/EngineSeam.h"

#include <charconv>

namespace OptionRules {

std::string VersionLabel(std::string_view buildDate, std::uint32_t version)
{
    constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::int32_t d = 0;
    // "Mmm dd yyyy"; __DATE__ pads a one-digit day with a blank ("Jul  4 2024").
    if (buildDate.size() >= 11) {
        // The position in the joined names gives the month: "Jul" is found at 18, and 18 / 3 + 1 =
        // 7. A hit such as "anF" at 1 spans two names, which the % 3 test below refuses.
        const std::size_t month = kMonths.find(buildDate.substr(0, 3));
        std::int32_t day = 0, year = 0;
        std::string_view dayText = buildDate.substr(4, 2);
        // from_chars skips no blanks, so the pad of " 4" has to go before the day can be read.
        if (!dayText.empty() && dayText.front() == ' ')
            dayText.remove_prefix(1);
        const std::string_view yearText = buildDate.substr(7, 4);
        const bool dayOk = std::from_chars(dayText.data(), dayText.data() + dayText.size(), day).ec == std::errc();
        const bool yearOk = std::from_chars(yearText.data(), yearText.data() + yearText.size(), year).ec == std::errc();
        // For "Jul 24 2024": (24 * 100 + 7) * 100 + 24 = 240724.
        if (month != std::string_view::npos && month % 3 == 0 && dayOk && yearOk)
            d = ((year % 100) * 100 + static_cast<std::int32_t>(month / 3 + 1)) * 100 + day;
    }
    return std::to_string(d) + "." + std::to_string(version);
}

std::filesystem::path AutostartProgram(const std::filesystem::path& runningProgram)
{
    const std::string name = runningProgram.filename().string();
    // The comparison is exact, case included.
    if (name == LauncherConst::MainLauncherExe || name == LauncherConst::BootstrapperExe)
        return runningProgram.parent_path() / std::string(LauncherConst::StarterExe);
    return runningProgram;
}

std::string LangChangeScript(const LanguageInfo& language)
{
    // Unescaped, a quote inside a value would end the JavaScript string early.
    return "kesuLangChange('" + EscapeJsString(language.pageText1) + "', '" + EscapeJsString(language.pageText2) +
           "', '" + EscapeJsString(language.code) + "')";
}

}  // namespace OptionRules
