#pragma once
// A large text whose damage shows: "<n>:" + 100000 letters + ":<n>". Written by the helper's
// registry writer, checked by the test that kills it.
#include <string>

namespace helper {

inline std::string SelfCheckingText(unsigned long n)
{
    std::string tag = std::to_string(n);
    return tag + ":" + std::string(100000, static_cast<char>('a' + n % 26)) + ":" + tag;
}

inline bool IsSelfCheckingText(const std::string& text)
{
    size_t colon = text.find(':');
    if (colon == 0 || colon == std::string::npos || colon > 20)
        return false;
    return text == SelfCheckingText(std::stoul(text.substr(0, colon)));
}

}  // namespace helper
