#pragma once
// The receivers of download progress, as the downloaders see them: the game list's tile methods
// (implemented by GameViewDlg) and the restore dialog's progress (GameRestoreDlg). Each receiver
// registers itself when it opens and unregisters before it is destroyed; a receiver that is not
// registered is absent and gets nothing.
//
// Thread contract: registration from any thread. The methods are called on downloading threads;
// implementations carry the update over to the UI thread themselves. A receiver must stop (or
// outlive) the downloads that may still call it before it unregisters and dies.
#include <cstdint>
#include <string>

class IGameDownloadView {
public:
    virtual ~IGameDownloadView() = default;
    // Adds `bytes` to the game's downloaded count; `fileName` becomes the tile's current file.
    virtual void AddGameDownloadedBytes(std::int32_t gameIndex, const std::string& fileName, std::uint64_t bytes) = 0;
    // The tile's cancelled flag; false without a tile. Downloaders abort when it is true.
    virtual bool IsGameDownloadCancelled(std::int32_t gameIndex) = 0;
};

class IGameRestoreProgress {
public:
    virtual ~IGameRestoreProgress() = default;
    virtual void AddProgress(std::uint64_t bytes) = 0;
};

namespace DownloadReceivers {

void SetGameView(IGameDownloadView* view);  // nullptr: the game list is gone
IGameDownloadView* GameView();
void SetRestoreDialog(IGameRestoreProgress* dialog);  // nullptr: no restore dialog open
IGameRestoreProgress* RestoreDialog();

}  // namespace DownloadReceivers
