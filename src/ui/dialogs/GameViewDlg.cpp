/*
 * Shows the games of a shared model as a paged column of tiles and turns clicks on them into
 * expanding, starting, installing, patching or setting options. A change in the model queues
 * Refresh, which takes a snapshot, makes the tile widgets match it and lays out the current page;
 * tile clicks change the model, not the widgets. A start goes through three steps:
 * OnExecuteClicked gathers facts on a worker, OnExecuteChecked decides on the UI thread, and
 * RunGame does the work on a worker again. The tile map and the page numbers have no lock, so only
 * the UI thread may touch them.
 */
#include "ui/dialogs/GameViewDlg.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "engine/install/GameInstaller.h"
#include "engine/launch/GameExecutor.h"
#include "engine/launch/GameFiles.h"
#include "engine/options/GameOptionText.h"
#include "engine/patch/GameManager.h"
#include "net/WebApi.h"
#include "ui/CImageButton.h"
#include "ui/CXColorStatic.h"
#include "ui/ImageLoader.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/dialogs/GameDlg.h"
#include "ui/dialogs/GameOptionDlg.h"
#include "ui/model/GameListRules.h"
#include "ui/model/GameTileRules.h"

#include <QPainter>

#include <algorithm>
#include <mutex>

namespace {

constexpr ColorRef kPanelBack = 0x2D0015;
constexpr ColorRef kLabelColor = 0x676261;

// False only for game 12 with a known path and no regular file there. An empty path counts as
// fine, so a game whose file cannot be located is not held back by this check.
bool OptionFileOk(std::int32_t gameIndex)
{
    // Game 12 keeps options the launcher must have before its first start.
    if (gameIndex != 12)
        return true;
    const std::string path = GetGameOptionFilePath(12);
    return path.empty() || std::filesystem::is_regular_file(path);
}

}  // namespace

// The model's refresh request reaches the window through this relay: the worker posts while it
// holds the relay's lock, and the window clears the pointer under the same lock before it dies, so
// no post ever targets a destroyed window.
struct GameViewDlg::RefreshRelay {
    // Guards the pointer below. The relay is held by shared_ptr from both the window and the
    // model's callback, so the mutex still exists when a late callback locks it after the window
    // is gone.
    std::mutex mutex;
    GameViewDlg* window = nullptr;
};

GameViewDlg::GameViewDlg(QWidget* parent, std::shared_ptr<GameViewModel> model)
    : QWidget(parent),
      model_(std::move(model)),
      relay_(std::make_shared<RefreshRelay>()),
      prev_(new CImageButton(453, 452, 451, -1, this)),
      next_(new CImageButton(449, 448, 446, -1, this)),
      pageLabel_(new CXColorStatic(this, CXColorStatic::kCenter)),
      emptyText_(new CXColorStatic(this, CXColorStatic::kCenter)),
      gameRun_(this),
      check_(this)
{
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole
    // rectangle itself or old pixels stay visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
    emptyPicture_ = LoadSkinImage(445).image;
    emptyFrame_ = LoadSkinImage(465).image;

    pageLabel_->SetWindowText(QStringLiteral("1"));
    pageLabel_->SetTextColor(kLabelColor, false);
    pageLabel_->SetBackgroundColor(kPanelBack, false);
    pageLabel_->SetFont(QStringLiteral("Tahoma"), 10, false);
    pageLabel_->singleLine = true;

    emptyText_->SetWindowText(TextOf("TXT_Install_Game_Zero"));
    emptyText_->SetTextColor(0x705E6C, false);
    emptyText_->SetBackgroundColor(0x230015, false);
    emptyText_->SetBold(true, false);
    emptyText_->SetFont(QStringLiteral("Tahoma"), 11, false);
    // The text sits 3 pixels inside the frame on each side. If the frame image failed to load its
    // width is 0, and max turns the resulting -6 into 0.
    emptyText_->setGeometry(3, 3, std::max(emptyFrame_.width() - 6, 0), std::max(emptyFrame_.height() - 6, 0));

    connect(prev_, &CImageButton::clicked, this, &GameViewDlg::OnBnClickedPrev);
    connect(next_, &CImageButton::clicked, this, &GameViewDlg::OnBnClickedNext);

    resizeTimer_.setSingleShot(true);
    resizeTimer_.setInterval(150);
    connect(&resizeTimer_, &QTimer::timeout, this, [this] { LayoutTiles(); });

    // Texts the throttle held back are shown once their period is over.
    staleTextTimer_.setSingleShot(true);
    // The extra 10 ms make the timer fire after the throttle period has ended, not right on its
    // edge, where a text could still be held back.
    staleTextTimer_.setInterval(GameListRules::kTextPeriod.count() + 10);
    // The timer is single-shot and restarts itself only while the flush reports true; otherwise it
    // rests until Refresh sees a stale text again.
    connect(&staleTextTimer_, &QTimer::timeout, this, [this] {
        if (model_->FlushStaleTexts())
            staleTextTimer_.start();
    });

    // The pointer is set before the callback is registered, so even the first request finds the
    // window. The callback captures the relay and not this, which keeps it harmless after the
    // window's end.
    relay_->window = this;
    model_->SetRefreshCallback([relay = relay_] {
        std::lock_guard lock(relay->mutex);
        if (relay->window)
            QMetaObject::invokeMethod(
                relay->window, [w = relay->window] { w->Refresh(); }, Qt::QueuedConnection);
    });
    UpdatePaging();
}

