/*
 * Keeps the settings as one JSON object: compiled-in defaults with the members of an override laid
 * over them. BuiltIn parses the defaults once, WithOverrideText merges into a copy, and the typed
 * getters read the result without converting between types. Deployment() loads the process's
 * instance on first use and OverrideDeployment replaces it, both under g_mutex.
 */
#include "core/Deployment.h"

#include <json/json.h>

#include <mutex>
#include <sstream>

#include "core/DeploymentDefaults.h"  // generated: kDeploymentDefaultsJson
#include "core/JsonText.h"
#include "platform/AtomicFile.h"
#include "platform/ProgramFolder.h"

namespace {

// A settings file of a few kilobytes; anything larger is not ours.
constexpr std::uint64_t kMaxOverrideBytes = 1 << 20;

// Leaves out untouched on failure. Valid JSON that is not an object, such as [1], fails as well.
bool ParseObject(std::string_view text, Json::Value& out, std::string* error)
{
    std::string errs;
    Json::Value v;
    if (!ParseJsonText(text, v, &errs) || !v.isObject()) {
        if (error)
            *error = errs.empty() ? "not a JSON object" : errs;
        return false;
    }
    out = std::move(v);
    return true;
}

std::mutex g_mutex;
std::unique_ptr<DeploymentSettings> g_settings;

}  // namespace

DeploymentSettings DeploymentSettings::BuiltIn()
{
    // Parsed once, on the first call, and then shared by every copy of the defaults, hence const.
    static const std::shared_ptr<const Json::Value> defaults = [] {
        auto v = std::make_shared<Json::Value>(Json::objectValue);
        ParseObject(kDeploymentDefaultsJson, *v, nullptr);
        return v;
    }();
    DeploymentSettings s;
    s.root_ = defaults;
    return s;
}

DeploymentSettings DeploymentSettings::WithOverrideText(std::string_view json, std::string* error)
{
    DeploymentSettings s = BuiltIn();
    Json::Value over;
    if (!ParseObject(json, over, error))
        return s;
    // The defaults are shared, so the merge works on a copy of them.
    auto merged = std::make_shared<Json::Value>(*s.root_);
    // Whole top-level members are replaced: an object in the override drops the default object of
    // that name, including members it does not repeat.
    for (const auto& name : over.getMemberNames())
        (*merged)[name] = over[name];
    s.root_ = merged;
    return s;
}

DeploymentSettings DeploymentSettings::WithOverrides(const std::filesystem::path& file, std::string* error)
{
    const auto text = platform::ReadWholeFile(file, kMaxOverrideBytes);
    // A failed read leaves error untouched, so callers cannot tell it from success.
    if (!text)
        return BuiltIn();
    return WithOverrideText(*text, error);
}

std::string DeploymentSettings::Text(std::string_view key) const
{
    if (!root_)
        return {};
    // Takes begin and end pointers, so the key needs no terminating zero.
    const Json::Value* v = root_->find(key.data(), key.data() + key.size());
    return v && v->isString() ? v->asString() : std::string{};
}

std::int64_t DeploymentSettings::Number(std::string_view key, std::int64_t fallback) const
{
    if (!root_)
        return fallback;
    const Json::Value* v = root_->find(key.data(), key.data() + key.size());
    return v && v->isInt64() ? v->asInt64() : fallback;
}

std::vector<std::string> DeploymentSettings::List(std::string_view key) const
{
    std::vector<std::string> out;
    if (!root_)
        return out;
    const Json::Value* v = root_->find(key.data(), key.data() + key.size());
    if (!v || !v->isArray())
        return out;
    // Items that are not strings are skipped, so positions in the result can differ from those in
    // the array.
    for (const auto& item : *v)
        if (item.isString())
            out.push_back(item.asString());
    return out;
}

// The lock covers loading only; the returned reference is read without it, which is why a
// replacement must come before other threads start reading.
const DeploymentSettings& Deployment()
{
    std::lock_guard lock(g_mutex);
    if (!g_settings)
        g_settings = std::make_unique<DeploymentSettings>(
            DeploymentSettings::WithOverrides(platform::ProgramDir() / "deployment.json"));
    return *g_settings;
}

void OverrideDeployment(const DeploymentSettings& settings)
{
    std::lock_guard lock(g_mutex);
    // Assign in place: references handed out by Deployment() stay valid.
    if (g_settings)
        *g_settings = settings;
    else
        g_settings = std::make_unique<DeploymentSettings>(settings);
}
