#pragma once
// Deployment settings: host addresses, service codes, the scrambling constant, the webhook and
// publisher keys. The build carries defaults (config/deployment.json, compiled in); a file
// "deployment.json" in the program folder overrides any member, so tests and the demo point the
// programs at a loopback service without rebuilding. Secrets are never logged.
//
// Thread contract: the settings are loaded once on first use (thread-safe) and are read-only
// afterwards; tests may replace them with OverrideDeployment before any worker starts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Json {
class Value;
}

class DeploymentSettings {
public:
    // Member as text ("" when absent or not a string).
    std::string Text(std::string_view key) const;
    // Integer member (fallback when absent or not an integer).
    std::int64_t Number(std::string_view key, std::int64_t fallback) const;
    // String array member (empty when absent).
    std::vector<std::string> List(std::string_view key) const;

    // Built-in defaults only.
    static DeploymentSettings BuiltIn();
    // Built-in defaults overridden by the members of the JSON object in `file`. A missing file
    // leaves the defaults; a malformed one too, and `error` (when given) says why.
    static DeploymentSettings WithOverrides(const std::filesystem::path& file, std::string* error = nullptr);
    // Built-in defaults overridden by the members of the JSON object text `json`.
    static DeploymentSettings WithOverrideText(std::string_view json, std::string* error = nullptr);

private:
    std::shared_ptr<const Json::Value> root_;  // always an object
};

// The process's settings: loaded on first use from the program folder's "deployment.json".
const DeploymentSettings& Deployment();

// Replaces the process's settings (tests, tools). Call before any other thread reads them.
void OverrideDeployment(const DeploymentSettings& settings);
