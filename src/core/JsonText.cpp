/*
 * Runs jsoncpp's reader without keeping comments and brings a thrown exception and an ordinary
 * parse failure to one exit, where out is reset and a non-empty reason is given.
 */
#include "core/JsonText.h"

#include <exception>
#include <memory>

bool ParseJsonText(std::string_view text, Json::Value& out, std::string* errors)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string why;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &out, &why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!ok) {
        out = Json::Value();
        if (errors)
            *errors = why.empty() ? "not valid JSON" : why;
    }
    return ok;
}
