/*
 * Keeps one tile per game in a mutex-guarded map and shows each as a text line in a list widget. A
 * call from the engine changes the map under the lock, through Change or Update, and queues a
 * repaint; later, on the UI thread, Redraw copies the map with Snapshot and rebuilds the lines
 * from it. The view is shared and can outlive the widget, so the widget's destructor detaches
 * itself from it.
 */
#include "shell/PlainGameList.h"

#include <QMetaObject>
#include <QPointer>

#include <map>
#include <mutex>

#include "core/GameInfoList.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "engine/patch/GameManager.h"

namespace {

// The counts show as a percentage only while busy is set and total is above zero; otherwise the
// line shows the text of statusKey.
struct Tile {
    TileState state = kTileReady;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    bool busy = false;
    bool selected = false;
    std::string statusKey = "TXT_GameStart";
};

}  // namespace

// The tile state behind the plain list. Engine threads call it; the widget reads it on the UI thread.
class PlainGameView final : public IGameView {
public:
    explicit PlainGameView(PlainGameList* list) : list_(list) {}

    // Once this returns no new repaint is queued, since Change tests list_ under the same mutex.
    // The tiles stay, so whoever still holds the view can go on updating and querying it.
    void Detach()
    {
        std::lock_guard lock(mutex_);
        list_ = nullptr;
    }

    // A copy ordered by game index, so that Redraw can build its items without holding the mutex
    // against the engine threads.
    std::vector<std::pair<std::int32_t, Tile>> Snapshot() const
    {
        std::lock_guard lock(mutex_);
        return {tiles_.begin(), tiles_.end()};
    }

    void Clear()
    {
        Change([](std::map<std::int32_t, Tile>& tiles) { tiles.clear(); });
    }
    // With `only` set, an index that has no tile leaves nothing selected. The mark also matters to
    // GetGameProgress, which reports 0 for an unselected game.
    void Select(std::int32_t gameIndex, bool only)
    {
        Change([&](std::map<std::int32_t, Tile>& tiles) {
            for (auto& [index, tile] : tiles)
                if (index == gameIndex)
                    tile.selected = true;
                else if (only)
                    tile.selected = false;
        });
    }

