#pragma once
// One way to read JSON text with jsoncpp: never throws (jsoncpp throws past its nesting limit),
// and a text that fails to parse gives a null value even when part of it was read.
#include <json/json.h>

#include <string>
#include <string_view>

// Parses `text` into `out`. False, with `out` null and `errors` (when given) saying why, when the
// text is not valid JSON.
bool ParseJsonText(std::string_view text, Json::Value& out, std::string* errors = nullptr);
