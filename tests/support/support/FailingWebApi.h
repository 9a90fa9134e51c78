/*
 * Implements the web API with fixed answers and no network access or stored state. Calls that have
 * a requestFailed output overwrite it with true whatever the caller had put there, then return
 * false or an empty value. A derived fake that overrides one of them takes over setting that flag
 * too.
 */
#pragma once
// A web API whose every call fails as an unreachable service would (requestFailed set, empty
// results). Test fakes derive from it and override only the calls their case needs.
#include "net/WebApi.h"

class FailingWebApi : public WebApi {
public:
    bool ApiCheckMaintenance(std::int32_t, bool&, bool& requestFailed) override
    {
        requestFailed = true;
        return false;
    }
    NetworkWeb::LoginCheckResult ApiLoginCheck(const std::string&, const std::string&, const std::string&,
                                               bool& requestFailed) override
    {
        requestFailed = true;
        return {};
    }
    std::string ApiMakeOtp(const std::string&, const std::string&, const std::string&, bool& requestFailed) override
    {
        requestFailed = true;
        return {};
    }
    // The leading reference argument is left as the caller passed it.
    std::string ApiMakeGameLaunchArgs(std::int32_t&, bool& requestFailed, const std::string&, const std::string&,
                                      const std::string&, std::int32_t, const std::string&) override
    {
        requestFailed = true;
        return {};
    }
    bool ApiCheckUseOtp(const std::string&, const std::string&, bool& requestFailed) override
    {
        requestFailed = true;
        return false;
    }
    NetworkWeb::OtpCheckResult ApiCheckOtp(const std::string&, const std::string&, const std::string&,
                                           const std::string&, bool& requestFailed) override
    {
        requestFailed = true;
        return {};
    }
    // The two start calls have no requestFailed output, so false is their only sign of failure,
    // and the string argument stays unchanged.
    bool ApiGameStart(bool, std::int32_t, std::string&) override { return false; }
    bool ApiGameStartOtp(bool, std::int32_t, std::string&) override { return false; }
};
