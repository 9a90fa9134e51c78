#pragma once
// The game list's data: one record per tile with its state, byte counts, flags and the texts it
// shows. It is the engine seam's IGameView: the engine's workers and the downloaders call the tile
// methods on their threads, the model changes under its lock at once (so the calls of one worker
// apply in the order it made them, and a query right after an update sees it), and asks the list
// window for one refresh. Until the window took the refresh (TakeSnapshot), further changes ask
// for nothing more, so thousands of progress steps cost one repaint.
//
// Thread contract: every method may be called from any thread. The refresh callback runs on the
// calling thread, outside the lock; the window re-posts it to the UI thread. ShowDownloadFailMessage
// blocks its caller until the box is answered (through the engine seam's message box). A call for
// a game without a tile changes nothing; queries then answer false / 0.
#include "engine/EngineSeam.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// COLORREF values (0x00BBGGRR) of the bar.
inline constexpr std::uint32_t kInstallBarColor = 0x80FF29;
inline constexpr std::uint32_t kPatchBarColor = 0x1DC5FF;
inline constexpr std::uint32_t kDefaultBarColor = 0x676261;

// One tile as the window draws it.
struct GameTileData {
    std::int32_t gameIndex = 0;
    TileState state = kTileReady;
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    bool busy = false;
    bool expanded = false;
    bool cancelled = false;
    bool notInstalled = false;
    std::int64_t lastStart = 0;  // seconds since 1970, the sort key
    std::string currentFile;
    std::int32_t barPercent = 0;
    std::uint32_t barColor = kDefaultBarColor;
    std::uint32_t detailColor = kDefaultBarColor;  // the percent under the name takes the bar's colour
    std::string leftTextKey;                       // text-table key of the bar's left text ("" for none)
    std::string rightText;                         // "1.50 MB / 3.00 MB" or "3 / 10"
    std::string detailText;                        // "50 %" under the name while a download runs
    std::string executeCaptionKey = "TXT_GameStart";
    std::chrono::steady_clock::time_point lastText{};
    bool textStale = false;  // progress arrived within the text period; FlushStaleTexts catches up

    bool operator==(const GameTileData&) const = default;
};

class GameViewModel final : public IGameView {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The last start time of a game being added: ESUTIME of its registry key, now when the key
    // does not exist, 0 when the key has no such value.
    using LastStartReader = std::function<std::int64_t(std::int32_t gameIndex)>;

    explicit GameViewModel(Clock clock = {}, LastStartReader lastStart = {});

    // The window's refresh request (nullptr: none, e.g. once the window is gone).
    void SetRefreshCallback(std::function<void()> callback);

    struct Snapshot {
        std::vector<GameTileData> tiles;  // in the order they were added
        bool layoutRequested = false;     // LayoutTiles was asked for since the last snapshot
    };
    // The tiles now; a later change asks for a refresh again.
    Snapshot TakeSnapshot();
    std::vector<GameTileData> Tiles() const;
    // Rebuilds the texts that the throttle held back once their period has passed, so the last
    // progress of a burst is shown too. True while some remain held back (call again later).
    bool FlushStaleTexts();
    bool HasTile(std::int32_t gameIndex) const;

    // ---- list management (the window and the engine) ----
    void AddGame(std::int32_t gameIndex) override;
    void RemoveGame(std::int32_t gameIndex) override;
    void RemoveAllGames();
    void LayoutTiles() override;

    // ---- the player's actions (UI thread) ----
    // Expands or collapses the tile; expanding one collapses every other tile. False (nothing
    // changed) without a tile or when the tile already has that state.
    bool SetExpanded(std::int32_t gameIndex, bool expanded);
    void DeselectOtherGames(std::int32_t gameIndex);
    void SetNotInstalledMark(std::int32_t gameIndex, bool notInstalled);
    // A click on Execute: on a busy tile it asks the running download to stop and answers true;
    // on a ready tile it clears the flag and answers false (the click goes on).
    bool RequestCancel(std::int32_t gameIndex);

    // ---- tile methods of the engine (any thread) ----
    void BeginGameProgress(std::int32_t gameIndex, std::uint64_t totalBytes, TileState mode) override;
    void AddGameDownloadedBytes(std::int32_t gameIndex, const std::string& fileName, std::uint64_t bytes) override;
    void SetGamePatchProgress(std::int32_t gameIndex, std::int32_t done, std::int32_t total) override;
    void SetGameFileCopying(std::int32_t gameIndex) override;
    void SetGameMerging(std::int32_t gameIndex) override;
    void SetGamePatchFile(std::int32_t gameIndex, const std::string& fileName) override;
    void SetGameReady(std::int32_t gameIndex) override;
    void SetGameError(std::int32_t gameIndex, const std::string& errorCode,
                      const std::string& errorDescription) override;
    void SetGameInstalling(std::int32_t gameIndex) override;
    void SetGameRunningInstaller(std::int32_t gameIndex) override;
    void SetGameIdle(std::int32_t gameIndex) override;
    void SetGameStatusText(std::int32_t gameIndex, const std::string& captionKey) override;
    void ShowDownloadFailMessage() override;

    bool IsGameDownloadCancelled(std::int32_t gameIndex) override;
    bool IsGamePatching(std::int32_t gameIndex) override;
    std::int32_t GetGameProgress(std::int32_t gameIndex) override;

    // The default LastStartReader (catalog record, registry key of the current mode).
    static std::int64_t ReadLastStart(std::int32_t gameIndex);

private:
    GameTileData* Find(std::int32_t gameIndex);  // caller holds mutex_
    // Runs `change` on the game's tile under the lock; asks for a refresh when there was a tile.
    template <typename Change> void Update(std::int32_t gameIndex, Change&& change);
    void RequestRefresh(bool layout);
    void UpdateDownloadProgress(GameTileData& tile);              // caller holds mutex_
    void RebuildTexts(GameTileData& tile, std::int32_t percent);  // caller holds mutex_
    static void ReturnToReady(GameTileData& tile);

    Clock clock_;
    LastStartReader lastStart_;
    mutable std::mutex mutex_;
    std::vector<GameTileData> tiles_;
    bool refreshPending_ = false;
    bool layoutRequested_ = false;
    std::function<void()> refresh_;
};
