#pragma once
// Internal to src/net: the libcurl building blocks shared by the NetworkWeb sources.
#include <curl/curl.h>
#include <json/value.h>

#include <string>

namespace NetworkWeb::detail {

bool IsHttps(const std::string& url);
// A new easy handle; libcurl's global initialisation happens once, on the first call. Every
// handle of src/net comes from here, so that initialisation never runs twice or concurrently.
CURL* NewHandle();
// URL, protocols, redirect rule, CA bundle, error buffer, time-outs, abort check, custom DNS
// (when `customDns` and "NoDNS.txt" is absent) and redirects. A failure (aborted, DNS) is returned
// with its text in `errorBuffer` (CURL_ERROR_SIZE bytes); `resolveList` must be freed by the caller.
CURLcode ApplyCommonOptions(CURL* h, const std::string& url, bool customDns, char* errorBuffer,
                            curl_slist** resolveList);
// The whole reply parsed with jsoncpp's default settings; null when it does not parse.
Json::Value ParseReply(const std::string& reply, bool& parsed);

}  // namespace NetworkWeb::detail
