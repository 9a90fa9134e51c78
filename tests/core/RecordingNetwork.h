#pragma once
// A ContextNetwork that records what the launcher context asks of the network and downloads with
// libcurl (loopback addresses only).
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/LauncherContext.h"

class RecordingNetwork : public ContextNetwork {
public:
    struct OtpCall {
        std::string userKey, otp, clientIp, serviceCode;
    };

    // Scripted answer of ApiCheckOtp.
    OtpCheckReply otpReply{1, "user-1", "token-1", "nick-1"};
    bool otpRequestFails = false;
    // Every download ends as if the player had cancelled it.
    bool cancelDownloads = false;
    std::string localIp = "10.1.2.3";

    OtpCheckReply ApiCheckOtp(const std::string& userKey, const std::string& otp, const std::string& clientIp,
                              const std::string& serviceCode, bool& requestFailed) override;
    void ApiWatchCallFromWatchData(const WatchData& data) override;
    void ReportToWebhook(const std::string& text) override;
    bool DownloadToFile(const std::string& url, const std::filesystem::path& file, std::uint64_t maxBytes,
                        std::chrono::steady_clock::time_point deadline, std::int32_t gameIndex, bool reportProgress,
                        bool fallback, std::int64_t& code, std::string& error) override;
    bool FetchText(const std::string& url, std::size_t maxBytes, std::string& body) override;
    std::string LocalIp() override { return localIp; }

    std::vector<OtpCall> OtpCalls() const;
    std::vector<WatchData> Sent() const;
    std::vector<std::string> Reports() const;
    int DownloadAttempts() const;

private:
    mutable std::mutex mutex_;
    std::vector<OtpCall> otpCalls_;
    std::vector<WatchData> sent_;
    std::vector<std::string> reports_;
    int downloadAttempts_ = 0;
};
