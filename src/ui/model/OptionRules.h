#pragma once
// The launcher options dialog's texts and the start-up entry, free of windows.
//
// Thread contract: pure functions; any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct LanguageInfo;

namespace OptionRules {

// "d.v" where d = yymmdd of a build date written "Mmm dd yyyy" (the compiler's __DATE__) and v
// the launcher's VERSION: "Jul 24 2024" with 57 gives "240724.57". An unreadable date counts as 0.
std::string VersionLabel(std::string_view buildDate, std::uint32_t version);

// The program the start-up entry starts: the starter beside the running program. A program
// named KeLauncher or KESULauncher is replaced by KESUStart in the same folder; any other file
// name keeps its own path (folder names are never touched).
std::filesystem::path AutostartProgram(const std::filesystem::path& runningProgram);

// "kesuLangChange('<pageText1>', '<pageText2>', '<code>')" with each value escaped for a
// JavaScript string.
std::string LangChangeScript(const LanguageInfo& language);

}  // namespace OptionRules
