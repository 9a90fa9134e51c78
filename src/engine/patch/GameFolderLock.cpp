/*
 * Takes or probes the lock of a game folder without waiting. Both functions convert the folder
 * with ToNativePath first, so they address the same lock.
 */
#include "engine/patch/GameFolderLock.h"

#include "core/Logger.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"

std::shared_ptr<platform::FolderLock> TryLockGameFolder(const std::string& folder, bool answer)
{
    if (folder.empty())
        return nullptr;
    auto lock = std::make_shared<platform::FolderLock>(ToNativePath(folder));
    if (lock->TryAcquire())
        return lock;
    // An empty error after a failed attempt means that another holder has the lock.
    if (lock->Error().empty())
        KLOG("Another operation works in the game folder '%s'", folder.c_str());
    else
        KLOG("Couldn't lock the game folder '%s': %s", folder.c_str(), lock->Error().c_str());
    if (answer)
        EngineSeam::ShowBox(EngineSeam::Text("TXT_Error"), EngineSeam::Text("TXT_AlreadyRun"), true);
    return nullptr;
}

bool IsGameFolderBusy(const std::string& folder)
{
    if (folder.empty())
        return false;
    platform::FolderLock lock(ToNativePath(folder));
    // A lock error counts as not busy.
    return !lock.TryAcquire() && lock.Error().empty();
}
