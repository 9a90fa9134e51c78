#include "core/TextTable.h"

#include <string_view>

#include "core/ScrambledString.h"
#include "platform/AtomicFile.h"

namespace {

constexpr std::size_t kLineUnits = 2047;
constexpr std::uint64_t kFileLimit = 16ull * 1024 * 1024;

}  // namespace

TextTable& TextTable::GetInstance()
{
    static TextTable instance;
    return instance;
}

TextTable::TextTable() : map_(std::make_shared<const Map>()) {}

void TextTable::ParseInto(const std::string& text, Map& map)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (Utf8ToUtf16(line).size() > kLineUnits)
            return;  // a line that does not fit ends the reading
        if (line.empty() || line.front() == ';')
            continue;
        const std::size_t keyStart = line.find_first_not_of('\t');
        if (keyStart == std::string_view::npos)
            continue;
        const std::size_t tab = line.find('\t', keyStart);
        const std::string key(
            line.substr(keyStart, tab == std::string_view::npos ? std::string_view::npos : tab - keyStart));
        map[key] = tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1));
    }
}

bool TextTable::Load(const std::string& code, const std::string& folder)
{
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (code == loadedCode_)
            return false;
        loadedCode_ = code;
    }
    const auto text = platform::ReadWholeFile(folder + "/texttable_" + code + ".txt", kFileLimit);
    if (!text)
        return true;
    auto next = std::make_shared<Map>(*Snapshot());
    ParseInto(*text, *next);
    std::lock_guard lock(mutex_);
    map_ = std::move(next);
    return true;
}

std::shared_ptr<const TextTable::Map> TextTable::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return map_;
}

std::string TextTable::GetText(const std::string& key) const
{
    const auto map = Snapshot();
    const auto it = map->find(key);
    if (it != map->end() && !it->second.empty())
        return it->second;
    const auto none = map->find("TXT_None");
    return none == map->end() ? std::string() : none->second;
}

bool TextTable::HasText(const std::string& key) const
{
    const auto map = Snapshot();
    const auto it = map->find(key);
    return it != map->end() && !it->second.empty();
}

std::string TextTable::GetLoadedCode() const
{
    std::lock_guard lock(mutex_);
    return loadedCode_;
}
