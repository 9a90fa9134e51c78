#include "core/UserOptions.h"

#include <system_error>

#include "core/ScrambledString.h"
#include "platform/AtomicFile.h"

std::string EncodeUserOptions(const UserOptions& options)
{
    std::string bytes;
    AppendInt32(bytes, options.languageId);
    AppendInt32(bytes, options.closeAction);
    AppendInt32(bytes, options.gameStartAction);
    bytes.push_back(static_cast<char>(options.autoStart));
    return bytes;
}

void DecodeUserOptions(std::string_view bytes, UserOptions& options)
{
    InfReader in(bytes, 0);
    in.ReadInt32(options.languageId) && in.ReadInt32(options.closeAction) && in.ReadInt32(options.gameStartAction);
    if (bytes.size() >= kUserOptionsFileSize)
        options.autoStart = static_cast<std::uint8_t>(bytes[12]);
}

bool WriteUserOptionsFile(const std::filesystem::path& file, const UserOptions& options, std::string* error)
{
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    const platform::Result result =
        platform::WriteFileAtomically(file, EncodeUserOptions(options), 0644, platform::FileLinks::Refuse);
    if (!result && error)
        *error = result.error;
    return result.ok;
}
