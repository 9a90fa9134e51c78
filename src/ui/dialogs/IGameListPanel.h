#pragma once
// IGameListPanel: the game list as the main window places and drives it. The tile methods the
// engine calls are the seam's IGameView (View()); the main window adds the list-wide operations.
// GameViewDlg implements it; the shell's PlainGameList keeps the calls working with a plain list.
//
// Thread contract: every method here on the UI thread; View()'s methods on any thread (see
// engine/EngineSeam.h).
#include <cstdint>
#include <memory>

class QWidget;
class IGameView;

class IGameListPanel {
public:
    virtual ~IGameListPanel() = default;
    // The panel's widget; the main window re-parents and places it.
    virtual QWidget* Widget() = 0;
    // The tile methods; the main window installs them in the engine seam.
    virtual std::shared_ptr<IGameView> View() = 0;
    // Every tile destroyed.
    virtual void RemoveAllGames() = 0;
    // Selects the game's tile; `expand` opens it.
    virtual void SelectGame(std::int32_t gameIndex, bool expand) = 0;
    // Collapses every tile but the game's.
    virtual void DeselectOtherGames(std::int32_t gameIndex) = 0;
    // Texts again from the text table (after a language change).
    virtual void RefreshTexts() = 0;
    // The game's tile no longer shows it as not installed (a game start after a sign-in).
    virtual void ClearNotInstalledMark(std::int32_t gameIndex) = 0;
};
