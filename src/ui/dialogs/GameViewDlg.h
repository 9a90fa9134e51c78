#pragma once
// GameViewDlg: the game list on the left of the main window: the tiles of the installed and the
// installing or patching games, most recently started first, in pages with Prev / Next and a page
// label, and a picture with a text when the list is empty.
//
// Its data is a GameViewModel, which is also the engine seam's IGameView (View()): workers change
// the model on their threads and the model asks this window for one refresh, which arrives here as
// a queued call; the refresh brings the tiles in line with the model and lays them out. The current
// page is kept within the pages left after tiles went away, and a resize is laid out once the size
// stopped changing.
//
// Execute first asks the service on a worker (BackgroundCall); the window never waits for it: when
// the window goes, or a quit cancels it, the check's request is aborted and its answer dropped.
// The decision's own work runs on a second worker the same way: GameInstaller::RequestInstall for
// a game that is not installed, GameManager::ExecuteGame when a patch is due, GameExecutor::StartGame
// for a start (web calls, downloads, boxes, the install's folder browser).
//
// UI thread only (View() from any thread).
#include "ui/dialogs/BackgroundCall.h"
#include "ui/dialogs/IGameListPanel.h"
#include "ui/model/GameTileRules.h"
#include "ui/model/GameViewModel.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CImageButton;
class CXColorStatic;
class GameDlg;

class GameViewDlg final : public QWidget, public IGameListPanel {
    Q_OBJECT
public:
    explicit GameViewDlg(QWidget* parent = nullptr,
                         std::shared_ptr<GameViewModel> model = std::make_shared<GameViewModel>());
    ~GameViewDlg() override;

    // ---- IGameListPanel ----
    QWidget* Widget() override { return this; }
    std::shared_ptr<IGameView> View() override { return model_; }
    void RemoveAllGames() override;
    void SelectGame(std::int32_t gameIndex, bool expand) override;
    void DeselectOtherGames(std::int32_t gameIndex) override;
    void RefreshTexts() override;

    GameViewModel& Model() const { return *model_; }
    void ClearNotInstalledMark(std::int32_t gameIndex) override;
    // Brings the tiles in line with the model now (the queued refresh does the same).
    void Refresh();

    // ---- the player's buttons ----
    void OnBnClickedNext();
    void OnBnClickedPrev();
    // Opens or closes the tile as SetExpanded does, once the site has loaded.
    void OnNameClicked(std::int32_t gameIndex);
    // Cancels a running download at once; otherwise checks maintenance and the patch state on a
    // worker and decides when both are in (OnExecuteChecked). Execute and Option clicks that
    // arrive before that decision ended (a patch path included) are ignored.
    void OnExecuteClicked(std::int32_t gameIndex);
    void OnOptionClicked(std::int32_t gameIndex);
    // A start check is on its way or its decision is being carried out (the install request, the
    // patch path or the start too).
    bool ExecuteCheckPending() const { return check_.Busy() || gameRun_.Busy(); }

    // ---- state for tests ----
    int CurrentPage() const { return currentPage_; }
    int PageCount() const { return pageCount_; }
    int PageSize() const { return pageSize_; }
    GameDlg* Tile(std::int32_t gameIndex) const;
    // Tiles in their sorted order (shown or not).
    std::vector<GameDlg*> SortedTiles() const { return sorted_; }
    CImageButton* PrevButton() const { return prev_; }
    CImageButton* NextButton() const { return next_; }
    CXColorStatic* PageLabel() const { return pageLabel_; }
    CXColorStatic* EmptyText() const { return emptyText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Opens (`expand`) or closes the tile when it is not so already: the files of a registered
    // game are checked (missing ones unregister it and mark the tile), an opened tile shows the
    // game's detail page, and an unregistered game's Execute reads "TXT_GameInstall".
    void SetExpanded(std::int32_t gameIndex, bool expand);
    void UpdatePaging();
    void LayoutTiles();
    // The decision of an Execute click once the web checks are in (`facts` holds their answers).
    void OnExecuteChecked(std::int32_t gameIndex, GameTileRules::ExecuteFacts facts);
    // What a decision hands to the game-run worker.
    enum class GameRun { Install, Patch, Start };
    // Runs GameInstaller::RequestInstall, GameManager::ExecuteGame or GameExecutor::StartGame for
    // the game on the game-run worker.
    void RunGame(std::int32_t gameIndex, const std::vector<std::string>& args, GameRun run);

    struct RefreshRelay;
    std::shared_ptr<GameViewModel> model_;
    std::shared_ptr<RefreshRelay> relay_;
    std::map<std::int32_t, GameDlg*> tiles_;
    std::vector<GameDlg*> sorted_;
    QImage emptyPicture_;
    QImage emptyFrame_;
    CImageButton* prev_;
    CImageButton* next_;
    CXColorStatic* pageLabel_;
    CXColorStatic* emptyText_;
    QTimer resizeTimer_;
    QTimer staleTextTimer_;
    BackgroundCall gameRun_;  // the patch path or the start a decision handed the game to
    BackgroundCall check_;    // last, so destroyed first: no decision starts once the teardown began
    int currentPage_ = 1;
    int pageCount_ = 1;
    int pageSize_ = 7;
};
