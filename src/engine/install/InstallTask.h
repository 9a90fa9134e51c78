#pragma once
// InstallTask: one game install in progress (from the player's folder choice until the install
// manager drops it); RunningInstaller: a game's installer process the install manager started.
// Both are plain values; GameInstaller keeps the lists and guards them. InstallTaskOwner is what an
// install manager (cMgrDownloader) needs from the one who owns it and its task.
#include <cstdint>
#include <functional>
#include <string>

class cMgrDownloader;

struct InstallTask {
    std::int32_t gameIndex = 0;
    std::int64_t totalBytes = 0;  // "TotalSize" of the manifest
    std::int64_t doneBytes = 0;   // 0 once the manifest has been read
    float totalKilobytes = 0.0F;  // totalBytes / 1000 (integer division)
    std::string downloadFolder;   // "<current folder>/Output/Install/<service code>/": holds "file.json"
    std::string installFolder;    // the chosen folder + "/" + service code; the files go here
    std::string installerFile;    // the installer's name relative to installFolder; set by the manager
    // The manager serving the task; owned by GameInstaller (a copy of the task only points at it).
    cMgrDownloader* downloader = nullptr;
};

struct RunningInstaller {
    std::int32_t gameIndex = 0;
    std::string executableName;  // the installer's path as it was started (or a bare file name)
};

// The task and running-installer lists and install detection, as the install managers reach them
// from their threads. GameInstaller implements it; every member may be called on any thread.
class InstallTaskOwner {
public:
    virtual ~InstallTaskOwner() = default;

    virtual InstallTask GetInstallTask(std::int32_t gameIndex) const = 0;  // a copy, or the empty task
    // Runs `change` on the game's task under the task lock; false when the game has no task.
    virtual bool WithInstallTask(std::int32_t gameIndex, const std::function<void(InstallTask&)>& change) = 0;
    virtual void RemoveInstallTask(std::int32_t gameIndex) = 0;

    virtual void AddRunningInstaller(const RunningInstaller& installer) = 0;
    virtual void RemoveRunningInstaller(std::int32_t gameIndex) = 0;
    // The game of a running installer that has ended (taken off the list), or 0.
    virtual std::int32_t PollFinishedInstaller() = 0;
    virtual bool IsProcessRunning(const std::string& executableName) const = 0;

    virtual void DetectInstall(std::int32_t gameIndex, bool refresh) = 0;
    // Whether the installer program at `installer` may be started (its signature verifies with the
    // deployment's publisher key); `error` says why not.
    virtual bool MayStartInstaller(const std::string& installer, std::string* error) const = 0;
};
