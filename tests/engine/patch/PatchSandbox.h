#pragma once
// Sandbox of the game-manager and patch-worker suites: the web sandbox of tests/net (own current
// folder, registry store and loopback service), a CDN folder served at "/cdn/", one catalog game
// whose registry key points at a game folder, recording fakes for the tile, the page and the
// message box, and a context network that downloads for real (progress and cancel through the tile)
// while keeping webhook reports and watch calls local.
#include "../../net/NetFixture.h"
#include "engine/EngineSeam.h"
#include "engine/patch/GameManager.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RecordingGameView : public IGameView {
public:
    void AddGameDownloadedBytes(std::int32_t, const std::string&, std::uint64_t bytes) override { downloaded += bytes; }
    bool IsGameDownloadCancelled(std::int32_t) override { return cancel.load(); }
    void AddGame(std::int32_t g) override { Log("AddGame " + std::to_string(g)); }
    void RemoveGame(std::int32_t g) override { Log("RemoveGame " + std::to_string(g)); }
    void LayoutTiles() override { Log("LayoutTiles"); }
    void BeginGameProgress(std::int32_t, std::uint64_t total, TileState mode) override
    {
        Log("BeginGameProgress " + std::to_string(total) + " " + std::to_string(mode));
    }
    void SetGamePatchProgress(std::int32_t, std::int32_t done, std::int32_t total) override
    {
        Log("Progress " + std::to_string(done) + "/" + std::to_string(total));
    }
    void SetGameFileCopying(std::int32_t) override { Log("FileCopying"); }
    void SetGameMerging(std::int32_t) override { Log("Merging"); }
    void SetGamePatchFile(std::int32_t, const std::string&) override {}
    void SetGameReady(std::int32_t) override { Log("Ready"); }
    // As the game list does: a reported failure drops the game's patch task.
    void SetGameError(std::int32_t g, const std::string& code, const std::string& description) override
    {
        Log("Error " + code + " | " + description);
        if (!code.empty() && !description.empty())
            GameManager::GetInstance().RemovePatchTask(g);
    }
    void SetGameInstalling(std::int32_t) override {}
    void SetGameRunningInstaller(std::int32_t) override {}
    void SetGameIdle(std::int32_t) override {}
    void SetGameStatusText(std::int32_t, const std::string&) override {}
    void ShowDownloadFailMessage() override {}
    bool IsGamePatching(std::int32_t) override { return false; }
    std::int32_t GetGameProgress(std::int32_t) override { return 0; }

    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> downloaded{0};

private:
    void Log(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingPage : public IPageScript {
public:
    void ExecuteJavaScript(const std::string& script) override
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
    }
    void CloseMainWindow() override { closed = true; }
    std::atomic<bool> closed{false};
    std::vector<std::string> Scripts() const
    {
        std::lock_guard lock(mutex_);
        return scripts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
};

class RecordingBox : public IMessageBox {
public:
    int ShowMessageBox(const MessageBoxDlg& box) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(box.message);
        return answer.load();
    }
    std::atomic<int> answer{kIdOk};
    std::vector<std::string> Messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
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
    std::filesystem::path Cdn(const std::string& name, const std::string& bytes) { return dir.Write("cdn/" + name, bytes); }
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

    std::shared_ptr<RecordingGameView> view = std::make_shared<RecordingGameView>();
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::shared_ptr<RecordingBox> box = std::make_shared<RecordingBox>();
    // Webhook reports the context asked for.
    std::vector<std::string> Reports() const;

private:
    std::shared_ptr<class LocalNetwork> network_;
    int tool_ = 0;
};
