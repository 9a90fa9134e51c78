#pragma once
// PatchTask: one game's patch in progress (from the version check until the patch worker drops it),
// with the lines of its version lists. Plain values; GameManager keeps the list and guards it.
// PatchTaskOwner is what a patch worker needs from the one who owns it and its task.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class FolderLock;
}

// One line of a version list.
struct PatchFileEntry {
    std::string remoteName;         // packed file on the CDN below patchUrl + version + "/"
    std::string path;               // relative to the game folder; a delta ends in ".diff" or ".diff2"
    std::string pathLower;          // path, ASCII lower-cased
    std::int64_t size = 0;          // bytes of the remote file
    std::int64_t fileTimeHigh = 0;  // target's last-write FILETIME, high and low halves
    std::int64_t fileTimeLow = 0;
    std::int32_t version = 0;     // the list that holds the line
    std::string downloadSubPath;  // delta: the download's path below the download folder
    std::string downloadPath;     // full local path of the download
};

// A whole file (no deltas) or a delta chain (deltas in ascending version order; main = the
// first delta line read).
struct PatchFileChain {
    PatchFileEntry main;
    std::vector<PatchFileEntry> deltas;
};

struct PatchTask {
    std::int32_t gameIndex = 0;
    std::int64_t totalBytes = 0;  // set by the worker (SetPatchTotalBytes)
    std::string patchFolder;      // PATH + "/Output/Patch/" + service code
    std::string infoFolder;       // patchFolder + "/Info/"
    std::int32_t installedVersion = 0;
    std::int32_t newestVersion = 0;
    std::vector<std::int32_t> versions;  // versions to apply
    // Keyed by the file the line writes (PatchTargetKey), a delta chain's key followed by ".diff".
    std::map<std::string, PatchFileChain> files;
    bool hasVersions = false;

    // Set by GameManager::StopPatchWorkers; the worker ends at its next step.
    std::shared_ptr<std::atomic<bool>> stopRequested = std::make_shared<std::atomic<bool>>(false);
    // The game folder's lock (engine/patch/GameFolderLock.h), held from the version check that
    // records the task until GameManager::RemovePatchTask drops it.
    std::shared_ptr<platform::FolderLock> folderLock;
};

// The task list and the post-patch hooks, as a patch worker reaches them from its thread.
// GameManager implements it; every member may be called on any thread.
class PatchTaskOwner {
public:
    virtual ~PatchTaskOwner() = default;

    virtual PatchTask GetPatchTask(std::int32_t gameIndex) const = 0;  // a copy, or the empty record
    // The listed task itself (shared: it stays alive while another thread removes it), or null.
    virtual std::shared_ptr<PatchTask> FindPatchTask(std::int32_t gameIndex) const = 0;
    virtual void RemovePatchTask(std::int32_t gameIndex) = 0;
    // The worker's total of bytes to download, into the listed task.
    virtual void SetPatchTotalBytes(std::int32_t gameIndex, std::int64_t totalBytes) = 0;
    // Post-patch hook of the game; false when the catalog has no such game.
    virtual bool RunPostPatchHook(std::int32_t gameIndex, std::int32_t newVersion) = 0;
};
