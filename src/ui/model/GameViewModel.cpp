/*
 * Holds the game tiles that engine calls change and a window shows, all guarded by mutex_. A
 * change goes through the lock first and then, once the lock is released, to RequestRefresh, which
 * calls the refresh callback. Further requests stay silent until TakeSnapshot hands out a copy of
 * the tiles and clears the pending mark. Progress texts are throttled, and FlushStaleTexts later
 * rebuilds those that were held back.
 */
#include "ui/model/GameViewModel.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/patch/GameManager.h"
#include "ui/model/GameListRules.h"
#include "ui/model/GameTileRules.h"

#include <algorithm>
#include <ctime>

// An empty clock or reader falls back to the steady clock and ReadLastStart. The clock must not
// jump backwards, since the text throttle subtracts its times.
GameViewModel::GameViewModel(Clock clock, LastStartReader lastStart)
    : clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      lastStart_(lastStart ? std::move(lastStart) : ReadLastStart)
{
}

std::int64_t GameViewModel::ReadLastStart(std::int32_t gameIndex)
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    const std::string key = game.GetRegistryKey(LauncherContext::GetInstance().IsLiveMode() != 0);
    // An unknown game, or one without a key, gets 0 and so sorts behind every game with a start
    // time.
    if (game.gameIndex == 0 || key.empty())
        return 0;
    // A game without its registry key counts as started now, which sorts it ahead of games started
    // earlier.
    if (!RegistryKeyExists(RegistryRoot::HKCU, key))
        return static_cast<std::int64_t>(std::time(nullptr));
    std::uint64_t value = 0;
    ReadRegistryQword(RegistryRoot::HKCU, key, "ESUTIME", value);
    return static_cast<std::int64_t>(value);
}

// Clearing the pending mark lets the next request reach the new callback even if the old one never
// led to a snapshot. RequestRefresh calls a copy outside the lock, so a call to the old callback
// may still be under way when this returns.
void GameViewModel::SetRefreshCallback(std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    refresh_ = std::move(callback);
    refreshPending_ = false;
}

GameViewModel::Snapshot GameViewModel::TakeSnapshot()
{
    std::lock_guard lock(mutex_);
    // The mark is cleared under the same lock as the copy: a change made after the copy triggers a
    // new callback, so none is lost.
    refreshPending_ = false;
    Snapshot s{tiles_, layoutRequested_};
    // The layout request is handed out once, to the snapshot that carries it.
    layoutRequested_ = false;
    return s;
}

std::vector<GameTileData> GameViewModel::Tiles() const
{
    std::lock_guard lock(mutex_);
    return tiles_;
}

bool GameViewModel::HasTile(std::int32_t gameIndex) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(tiles_.begin(), tiles_.end(), [&](const auto& t) { return t.gameIndex == gameIndex; });
}

// The caller must hold mutex_ and use the pointer only under that lock, as adding or removing
// tiles can invalidate it.
GameTileData* GameViewModel::Find(std::int32_t gameIndex)
{
    for (auto& t : tiles_)
        if (t.gameIndex == gameIndex)
            return &t;
    return nullptr;
}

// Call this with mutex_ released. The callback runs outside the lock, so it may call back into the
// model, for example TakeSnapshot.
void GameViewModel::RequestRefresh(bool layout)
{
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the early return, so a refresh that is already pending, or a callback
        // set later, still gets the layout request.
        layoutRequested_ = layoutRequested_ || layout;
        if (refreshPending_ || !refresh_)
            return;
        refreshPending_ = true;
        callback = refresh_;
    }
    callback();
}

// Runs `change` under the lock, so it must not call methods that lock or refresh. An unknown game
// changes nothing and asks for no refresh.
template <typename Change> void GameViewModel::Update(std::int32_t gameIndex, Change&& change)
{
    {
        std::lock_guard lock(mutex_);
        GameTileData* tile = Find(gameIndex);
        if (!tile)
            return;
        change(*tile);
    }
    RequestRefresh(false);
}

// ---- list management ------------------------------------------------------------------------------

void GameViewModel::AddGame(std::int32_t gameIndex)
{
    if (HasTile(gameIndex))
        return;
    // Read outside the lock: the registry store may take its own time.
    const std::int64_t lastStart = lastStart_(gameIndex);
    {
        std::lock_guard lock(mutex_);
        // Checked again because another thread may have added the same game while the registry was
        // read without the lock.
        if (Find(gameIndex))
            return;
        GameTileData tile;
        tile.gameIndex = gameIndex;
        tile.lastStart = lastStart;
        tiles_.push_back(std::move(tile));
    }
    RequestRefresh(true);
}

void GameViewModel::RemoveGame(std::int32_t gameIndex)
{
    {
        std::lock_guard lock(mutex_);
        const auto removed = std::erase_if(tiles_, [&](const auto& t) { return t.gameIndex == gameIndex; });
        if (removed == 0)
            return;
    }
    RequestRefresh(false);
}

