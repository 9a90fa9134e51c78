#pragma once
// PlainGameList: a game list without tiles - one line per game with its state - standing in for
// the game list dialog. Its IGameView keeps the tile state under a lock, answers the engine's
// queries from it, and repaints the list on the UI thread.
//
// Thread contract: the widget on the UI thread; View() from any thread (updates are queued to
// the UI thread in the order one thread issued them).
#include <QListWidget>

#include "ui/dialogs/IGameListPanel.h"

class PlainGameView;

class PlainGameList final : public QListWidget, public IGameListPanel {
public:
    explicit PlainGameList(QWidget* parent = nullptr);
    ~PlainGameList() override;

    QWidget* Widget() override { return this; }
    std::shared_ptr<IGameView> View() override;
    void RemoveAllGames() override;
    void SelectGame(std::int32_t gameIndex, bool expand) override;
    void DeselectOtherGames(std::int32_t gameIndex) override;
    void RefreshTexts() override;
    void ClearNotInstalledMark(std::int32_t) override {}

    // UI thread: the lines again from the view's state.
    void Redraw();

private:
    std::shared_ptr<PlainGameView> view_;
};