GameViewDlg::~GameViewDlg()
{
    // The callback is removed first, then the pointer is cleared under the lock: a callback
    // already running on another thread either posts before this or finds null. Qt discards calls
    // still queued for a destroyed object.
    model_->SetRefreshCallback(nullptr);
    std::lock_guard lock(relay_->mutex);
    relay_->window = nullptr;
}

GameDlg* GameViewDlg::Tile(std::int32_t gameIndex) const
{
    auto it = tiles_.find(gameIndex);
    return it == tiles_.end() ? nullptr : it->second;
}

// Only the model is emptied here; the widgets stay until a Refresh takes a snapshot without them.
void GameViewDlg::RemoveAllGames() { model_->RemoveAllGames(); }
void GameViewDlg::SelectGame(std::int32_t gameIndex, bool expand) { SetExpanded(gameIndex, expand); }
// The LayoutTiles called here is the model's, not this class's method of the same name.
void GameViewDlg::DeselectOtherGames(std::int32_t gameIndex)
{
    model_->DeselectOtherGames(gameIndex);
    model_->LayoutTiles();
}
void GameViewDlg::ClearNotInstalledMark(std::int32_t gameIndex) { model_->SetNotInstalledMark(gameIndex, false); }

void GameViewDlg::RefreshTexts()
{
    for (auto& [index, tile] : tiles_)
        tile->RefreshTexts();
    emptyText_->SetWindowText(TextOf("TXT_Install_Game_Zero"));
    Refresh();
}

// Existing widgets are reused by game index, so a tile keeps its identity and its signal
// connections across refreshes. Must run on the UI thread, as it creates and deletes widgets.
void GameViewDlg::Refresh()
{
    const GameViewModel::Snapshot snapshot = model_->TakeSnapshot();
    std::map<std::int32_t, GameDlg*> kept;
    for (const GameTileData& data : snapshot.tiles) {
        // A timer already running is left alone; restarting it on each refresh would let a steady
        // stream of updates postpone the held-back texts again and again.
        if (data.textStale && !staleTextTimer_.isActive())
            staleTextTimer_.start();
        GameDlg* tile = Tile(data.gameIndex);
        if (!tile) {
            tile = new GameDlg(data.gameIndex, this);
            connect(tile, &GameDlg::nameClicked, this, &GameViewDlg::OnNameClicked);
            connect(tile, &GameDlg::executeClicked, this, &GameViewDlg::OnExecuteClicked);
            connect(tile, &GameDlg::optionClicked, this, &GameViewDlg::OnOptionClicked);
        }
        // Applied before LayoutTiles, which sorts by the tile's lastStart and stacks by its
        // height.
        tile->Apply(data);
        kept[data.gameIndex] = tile;
    }
    // From here until tiles_ is replaced and LayoutTiles clears sorted_, both still hold pointers
    // to deleted tiles, so nothing may use them in between.
    for (auto& [index, tile] : tiles_)
        if (!kept.count(index))
            delete tile;
    tiles_ = std::move(kept);
    LayoutTiles();
}

// Places the page row 20 pixels above the bottom and recomputes the page numbers. With 40 x 30
// button images and a height of 600, y is 550, the previous button starts at 150 - 20 = 130, the
// next one at 20 + 210 = 230, and the label fills 170 to 230 between them.
void GameViewDlg::UpdatePaging()
{
    const int bottom = height();
    const int w = prev_->ImageWidth();
    const int h = prev_->ImageHeight();
    const int y = bottom - h - 20;
    prev_->setGeometry(150 - w / 2, y, w, h);
    next_->setGeometry(w / 2 + 210, y, w, h);
    const int labelX = w + 150 - w / 2;
    pageLabel_->setGeometry(labelX, y, (w / 2 + 210) - labelX, h);

    // The order matters: the page size comes from the height, the count from the size, and the
    // clamp needs the count. The size is also published in LauncherContext for readers outside
    // this window.
    pageSize_ = GameListRules::PageSize(bottom);
    LauncherContext::GetInstance().SetGameListPageSize(pageSize_);
    pageCount_ = GameListRules::PageCount(static_cast<int>(tiles_.size()), pageSize_);
    // Removed tiles never leave the list on a page past the end.
    currentPage_ = GameListRules::ClampPage(currentPage_, pageCount_);
    pageLabel_->SetWindowText(QStringLiteral("%1 / %2").arg(currentPage_).arg(pageCount_));
    const bool paged = pageCount_ > 0;
    pageLabel_->setVisible(paged);
    prev_->setVisible(paged);
    next_->setVisible(paged);
}