void GameViewModel::RemoveAllGames()
{
    {
        std::lock_guard lock(mutex_);
        tiles_.clear();
    }
    RequestRefresh(true);
}

void GameViewModel::LayoutTiles() { RequestRefresh(true); }

// ---- the player's actions -----------------------------------------------------------------------------

bool GameViewModel::SetExpanded(std::int32_t gameIndex, bool expanded)
{
    {
        std::lock_guard lock(mutex_);
        GameTileData* tile = Find(gameIndex);
        if (!tile || tile->expanded == expanded)
            return false;
        tile->expanded = expanded;
        // Leaves at most this tile expanded; collapsing it also collapses the others.
        for (auto& t : tiles_)
            if (t.gameIndex != gameIndex)
                t.expanded = false;
    }
    RequestRefresh(true);
    return true;
}

// Asks for no refresh itself; the change shows with the next snapshot.
void GameViewModel::DeselectOtherGames(std::int32_t gameIndex)
{
    std::lock_guard lock(mutex_);
    for (auto& t : tiles_)
        if (t.gameIndex != gameIndex)
            t.expanded = false;
}

void GameViewModel::SetNotInstalledMark(std::int32_t gameIndex, bool notInstalled)
{
    Update(gameIndex, [&](GameTileData& t) { t.notInstalled = notInstalled; });
}

// Only marks the tile; whoever runs the download sees the mark through IsGameDownloadCancelled. A
// ready tile has nothing to stop: its mark is cleared and the answer is false, as for an unknown
// game.
bool GameViewModel::RequestCancel(std::int32_t gameIndex)
{
    bool cancelled = false;
    Update(gameIndex, [&](GameTileData& t) {
        cancelled = t.state != kTileReady;
        t.cancelled = cancelled;
    });
    return cancelled;
}

// ---- tile methods of the engine ----------------------------------------------------------------------

void GameViewModel::BeginGameProgress(std::int32_t gameIndex, std::uint64_t totalBytes, TileState mode)
{
    Update(gameIndex, [&](GameTileData& t) {
        t.state = mode;
        t.doneBytes = 0;
        t.totalBytes = totalBytes;
        t.barColor = mode == kTileInstalling ? kInstallBarColor : mode == kTilePatching ? kPatchBarColor : t.barColor;
        // Must follow the line above, because it takes over the bar colour just chosen.
        t.detailColor = mode == kTileReady ? kDefaultBarColor : t.barColor;
        t.busy = true;
        t.barPercent = 0;
        t.leftTextKey = GameTileRules::StateTextKey(mode);
        // A new download starts without the stop request of an earlier one.
        t.cancelled = false;
        t.textStale = false;
    });
}

// Runs under the lock, inside Update. The bar moves with each call, the texts only when due: after
// a rebuild at 1000 ms, 40 % at 1200 ms only marks them stale, while a call at 1301 ms rebuilds
// them.
void GameViewModel::UpdateDownloadProgress(GameTileData& t)
{
    const std::int32_t percent = GameListRules::ProgressPercent(t.doneBytes, t.totalBytes);
    t.barPercent = percent;
    if (!GameListRules::TextRefreshDue(clock_(), t.lastText, percent)) {
        t.textStale = true;
        return;
    }
    RebuildTexts(t, percent);
}

void GameViewModel::RebuildTexts(GameTileData& t, std::int32_t percent)
{
    t.lastText = clock_();
    t.textStale = false;
    t.rightText = FormatByteSize(t.doneBytes) + " / " + FormatByteSize(t.totalBytes);
    t.detailText = t.state != kTileReady ? GameTileRules::PercentText(percent) : std::string();
}

// Shows the last byte counts of a transfer that went quiet inside the throttle period. True means
// that some texts are stale but still too recent, so the caller should call again later.
bool GameViewModel::FlushStaleTexts()
{
    bool changed = false, remaining = false;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_();
        for (auto& t : tiles_) {
            if (!t.textStale)
                continue;
            if (now - t.lastText > GameListRules::kTextPeriod) {
                RebuildTexts(t, GameListRules::ProgressPercent(t.doneBytes, t.totalBytes));
                changed = true;
            } else {
                remaining = true;
            }
        }
    }
    // One request covers all rebuilt tiles, made after the lock is released.
    if (changed)
        RequestRefresh(false);
    return remaining;
}

void GameViewModel::AddGameDownloadedBytes(std::int32_t gameIndex, const std::string& fileName, std::uint64_t bytes)
{
    Update(gameIndex, [&](GameTileData& t) {
        // `bytes` is the amount since the last call, not the total so far.
        t.doneBytes += bytes;
        t.currentFile = fileName;
        UpdateDownloadProgress(t);
    });
}

