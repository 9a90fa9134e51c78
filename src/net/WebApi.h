/*
 * Lets callers hold a WebApi reference and stay unaware of whether a call reaches the network. The
 * real implementation forwards each call unchanged to the free function of the same name in
 * NetworkWeb and adds no checks, locks or retries. Results come back through return values and
 * out-parameters, so a fake has to reproduce both, including which out-parameters stay untouched
 * on failure.
 */
#pragma once
// WebApi: the web API calls as an interface, so the engine and the windows can run against a fake.
// NetworkWebApi is the real one over NetworkWeb (libcurl); see NetworkWeb.h for the contract of
// each call.
//
// Thread contract: implementations keep no state between calls; any thread may call them.
#include <cstdint>
#include <string>

#include "net/NetworkWeb.h"

// Signatures mirror the NetworkWeb functions one to one, so a change to one of those has to be
// made here and in the forwarding class as well.
class WebApi {
public:
    // Virtual, so that an implementation can be deleted through a WebApi pointer.
    virtual ~WebApi() = default;

    // Read requestFailed before trusting a false return, which may also mean that no answer was
    // obtained.
    virtual bool ApiCheckMaintenance(std::int32_t gameIndex, bool& play, bool& requestFailed) = 0;
    virtual NetworkWeb::LoginCheckResult ApiLoginCheck(const std::string& userId, const std::string& password,
                                                       const std::string& clientIp, bool& requestFailed) = 0;
    virtual std::string ApiMakeOtp(const std::string& userId, const std::string& serviceCode,
                                   const std::string& clientIp, bool& requestFailed) = 0;
    // Here the out-parameters come first, and several neighbouring parameters are strings, so
    // swapped arguments would still compile.
    virtual std::string ApiMakeGameLaunchArgs(std::int32_t& resultCode, bool& requestFailed, const std::string& userId,
                                              const std::string& clientIp, const std::string& serviceCode,
                                              std::int32_t gameIndex, const std::string& webToken) = 0;
    virtual bool ApiCheckUseOtp(const std::string& userId, const std::string& clientIp, bool& requestFailed) = 0;
    virtual NetworkWeb::OtpCheckResult ApiCheckOtp(const std::string& userKey, const std::string& otp,
                                                   const std::string& clientIp, const std::string& serviceCode,
                                                   bool& requestFailed) = 0;
    // The two start calls have no requestFailed: false covers a failed request and a refusal
    // alike. launchArgs is both input and output, with its placeholders replaced in place.
    virtual bool ApiGameStart(bool live, std::int32_t gameIndex, std::string& launchArgs) = 0;
    virtual bool ApiGameStartOtp(bool live, std::int32_t gameIndex, std::string& launchArgs) = 0;
};

// Holds no data, so one instance can serve several callers; whatever state the calls use lives
// behind NetworkWeb.
class NetworkWebApi final : public WebApi {
public:
    bool ApiCheckMaintenance(std::int32_t gameIndex, bool& play, bool& requestFailed) override
    {
        return NetworkWeb::ApiCheckMaintenance(gameIndex, play, requestFailed);
    }
    NetworkWeb::LoginCheckResult ApiLoginCheck(const std::string& userId, const std::string& password,
                                               const std::string& clientIp, bool& requestFailed) override
    {
        return NetworkWeb::ApiLoginCheck(userId, password, clientIp, requestFailed);
    }
    std::string ApiMakeOtp(const std::string& userId, const std::string& serviceCode, const std::string& clientIp,
                           bool& requestFailed) override
    {
        return NetworkWeb::ApiMakeOtp(userId, serviceCode, clientIp, requestFailed);
    }
    std::string ApiMakeGameLaunchArgs(std::int32_t& resultCode, bool& requestFailed, const std::string& userId,
                                      const std::string& clientIp, const std::string& serviceCode,
                                      std::int32_t gameIndex, const std::string& webToken) override
    {
        return NetworkWeb::ApiMakeGameLaunchArgs(resultCode, requestFailed, userId, clientIp, serviceCode, gameIndex,
                                                 webToken);
    }
    bool ApiCheckUseOtp(const std::string& userId, const std::string& clientIp, bool& requestFailed) override
    {
        return NetworkWeb::ApiCheckUseOtp(userId, clientIp, requestFailed);
    }
    NetworkWeb::OtpCheckResult ApiCheckOtp(const std::string& userKey, const std::string& otp,
                                           const std::string& clientIp, const std::string& serviceCode,
                                           bool& requestFailed) override
    {
        return NetworkWeb::ApiCheckOtp(userKey, otp, clientIp, serviceCode, requestFailed);
    }
    bool ApiGameStart(bool live, std::int32_t gameIndex, std::string& launchArgs) override
    {
        return NetworkWeb::ApiGameStart(live, gameIndex, launchArgs);
    }
    bool ApiGameStartOtp(bool live, std::int32_t gameIndex, std::string& launchArgs) override
    {
        return NetworkWeb::ApiGameStartOtp(live, gameIndex, launchArgs);
    }
};
