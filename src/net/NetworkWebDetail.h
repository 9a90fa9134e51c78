#pragma once
// Internal to src/net: the libcurl building blocks shared by the NetworkWeb sources.
#include <curl/curl.h>
#include <json/value.h>

#include <string>
#include <string_view>

namespace NetworkWeb::detail {

constexpr bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `text` with every byte for which `keep(byte)` is false written as "%XX" (upper-case hex).
template <typename Keep> std::string PercentEncode(std::string_view text, Keep keep)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool IsHttps(const std::string& url);
// A new easy handle; libcurl's global initialisation happens once, on the first call. Every
// handle of src/net comes from here, so that initialisation never runs twice or concurrently.
CURL* NewHandle();
// URL, protocols, redirect rule, CA bundle, error buffer, time-outs, abort check, custom DNS
// (when `customDns` and "NoDNS.txt" is absent) and redirects. A failure (aborted, DNS) is returned
// with its text in `errorBuffer` (CURL_ERROR_SIZE bytes); `resolveList` must be freed by the caller.
CURLcode ApplyCommonOptions(CURL* h, const std::string& url, bool customDns, char* errorBuffer,
                            curl_slist** resolveList);
// The HTTP status of the last answer on `h` (0 when none came); HasSuccessStatus: it is 2xx.
long HttpStatus(CURL* h);
bool HasSuccessStatus(CURL* h);
// The whole reply parsed with jsoncpp's default settings; null when it does not parse.
Json::Value ParseReply(const std::string& reply, bool& parsed);

}  // namespace NetworkWeb::detail
