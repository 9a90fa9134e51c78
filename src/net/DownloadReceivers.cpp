/*
 * Holds one process-wide atomic pointer per kind of receiver, so downloading threads can look a
 * receiver up while another thread registers or clears it.
 */
#include "net/DownloadReceivers.h"

#include <atomic>

namespace {
std::atomic<IGameDownloadView*> g_gameView{nullptr};
std::atomic<IGameRestoreProgress*> g_restoreDialog{nullptr};
}  // namespace

namespace DownloadReceivers {

void SetGameView(IGameDownloadView* view) { g_gameView = view; }
IGameDownloadView* GameView() { return g_gameView.load(); }
void SetRestoreDialog(IGameRestoreProgress* dialog) { g_restoreDialog = dialog; }
IGameRestoreProgress* RestoreDialog() { return g_restoreDialog.load(); }

}  // namespace DownloadReceivers
