#pragma once
// A game's restore list "RestoreInfo.inf" as the service serves it, built from file contents.
#include <cstdint>
#include <string>
#include <vector>

#include "core/MD5.h"
#include "core/ScrambledString.h"

struct ListEntry {
    std::string path;
    std::string content;  // the digest and size are those of this content
};

inline std::string RawDigest(const std::string& content)
{
    const std::string hex = Md5HexOfString(content);
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return raw;
}

inline void AppendInt64(std::string& out, std::int64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff);
}

inline std::string MakeList(const std::vector<ListEntry>& entries)
{
    std::string out;
    AppendInt32(out, static_cast<std::int32_t>(entries.size()));
    for (const auto& e : entries) {
        AppendInt32(out, static_cast<std::int32_t>(e.path.size()));
        out += e.path;
        out += RawDigest(e.content);
        AppendInt64(out, static_cast<std::int64_t>(e.content.size()));
    }
    return out;
}
