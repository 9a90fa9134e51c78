#pragma once
// The third rung of the fixture ladder, the sandbox of the game-manager, patch-worker and installer
// suites: the loopback sandbox (NetFixture.h: own current folder, registry store and loopback
// service), a CDN folder served at "/cdn/", one catalog game
// whose registry key points at a game folder, recording fakes for the tile, the page and the
// message box, and a context network that downloads for real (progress and cancel through the tile)
// while keeping webhook reports and watch calls local; it records the deadline of each download
// and can shorten it.
#include "engine/patch/GameManager.h"
#include "support/NetFixture.h"
#include "support/SeamFakes.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The recording game list that, as the real one does, drops the game's patch task when a failure is
// reported.
class PatchGameView : public RecordingGameView {
public:
    void SetGameError(std::int32_t gameIndex, const std::string& code, const std::string& description) override;
};

class PatchSandbox : public NetFixture {
protected:
    static constexpr std::int32_t kGame = 3;
    static constexpr const char* kRegistryKey = "SOFTWARE\\Tesmar\\Game3";

    void SetUp() override;
    void TearDown() override;

    // Catalog record of kGame (or `gameIndex`) with patch, registry and extra download addresses.
    // `executable` is the catalog's executable file name of both variants.
    void AddPatchGame(std::int32_t gameIndex = kGame, bool withExtraUrl = true, std::int32_t minimumVersion = 0,
                      const std::string& executable = "");
    // Registry key of the game with PATH = the game folder and VERSION.
    void InstallGame(std::int32_t version, std::int32_t gameIndex = kGame);
    std::uint32_t InstalledVersion(std::int32_t gameIndex = kGame) const;

    // CDN files (below "/cdn/").
    std::filesystem::path Cdn(const std::string& name, const std::string& bytes)
    {
        return dir.Write("cdn/" + name, bytes);
    }
    // Adds a version's file into "patch/<v>/" packed with LZMA and returns its list line.
    std::string PackedLine(std::int32_t version, const std::string& remoteName, const std::string& path,
                           const std::string& unpacked);
    void WriteList(std::int32_t version, const std::vector<std::string>& lines);

    // Fixtures made by the reference tools.
    std::string Lzma(const std::string& bytes);
    std::string BsDiff(const std::string& from, const std::string& to);
    std::string Xdelta(const std::string& from, const std::string& to);

    std::filesystem::path GameFolder() const { return dir.path() / "game"; }
    std::string GameFile(const std::string& name) const { return TempDir::Read(GameFolder() / name); }
    // Every file below the game folder with its content.
    std::map<std::string, std::string> GameTree() const;

    // Puts the client on the service's white-IP list.
    void MakeWhiteIp();

    // Runs the patch path and waits for the worker.
    bool PatchAndWait();

    std::shared_ptr<PatchGameView> view = std::make_shared<PatchGameView>();
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::shared_ptr<RecordingBox> box = std::make_shared<RecordingBox>();
    // Webhook reports the context asked for.
    std::vector<std::string> Reports() const;
    // The time each download of the context was given (its first attempt), as its caller asked;
    // milliseconds::max() for none.
    std::vector<std::chrono::milliseconds> DownloadDeadlines() const;
    // From now on, downloads that have a deadline, of an address that ends in `urlEnd`, run with at
    // most `deadline` left (an empty `urlEnd`: none), so a test sees a download end at its deadline
    // without waiting the callers' ten minutes; a download without a deadline keeps none.
    void ShortenDownloadDeadline(const std::string& urlEnd, std::chrono::milliseconds deadline);

private:
    std::shared_ptr<class LocalNetwork> network_;
    int tool_ = 0;
};