void GameViewModel::SetGamePatchProgress(std::int32_t gameIndex, std::int32_t done, std::int32_t total)
{
    if (total <= 0)
        return;
    Update(gameIndex, [&](GameTileData& t) {
        const std::int32_t percent = GameListRules::FileProgressPercent(done, total);
        t.barPercent = percent;
        const auto now = clock_();
        // Shares lastText with the download texts but, unlike them, does not rebuild at 0 %. 50 of
        // 200 files move the bar to 25 at once, while the text may wait.
        if (now - t.lastText > GameListRules::kTextPeriod || percent >= 100) {
            t.lastText = now;
            t.rightText = std::to_string(done) + " / " + std::to_string(total);
        }
    });
}

void GameViewModel::SetGameFileCopying(std::int32_t gameIndex)
{
    Update(gameIndex, [](GameTileData& t) {
        // A late call after the patch has ended must not change the caption.
        if (t.state == kTilePatching)
            t.leftTextKey = "TXT_InPatchFileCopying";
    });
}

void GameViewModel::SetGameMerging(std::int32_t gameIndex)
{
    Update(gameIndex, [](GameTileData& t) {
        if (t.state == kTilePatching)
            t.leftTextKey = "TXT_InPatchMerging";
    });
}

void GameViewModel::SetGamePatchFile(std::int32_t, const std::string&) {}

// Runs under the lock as the change of Update. It leaves `cancelled` alone, so a stop request can
// still be read after the tile is ready, until BeginGameProgress or RequestCancel resets it.
void GameViewModel::ReturnToReady(GameTileData& t)
{
    t.state = kTileReady;
    t.detailColor = kDefaultBarColor;
    t.barPercent = 0;
    t.doneBytes = 0;
    t.currentFile.clear();
    t.busy = false;
    t.detailText.clear();
    t.textStale = false;
}

// Unlike ReturnToReady this also sets the start caption, and it keeps the byte counts.
void GameViewModel::SetGameReady(std::int32_t gameIndex)
{
    Update(gameIndex, [](GameTileData& t) {
        t.busy = false;
        t.state = kTileReady;
        t.barPercent = 0;
        t.detailText.clear();
        t.executeCaptionKey = "TXT_GameStart";
    });
}

void GameViewModel::SetGameError(std::int32_t gameIndex, const std::string& errorCode,
                                 const std::string& errorDescription)
{
    if (errorCode.empty() || errorDescription.empty() || !HasTile(gameIndex))
        return;
    // Called without mutex_ held, and before the tile turns ready, so the patch task is removed
    // before a new click finds the tile free.
    GameManager::GetInstance().RemovePatchTask(gameIndex);
    Update(gameIndex, ReturnToReady);
}

void GameViewModel::SetGameInstalling(std::int32_t gameIndex)
{
    Update(gameIndex, [](GameTileData& t) {
        t.busy = true;
        t.state = kTileInstalling;
        t.barColor = t.detailColor = kInstallBarColor;
        // A full bar stands for the whole installation; the byte counts stay as they were.
        t.barPercent = 100;
    });
}

void GameViewModel::SetGameRunningInstaller(std::int32_t gameIndex) { SetGameInstalling(gameIndex); }

void GameViewModel::SetGameIdle(std::int32_t gameIndex) { Update(gameIndex, ReturnToReady); }

void GameViewModel::SetGameStatusText(std::int32_t gameIndex, const std::string& captionKey)
{
    Update(gameIndex, [&](GameTileData& t) { t.executeCaptionKey = captionKey; });
}

// Works without mutex_, so tiles can go on changing while the box is open.
void GameViewModel::ShowDownloadFailMessage()
{
    const TextTable& texts = TextTable::GetInstance();
    MessageBoxDlg box;
    box.SetText(texts.GetText("TXT_Error"), texts.GetText("TXT_Install_Download_Fail"));
    box.SetOkOnly();
    box.CenterOnMainWindow();
    box.DoModal();
}

// ---- queries ---------------------------------------------------------------------------------------

bool GameViewModel::IsGameDownloadCancelled(std::int32_t gameIndex)
{
    std::lock_guard lock(mutex_);
    const GameTileData* t = Find(gameIndex);
    return t && t->cancelled;
}

bool GameViewModel::IsGamePatching(std::int32_t gameIndex)
{
    std::lock_guard lock(mutex_);
    const GameTileData* t = Find(gameIndex);
    return t && t->state == kTilePatching;
}

std::int32_t GameViewModel::GetGameProgress(std::int32_t gameIndex)
{
    std::lock_guard lock(mutex_);
    const GameTileData* t = Find(gameIndex);
    // A collapsed or idle tile reports 0. The result comes from the byte counts, so
    // SetGamePatchProgress, which moves only the bar, does not affect it.
    if (!t || !t->expanded || !t->busy)
        return 0;
    return GameListRules::ProgressPercent(t->doneBytes, t->totalBytes);
}
