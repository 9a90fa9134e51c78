#include "engine/install/GameUninstaller.h"

#include <filesystem>
#include <string>

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"
#include "engine/launch/GameFiles.h"
#include "engine/patch/GameFolderLock.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"

namespace fs = std::filesystem;

UninstallOutcome UninstallGame(std::int32_t gameIndex, const std::atomic<bool>& stop, std::chrono::milliseconds keyWait)
{
    const bool live = IsLive();
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (game.gameIndex == 0)
        return UninstallOutcome::NotInstalled;
    const std::string key = game.GetRegistryKey(live);
    if (key.empty() || !RegistryKeyExists(RegistryRoot::HKCU, key))
        return UninstallOutcome::NotInstalled;
    std::string folderText;
    ReadRegistryString(RegistryRoot::HKCU, key, "PATH", folderText);
    const fs::path folder(ToNativePath(folderText));
    // Without an absolute install folder there is nothing safe to delete or to run the uninstaller in.
    if (folderText.empty() || !folder.is_absolute()) {
        KLOG("Uninstall refused: the install folder of game %d is not an absolute path", gameIndex);
        return UninstallOutcome::NotInstalled;
    }
    // No patch, install or repair works in the folder while it is taken away (nor for the wait).
    const auto lock = TryLockGameFolder(folderText, true);
    if (!lock)
        return UninstallOutcome::Busy;
    DeleteDirectoryTree((folder / "Output").string());

    const GameModeInfo& mode = game.Mode(live);
    platform::ProcessStart start;
    start.verb = "runas";
    start.program = fs::path(ToNativePath(mode.uninstallerFileName));
    if (start.program.is_relative())
        start.program = folder / start.program;
    start.arguments = {"/S"};
    start.workingFolder = folder;
    pid_t uninstaller = 0;
    if (mode.uninstallerFileName.empty() || !platform::StartFollowedProcess(start, uninstaller).ok)
        return UninstallOutcome::NotStarted;

    if (mode.uninstallWaitMode == 1) {
        // However long it takes: the uninstaller we started, and what it leaves behind in its
        // process group (an uninstaller may hand over to a copy of itself and exit at once), still
        // remove files from the folder this lock guards.
        platform::WaitForProcessGroup(uninstaller, stop);
    } else {
        const std::string protocolKey = game.GetProtocolKey(live);
        const RegistryRoot root = protocolKey.empty() ? RegistryRoot::HKCU : RegistryRoot::HKCR;
        const std::string watched = protocolKey.empty() ? key : protocolKey;
        if (!platform::Registry().KeyExists(root, watched))
            return UninstallOutcome::StillInstalled;
        platform::Registry().WaitForChange(root, watched, keyWait, &stop);
    }
    if (stop)
        return UninstallOutcome::Stopped;
    UnregisterMissingGame(game, live);
    return RegistryKeyExists(RegistryRoot::HKCU, key) ? UninstallOutcome::StillInstalled : UninstallOutcome::Removed;
}
