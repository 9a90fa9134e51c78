#include "core/UserAccounts.h"

#include "core/ScrambledString.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace {

// Largest file the reader accepts: five full entries leave plenty of room.
constexpr std::uint64_t kMaxFileBytes = 1 << 20;

}  // namespace

std::string EncodeUserAccounts(const std::vector<std::string>& ids)
{
    const std::size_t count = std::min(ids.size(), kMaxUserAccounts);
    std::string bytes;
    AppendInt32(bytes, static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::u16string units = Utf8ToUtf16(ids[i]);
        AppendInt32(bytes, static_cast<std::int32_t>(units.size() * 2));
        for (char16_t u : units) {
            bytes.push_back(static_cast<char>(u & 0xFF));
            bytes.push_back(static_cast<char>(u >> 8));
        }
    }
    return bytes;
}

std::vector<std::string> DecodeUserAccounts(std::string_view bytes)
{
    std::vector<std::string> ids;
    std::size_t pos = 0;
    auto readInt32 = [&](std::int32_t& value) {
        if (bytes.size() - pos < 4)
            return false;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(i)]);
        value = static_cast<std::int32_t>(v);
        pos += 4;
        return true;
    };
    std::int32_t count = 0;
    if (!readInt32(count))
        return ids;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t length = 0;
        if (!readInt32(length) || length < 0 || static_cast<std::size_t>(length) > kMaxUserAccountBytes ||
            static_cast<std::size_t>(length) > bytes.size() - pos)
            break;
        // The bytes as UTF-16LE units up to the first NUL unit; an odd last byte is a unit's low half.
        const std::string_view entry = bytes.substr(pos, static_cast<std::size_t>(length));
        std::u16string units;
        for (std::size_t b = 0; b < entry.size(); b += 2) {
            const unsigned lo = static_cast<unsigned char>(entry[b]);
            const unsigned hi = b + 1 < entry.size() ? static_cast<unsigned char>(entry[b + 1]) : 0;
            const auto unit = static_cast<char16_t>(lo | (hi << 8));
            if (unit == 0)
                break;
            units.push_back(unit);
        }
        ids.push_back(Utf16ToUtf8(units));
        pos += entry.size();
    }
    return ids;
}

std::vector<std::string> LoadUserAccounts(const std::filesystem::path& file)
{
    const auto bytes = platform::ReadWholeFile(file, kMaxFileBytes, platform::FileLinks::Refuse);
    return bytes ? DecodeUserAccounts(*bytes) : std::vector<std::string>{};
}

bool SaveUserAccounts(const std::filesystem::path& file, const std::vector<std::string>& ids, std::string* error)
{
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    // The IDs are the player's own: the file is readable by the user alone, also when an earlier
    // file was more open.
    const std::string bytes = EncodeUserAccounts(ids);
    platform::AtomicFile out;
    if (const platform::Result way = platform::MakeWayForOwnFile(file); !way) {
        if (error)
            *error = way.error;
        return false;
    }
    if (out.Open(file, error) && ::fchmod(out.fd(), 0600) == 0 && out.Write(bytes.data(), bytes.size()) && out.Commit())
        return true;
    if (error && error->empty())
        *error = platform::ErrnoText("save", file, errno);
    return false;
}

bool AddUserAccount(std::vector<std::string>& ids, std::string_view id)
{
    if (ids.size() >= kMaxUserAccounts || std::find(ids.begin(), ids.end(), id) != ids.end())
        return false;
    ids.emplace_back(id);
    return true;
}

bool RemoveUserAccount(std::vector<std::string>& ids, std::size_t index)
{
    if (index >= ids.size())
        return false;
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}