    void AddGame(std::int32_t gameIndex) override
    {
        // try_emplace keeps an existing tile, so adding a game twice does not reset its progress
        // or selection.
        Change([&](auto& tiles) { tiles.try_emplace(gameIndex); });
    }
    void RemoveGame(std::int32_t gameIndex) override
    {
        Change([&](auto& tiles) { tiles.erase(gameIndex); });
    }
    void LayoutTiles() override
    {
        Change([](auto&) {});
    }
    void BeginGameProgress(std::int32_t gameIndex, std::uint64_t totalBytes, TileState mode) override
    {
        Update(gameIndex, [&](Tile& t) {
            t.state = mode;
            t.done = 0;
            t.total = totalBytes;
            t.busy = true;
        });
    }
    void SetGamePatchProgress(std::int32_t gameIndex, std::int32_t done, std::int32_t total) override
    {
        // Both counts are replaced, not added to. A negative value becomes 0 first, as the cast
        // would turn it into a huge unsigned number.
        Update(gameIndex, [&](Tile& t) {
            t.done = done < 0 ? 0 : static_cast<std::uint64_t>(done);
            t.total = total < 0 ? 0 : static_cast<std::uint64_t>(total);
        });
    }
    void SetGameFileCopying(std::int32_t gameIndex) override
    {
        Update(gameIndex, [](Tile&) {});
    }
    void SetGameMerging(std::int32_t gameIndex) override
    {
        Update(gameIndex, [](Tile&) {});
    }
    void SetGamePatchFile(std::int32_t, const std::string&) override {}
    void SetGameReady(std::int32_t gameIndex) override
    {
        // done and total keep their last values; clearing busy is enough to hide them.
        Update(gameIndex, [](Tile& t) {
            t.state = kTileReady;
            t.busy = false;
        });
    }
    void SetGameError(std::int32_t gameIndex, const std::string& code, const std::string& description) override
    {
        // An error without a code or without a description leaves the task and the tile as they
        // are.
        if (code.empty() || description.empty())
            return;
        GameManager::GetInstance().RemovePatchTask(gameIndex);
        SetGameReady(gameIndex);
    }
    void SetGameInstalling(std::int32_t gameIndex) override
    {
        Update(gameIndex, [](Tile& t) {
            t.state = kTileInstalling;
            t.busy = true;
        });
    }
    void SetGameRunningInstaller(std::int32_t gameIndex) override { SetGameInstalling(gameIndex); }
    void SetGameIdle(std::int32_t gameIndex) override
    {
        Update(gameIndex, [](Tile& t) { t.busy = false; });
    }
    void SetGameStatusText(std::int32_t gameIndex, const std::string& key) override
    {
        Update(gameIndex, [&](Tile& t) { t.statusKey = key; });
    }
    void ShowDownloadFailMessage() override
    {
        const TextTable& texts = TextTable::GetInstance();
        MessageBoxDlg box;
        box.SetText(texts.GetText("TXT_Error"), texts.GetText("TXT_Install_Download_Fail"));
        box.SetOkOnly();
        box.DoModal();
    }
    bool IsGamePatching(std::int32_t gameIndex) override
    {
        std::lock_guard lock(mutex_);
        auto it = tiles_.find(gameIndex);
        return it != tiles_.end() && it->second.busy && it->second.state == kTilePatching;
    }
    // The percentage is rounded down and capped: 50 of 200 gives 25, 250 of 200 gives 100. The
    // test for a zero total also guards the division.
    std::int32_t GetGameProgress(std::int32_t gameIndex) override
    {
        std::lock_guard lock(mutex_);
        auto it = tiles_.find(gameIndex);
        if (it == tiles_.end() || !it->second.busy || !it->second.selected || it->second.total == 0)
            return 0;
        return static_cast<std::int32_t>(std::min<std::uint64_t>(100, it->second.done * 100 / it->second.total));
    }
    void AddGameDownloadedBytes(std::int32_t gameIndex, const std::string&, std::uint64_t bytes) override
    {
        Update(gameIndex, [&](Tile& t) { t.done += bytes; });
    }
    bool IsGameDownloadCancelled(std::int32_t) override { return false; }

private:
    // `change` runs with the non-recursive mutex held, so it must not call a method of this view
    // that locks. The repaint is queued even when the caller is the UI thread, because a direct
    // Redraw would enter Snapshot while this thread still holds the mutex.
    template <typename F> void Change(F&& change)
    {
        std::lock_guard lock(mutex_);
        change(tiles_);
        // Repaint on the UI thread; queued calls from one thread keep their order.
        if (list_)
            QMetaObject::invokeMethod(
                list_,
                [list = QPointer<PlainGameList>(list_)] {
                    if (list)
                        list->Redraw();
                },
                Qt::QueuedConnection);
    }
    // A game without a tile is skipped, so a late report does not bring back a removed game; a
    // repaint is queued all the same.
    template <typename F> void Update(std::int32_t gameIndex, F&& update)
    {
        Change([&](std::map<std::int32_t, Tile>& tiles) {
            auto it = tiles.find(gameIndex);
            if (it != tiles.end())
                update(it->second);
        });
    }

    mutable std::mutex mutex_;
    std::map<std::int32_t, Tile> tiles_;
    PlainGameList* list_;
};

PlainGameList::PlainGameList(QWidget* parent) : QListWidget(parent), view_(std::make_shared<PlainGameView>(this))
{
    setObjectName(QStringLiteral("GameList"));
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListWidget{background:#1c1d1f;color:#c2bcbc;}"
                                 "QListWidget::item{padding:10px;border-bottom:1px solid #2a2b2e;}"
                                 "QListWidget::item:selected{background:#2c3440;}"));
}

PlainGameList::~PlainGameList() { view_->Detach(); }

std::shared_ptr<IGameView> PlainGameList::View() { return view_; }

void PlainGameList::RemoveAllGames() { view_->Clear(); }

// The second argument is ignored, as a line has nothing to expand; this does the same as
// DeselectOtherGames.
void PlainGameList::SelectGame(std::int32_t gameIndex, bool) { view_->Select(gameIndex, true); }

void PlainGameList::DeselectOtherGames(std::int32_t gameIndex) { view_->Select(gameIndex, true); }

void PlainGameList::RefreshTexts() { Redraw(); }

// Texts are looked up again for each line, which is why RefreshTexts needs nothing more than this
// call.
void PlainGameList::Redraw()
{
    clear();
    const TextTable& texts = TextTable::GetInstance();
    for (const auto& [index, tile] : view_->Snapshot()) {
        const GameInfo game = GameInfoList::GetInstance().FindGame(index);
        QString line = QString::fromStdString(game.displayName.empty() ? game.serviceCode : game.displayName);
        if (tile.busy && tile.total > 0)
            line += QStringLiteral("  %1%").arg(std::min<std::uint64_t>(100, tile.done * 100 / tile.total));
        else
            line += QStringLiteral("  -  ") + QString::fromStdString(texts.GetText(tile.statusKey));
        auto* item = new QListWidgetItem(line, this);
        item->setSelected(tile.selected);
    }
}