void GameViewDlg::LayoutTiles()
{
    UpdatePaging();
    // The range is counted from 1 with first excluded and last included: first 5 and last 10 show
    // the 6th to the 10th tile of the sorted order.
    const auto range = GameListRules::VisibleRange(currentPage_, pageSize_, static_cast<int>(tiles_.size()));
    sorted_.clear();
    for (auto& [index, tile] : tiles_)
        sorted_.push_back(tile);
    // Most recently started first. The sort is stable and the map yields ascending game indexes,
    // so games with equal start times keep that order and do not swap places between layouts.
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const GameDlg* a, const GameDlg* b) {
        return GameListRules::StartedMoreRecently(a->Data().lastStart, b->Data().lastStart);
    });
    int y = 0;
    int n = 0;
    for (GameDlg* tile : sorted_) {
        ++n;
        if (n <= range.first || n > range.last) {
            tile->hide();
            continue;
        }
        tile->setGeometry(0, y, GameDlg::kWidth, tile->TileHeight());
        // Tiles differ in height, so each position builds on the previous one plus a 1 pixel gap:
        // heights 100 and 180 put the next tile at 0 + 101 + 181 = 282.
        y += tile->TileHeight() + 1;
        tile->show();
    }
    // The repaint is needed because paintEvent draws the empty-list pictures depending on whether
    // tiles_ is empty.
    emptyText_->setVisible(tiles_.empty());
    update();
}

void GameViewDlg::OnBnClickedNext()
{
    // On the last page the number stays as it is, so a further click merely lays out the same page
    // again.
    currentPage_ = std::min(currentPage_ + 1, pageCount_);
    LayoutTiles();
}

void GameViewDlg::OnBnClickedPrev()
{
    currentPage_ = std::max(currentPage_ - 1, 1);
    LayoutTiles();
}

void GameViewDlg::resizeEvent(QResizeEvent*)
{
    // Laid out once the size stopped changing for 150 ms, so the last size is always laid out.
    UpdatePaging();
    // Starting a running timer sets it back to its full interval: size changes at 0, 100 and 200
    // ms lead to one tile layout at about 350 ms. The paging row above follows each change at
    // once.
    resizeTimer_.start();
}

void GameViewDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorRefToQColor(kPanelBack));
    if (!tiles_.empty())
        return;
    if (!emptyPicture_.isNull())
        DrawTransparent(painter, width() / 2 - emptyPicture_.width() / 2, height() / 2 - emptyPicture_.height() / 2,
                        emptyPicture_, 0x000000);
    if (!emptyFrame_.isNull())
        DrawTransparent(painter, 0, 0, emptyFrame_, 0x000000);
}

// ---- the tiles' buttons ------------------------------------------------------------------------------

void GameViewDlg::OnNameClicked(std::int32_t gameIndex)
{
    // Clicks are ignored until the site reports itself initialised, since expanding calls a script
    // in its page. A host that sets no such hook counts as ready.
    if (Host().isSiteInitialised && !Host().isSiteInitialised())
        return;
    const GameDlg* tile = Tile(gameIndex);
    SetExpanded(gameIndex, !(tile && tile->Data().expanded));
}

void GameViewDlg::SetExpanded(std::int32_t gameIndex, bool expand)
{
    if (!model_->SetExpanded(gameIndex, expand))
        return;  // no tile, or it already is as asked
    const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    const std::string key = game.GetRegistryKey(live);
    // UnregisterMissingGame returns true when the game is still there. A game that was never
    // registered fails the key test first and so gets no mark.
    if (!game.displayName.empty() && RegistryKeyExists(RegistryRoot::HKCU, key) && !UnregisterMissingGame(game, live))
        model_->SetNotInstalledMark(gameIndex, true);
    // The code is placed inside a single-quoted script string, so it must be escaped or a quote in
    // it would end the string early. Collapsing a tile leaves the page alone.
    if (expand)
        EngineSeam::ExecuteJavaScript("kesuGameDetailPage('" +
                                      EscapeJsString(LauncherContext::GetInstance().GetServiceCodeW(gameIndex)) + "')");
    // The key is read again instead of reusing the earlier answer, because the check above may
    // have unregistered the game; the tile then offers the install.
    if (!RegistryKeyExists(RegistryRoot::HKCU, key))
        model_->SetGameStatusText(gameIndex, "TXT_GameInstall");
}

