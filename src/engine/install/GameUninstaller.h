#pragma once
// The uninstall of an installed game, as the page's uninstall request runs it on a worker thread:
// delete "<install folder>/Output", start the game's uninstaller ("/S", in the install folder),
// wait for the end of the uninstall, then drop the game's HKCU key when none of its executables
// is left (UnregisterMissingGame). Waiting: with the catalog's uninstall wait mode 1, without a time
// limit, until the uninstaller's process and every process it left in its process group are gone;
// otherwise until the game's protocol key (HKCR), or its HKCU key
// when it has none, changes, at most `keyWait`. The game folder's lock (engine/patch/GameFolderLock.h)
// is held from the deletion to the end.
//
// Thread contract: runs on the calling (worker) thread; `stop` ends a wait early (Stopped), so the
// owner can join the thread at exit.
#include <atomic>
#include <chrono>
#include <cstdint>

enum class UninstallOutcome {
    NotInstalled,    // not in the catalog, no HKCU key, or no absolute install folder: nothing done
    NotStarted,      // the uninstaller could not be started (the Output folder is already gone)
    Removed,         // the game's key is gone: the game list drops its tile
    StillInstalled,  // an executable remains (the uninstall was cancelled): the key stays
    Stopped,         // `stop` was set while waiting
    Busy,            // another operation holds the game folder: the "TXT_AlreadyRun" box, nothing done
};

UninstallOutcome UninstallGame(std::int32_t gameIndex, const std::atomic<bool>& stop,
                               std::chrono::milliseconds keyWait = std::chrono::hours(2));
