// libFuzzer target of the configuration documents the launcher fetches from the CDN. Input: the
// bytes of the document; the network hands them over as the server configuration and as the
// white-IP list, which the context reads as it does at start-up.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzWorkDir.h"
#include "core/LauncherContext.h"

namespace {

// Serves the input as every download; nothing else reaches a network.
class DocumentNetwork : public ContextNetwork {
public:
    explicit DocumentNetwork(std::string bytes) : bytes_(std::move(bytes)) {}
    OtpCheckReply ApiCheckOtp(const std::string&, const std::string&, const std::string&, const std::string&,
                              bool& requestFailed) override
    {
        requestFailed = true;
        return {};
    }
    void ApiWatchCallFromWatchData(const WatchData&) override {}
    void ReportToWebhook(const std::string&) override {}
    bool DownloadToFile(const std::string&, const std::filesystem::path& file, std::uint64_t,
                        std::chrono::steady_clock::time_point, std::int32_t, bool, bool, std::int64_t& code,
                        std::string&) override
    {
        std::error_code ec;
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        code = 0;
        return static_cast<bool>(out);
    }
    bool FetchText(const std::string&, std::size_t, std::string&) override { return false; }
    std::string LocalIp() override { return "127.0.0.1"; }

private:
    std::string bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzWorkDir work("fuzz-configdocs");
    const auto back = std::filesystem::current_path();
    std::filesystem::current_path(work.path);  // the documents land relative to the program folder
    {
        LauncherContext context;
        context.SetNetwork(std::make_shared<DocumentNetwork>(std::string(reinterpret_cast<const char*>(data), size)));
        context.LoadServerInfo();
        std::size_t total = 0;
        for (int slot = 0; slot < kServerUrlCount; ++slot)
            total += context.GetServerUrl(slot).size();
        context.LoadWhiteIpList();
        for (const auto& ip : context.GetWhiteIps())
            total += ip.size();
        if (total > 2 * size)
            std::abort();  // every value came from the document
    }
    std::filesystem::current_path(back);
    return 0;
}