// The same button starts and cancels, so cancelling comes first and works even while a check is
// pending. Registry facts are read here, before the worker starts, and passed to it by value.
void GameViewDlg::OnExecuteClicked(std::int32_t gameIndex)
{
    if (model_->RequestCancel(gameIndex))
        return;  // a running download is asked to stop, nothing starts
    if (ExecuteCheckPending())
        return;  // the check of an earlier click decides first
    const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (game.displayName.empty())
        return;
    const bool registered = RegistryKeyExists(RegistryRoot::HKCU, game.GetRegistryKey(live));
    const bool installed = registered && UnregisterMissingGame(game, live);
    // Files found missing mark the tile as the name click does; otherwise the mark goes.
    model_->SetNotInstalledMark(gameIndex, registered && !installed);
    // The maintenance check and the version document may take as long as the service does: they
    // run on the worker, the decision on this thread once both are in.
    check_.Start<GameTileRules::ExecuteFacts>(
        [gameIndex, installed, api = HostWebApi()] {
            GameTileRules::ExecuteFacts facts;
            facts.installed = installed;
            bool play = false;
            api->ApiCheckMaintenance(gameIndex, play, facts.maintenanceRequestFailed);
            facts.playPermitted = play;
            // IsPatchDue is evaluated last and skipped when the game is not installed, the
            // maintenance request failed or play is not permitted, as no patch could follow then.
            facts.patchDue = facts.installed && !facts.maintenanceRequestFailed && play &&
                             GameManager::GetInstance().IsPatchDue(gameIndex, false);
            return facts;
        },
        [this, gameIndex](const GameTileRules::ExecuteFacts& checked) { OnExecuteChecked(gameIndex, checked); });
}

void GameViewDlg::OnExecuteChecked(std::int32_t gameIndex, GameTileRules::ExecuteFacts facts)
{
    using GameTileRules::ExecuteAction;
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    // Sign-in and option facts are read now and not at the click, because they may have changed
    // while the worker waited for the service. The installed fact still dates from the click.
    facts.signedIn = LauncherContext::GetInstance().IsSignedIn();
    facts.optionsBeforeStart = game.optionsBeforeStart == 1;
    facts.optionFileOk = OptionFileOk(gameIndex);
    const std::vector<std::string> args{game.serviceCode};
    switch (GameTileRules::DecideExecute(facts)) {
    case ExecuteAction::NetworkErrorBox: ShowErrorBox("TXT_Error", "TXT_NETWORK_ERROR"); break;
    case ExecuteAction::AccessErrorBox: ShowErrorBox("TXT_Error", "TXT_GAME_ACCESS_ERROR"); break;
    case ExecuteAction::Install: RunGame(gameIndex, args, GameRun::Install); break;
    case ExecuteAction::Patch: RunGame(gameIndex, {}, GameRun::Patch); break;
    case ExecuteAction::SignIn:
        if (Host().showLoginDialogForGame)
            Host().showLoginDialogForGame(gameIndex);
        break;
    case ExecuteAction::OptionsThenStart: {
        // Opened with fromExecute the window offers no uninstall, so kIdOk can only mean that OK
        // was pressed; any other way out drops the start.
        GameOptionDlg options(gameIndex, true, window());
        if (options.exec() == kIdOk)
            RunGame(gameIndex, args, GameRun::Start);
        break;
    }
    case ExecuteAction::Start: RunGame(gameIndex, args, GameRun::Start); break;
    // Nothing to do for Cancel here: a running download was already asked to stop in
    // OnExecuteClicked.
    case ExecuteAction::Cancel:
    case ExecuteAction::Nothing: break;
    }
    update();
}

void GameViewDlg::RunGame(std::int32_t gameIndex, const std::vector<std::string>& args, GameRun run)
{
    // Its web calls, downloads, boxes and the install's folder browser (which shows itself on the
    // UI thread) run on the worker; the window stays live meanwhile.
    gameRun_.Start<bool>(
        [gameIndex, args, run] {
            // Captures only values, never the window, since this runs off the UI thread. A patch
            // uses just the game index, which is why its caller passes empty args.
            switch (run) {
            case GameRun::Install: GameInstaller::GetInstance().RequestInstall(gameIndex, args); break;
            case GameRun::Patch: GameManager::GetInstance().ExecuteGame(gameIndex); break;
            case GameRun::Start: GameExecutor::GetInstance().StartGame(gameIndex, args); break;
            }
            // The value carries no outcome and the completion ignores it; it merely satisfies the
            // result type.
            return true;
        },
        [this](const bool&) { update(); });
}

void GameViewDlg::OnOptionClicked(std::int32_t gameIndex)
{
    if (ExecuteCheckPending())
        return;  // the pending start decides first (it may open these options itself)
    // The result is not needed: the dialog writes the options itself on OK.
    GameOptionDlg options(gameIndex, false, window());
    options.exec();
}
