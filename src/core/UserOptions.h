#pragma once
// UserOptions: the four choices of the launcher options dialog and their file
// "UserOption/kesu_Option.dat" (relative to the program folder): exactly 13 bytes, little-endian,
// no header - int32 languageId, int32 closeAction, int32 gameStartAction, uint8 autoStart.
// LauncherContext loads and saves them; the options dialog writes the same layout through
// WriteUserOptionsFile.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct UserOptions {
    std::int32_t languageId = 0;       // id of a LanguageInfo record
    std::int32_t closeAction = 0;      // 0: hide to the tray; 1: close the launcher
    std::int32_t gameStartAction = 0;  // 0: hide on game start; 1: close; other (2): keep the window
    std::uint8_t autoStart = 1;        // 1: start with the session
};

inline constexpr std::size_t kUserOptionsFileSize = 13;
inline constexpr const char* kUserOptionsFile = "UserOption/kesu_Option.dat";

// The 13 bytes of the file.
std::string EncodeUserOptions(const UserOptions& options);
// Reads the fields in file order; a field the bytes do not fully cover keeps its value in `options`.
void DecodeUserOptions(std::string_view bytes, UserOptions& options);

// Writes the file (its folder made when missing) through a temporary file renamed over it.
// False with `error` ("Couldn't save '<path>': <reason>") when it could not be written.
bool WriteUserOptionsFile(const std::filesystem::path& file, const UserOptions& options, std::string* error = nullptr);
