#pragma once
// LauncherContextNetwork: the real network of LauncherContext - the sign-in check, watch sends
// and webhook reports of NetworkWeb, the launcher's file fetch (UrlDownloadToFile with its
// progress callback, then the one-shot DownloadUrlToFile as the retry) and the public-address
// request. The application installs it at start-up:
//   LauncherContext::GetInstance().SetNetwork(std::make_shared<LauncherContextNetwork>());
//
// Thread contract: holds no state; every method may be called from any thread.
#include "core/LauncherContext.h"

class LauncherContextNetwork final : public ContextNetwork {
public:
    OtpCheckReply ApiCheckOtp(const std::string& userKey, const std::string& otp, const std::string& clientIp,
                              const std::string& serviceCode, bool& requestFailed) override;
    void ApiWatchCallFromWatchData(const WatchData& data) override;
    void ReportToWebhook(const std::string& text) override;
    bool DownloadToFile(const std::string& url, const std::filesystem::path& file, std::uint64_t maxBytes,
                        std::chrono::steady_clock::time_point deadline, std::int32_t gameIndex, bool reportProgress,
                        bool fallback, std::int64_t& code, std::string& error) override;
    // A GET with the web requests' rules (time-outs, CA bundle, https redirects stay on https,
    // abort at shutdown; no custom DNS servers), the system's proxy settings and no cache. Only a
    // 2xx reply counts; a body longer than `maxBytes` fails (the transfer ends there).
    bool FetchText(const std::string& url, std::size_t maxBytes, std::string& body) override;
    std::string LocalIp() override;
};
