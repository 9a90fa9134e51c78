#pragma once
// Test sandbox of the launcher state: a fresh temporary program folder made the current directory,
// its own registry store ($XDG_CONFIG_HOME), and a ContextNetwork that records what the context
// asks of the network and downloads with libcurl (loopback addresses only).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/LauncherContext.h"
#include "support/TempDir.h"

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
    bool DownloadToFile(const std::string& url, const std::filesystem::path& file, std::int32_t gameIndex,
                        bool reportProgress, bool fallback, std::int64_t& code, std::string& error) override;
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

class StateSandbox : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file below the program folder.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) { return dir_.Write(name, bytes); }
    static std::string Read(const std::filesystem::path& file) { return TempDir::Read(file); }
    const std::filesystem::path& Dir() const { return dir_.path(); }
    // Switches the stage marker file on or off.
    void SetStage(bool stage);
    // Deployment settings: the built-in ones with these members overridden.
    static void Deploy(const std::string& jsonObject);

    TempDir dir_;
    std::filesystem::path oldCwd_;
    std::shared_ptr<RecordingNetwork> net_ = std::make_shared<RecordingNetwork>();
};
