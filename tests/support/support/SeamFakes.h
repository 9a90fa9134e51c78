#pragma once
// Recording fakes of the engine seam (engine/EngineSeam.h): the game list, the page and the message
// box. Workers call them from their threads, so every record is locked. Each fake writes its calls
// into an EventLog; fakes that share one log show the order of calls across them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineSeam.h"
#include "support/EventLog.h"

// Records every box ("box:<message>" in the log) and answers `answer`.
class RecordingBox : public IMessageBox {
public:
    explicit RecordingBox(std::shared_ptr<EventLog> log = std::make_shared<EventLog>());
    int ShowMessageBox(const MessageBoxDlg& box) override;

    std::vector<MessageBoxDlg> Shown() const;
    // The message texts of Shown().
    std::vector<std::string> Messages() const;
    // Forgets the boxes shown so far (not the log).
    void Clear();

    std::atomic<int> answer{kIdOk};
    const std::shared_ptr<EventLog> log;

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxDlg> shown_;
};

// Records the scripts ("script:<script>") and close requests ("close").
class RecordingPage : public IPageScript {
public:
    explicit RecordingPage(std::shared_ptr<EventLog> log = std::make_shared<EventLog>());
    void ExecuteJavaScript(const std::string& script) override;
    void CloseMainWindow() override;

    std::vector<std::string> Scripts() const;

    std::atomic<int> closes{0};
    const std::shared_ptr<EventLog> log;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
};

// Records the tile calls of a patch ("AddGame 3", "BeginGameProgress <total> <mode>",
// "Progress <done>/<total>", "FileCopying", "Merging", "Ready", "Error <code> | <description>",
// "RemoveGame 3", "LayoutTiles"); the other calls do nothing. A download is cancelled while `cancel`
// is set; `downloaded` adds up the reported bytes.
class RecordingGameView : public IGameView {
public:
    explicit RecordingGameView(std::shared_ptr<EventLog> log = std::make_shared<EventLog>());

    void AddGameDownloadedBytes(std::int32_t gameIndex, const std::string& fileName, std::uint64_t bytes) override;
    bool IsGameDownloadCancelled(std::int32_t gameIndex) override;
    void AddGame(std::int32_t gameIndex) override;
    void RemoveGame(std::int32_t gameIndex) override;
    void LayoutTiles() override;
    void BeginGameProgress(std::int32_t gameIndex, std::uint64_t totalBytes, TileState mode) override;
    void SetGamePatchProgress(std::int32_t gameIndex, std::int32_t done, std::int32_t total) override;
    void SetGameFileCopying(std::int32_t gameIndex) override;
    void SetGameMerging(std::int32_t gameIndex) override;
    void SetGamePatchFile(std::int32_t, const std::string&) override {}
    void SetGameReady(std::int32_t gameIndex) override;
    void SetGameError(std::int32_t gameIndex, const std::string& code, const std::string& description) override;
    void SetGameInstalling(std::int32_t) override {}
    void SetGameRunningInstaller(std::int32_t) override {}
    void SetGameIdle(std::int32_t) override {}
    void SetGameStatusText(std::int32_t, const std::string&) override {}
    void ShowDownloadFailMessage() override {}
    bool IsGamePatching(std::int32_t) override { return false; }
    std::int32_t GetGameProgress(std::int32_t) override { return 0; }

    std::vector<std::string> Calls() const { return log->Events(); }

    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> downloaded{0};
    const std::shared_ptr<EventLog> log;
};
