#pragma once
// GameManager: the patch side of a game's life cycle. It fetches the CDN's version document
// ("PatchVersion.txt") and the file lists of the newer versions ("<v>.lst"), keeps one PatchTask
// per game being patched, and runs the patch worker (engine/patch/PatchWorker.h) on a thread it owns.
//
// Names from downloaded lists pass IsSafePatchLine: SafeJoin for the download name, and
// SafeJoinGameFile for every name the line writes in the game (its path, a delta's target), never
// into the game's work folders, where the patch keeps its journal; one bad entry fails the whole
// patch before anything is downloaded. A version list that fails to download fails the patch
// too (the newest version is never stamped over missing files); one refused for want of disk
// room, as the version document, shows the disk-space text.
//
// Thread contract:
// - ExecuteGame, CheckPatchVersion, PrepareFileLists and StartPatch run on the caller's thread and
//   block it while they download and while their boxes are open: never the UI thread (the windows
//   run them on a window worker, the install manager on its own worker). The file lists are
//   fetched on a helper thread each, joined at once, which inherits the caller's cancel flag
//   (NetworkWeb::ThreadCancel).
// - The task list is guarded by one mutex; tasks are shared, so a worker keeps its task alive
//   while another thread removes it from the list.
// - Every patch worker is joined by StopPatchWorkers (and by the destructor), after it has been
//   asked to stop; a stop requested right after the start is seen by the worker. The application
//   calls StopPatchWorkers before its other process-wide objects go. A worker works on its own
//   copy of the task; the listed task changes only under the mutex.
#include "core/GameInfo.h"
#include "engine/patch/PatchJournal.h"
#include "engine/patch/PatchTask.h"
#include "engine/patch/VersionHooks.h"
#include "net/WebApi.h"
#include "platform/Process.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class GameManager final : public PatchTaskOwner {
public:
    // The process-wide instance (built on first use: hook tables at their entries, no tasks).
    static GameManager& GetInstance();

    GameManager();
    ~GameManager() override;  // stops and joins every worker
    GameManager(const GameManager&) = delete;
    GameManager& operator=(const GameManager&) = delete;

    // A start of the game: the network, access, maintenance, running-game, minimum-version,
    // pre-execute and install-folder checks (each refusal shows its box), then the patch when one
    // is due (StartPatchIfDue). When no patch starts, callers start the game themselves.
    // Runs on the caller's thread and blocks it for the web calls, downloads and boxes. True when
    // a patch was started (its worker tells the page and the tile from then on).
    bool ExecuteGame(std::int32_t gameIndex);
    // Patch path of a start: when a patch is due and the lists arrived, StartPatch and the
    // patch-start hook. Returns true when a patch was started.
    bool StartPatchIfDue(std::int32_t gameIndex);
    // Registry VERSION against the game's minimumVersion; below it: the "TXT_RE_INSTALL_ERROR" box
    // and false.
    bool CheckInstalledVersion(std::int32_t gameIndex);

    bool IsPatchDue(std::int32_t gameIndex, bool clearFolder)
    {
        return CheckPatchVersion(gameIndex, true, clearFolder);
    }
    // Fetches the version document; true when the registry VERSION is below the newest version.
    // Without onlyCheck also records a PatchTask (false when there is nothing to apply), which
    // holds the game folder's lock until RemovePatchTask. Without onlyCheck, or with clearFolder,
    // refused (false) when a patch of the game runs in this process (silently) or another
    // operation holds the folder's lock (the "TXT_AlreadyRun" box). A patch folder with a
    // symbolic link on its way is refused too (false; without onlyCheck the patch failure box).
    // An interrupted patch that cannot be put right (RecoverInterruptedPatch) fails the check
    // (VersionCheckFailed; without onlyCheck the "TXT_PatchGame_Repair" box, which asks for a
    // repair); with onlyCheck it answers true, since the files may be behind VERSION.
    bool CheckPatchVersion(std::int32_t gameIndex, bool onlyCheck, bool clearFolder);
    // Reads "PatchVersion.txt" at `localPath` into the open and the master version lists. A line
    // over 2047 characters ends the reading; the versions read before it are kept. False when the
    // document is no version answer: it does not open or it lists no version before its end (then
    // nothing may be taken as "no patch due").
    bool ParsePatchVersion(std::int32_t gameIndex, const std::string& localPath, std::vector<std::int32_t>& openList,
                           std::vector<std::int32_t>& masterList);
    // True when the game's last CheckPatchVersion could not learn the newest version (the version
    // document failed to download or ParsePatchVersion refused it). Its callers go on as when no
    // patch is due; a headless run reports it as a failure.
    bool VersionCheckFailed(std::int32_t gameIndex) const;
    enum class VersionDocument {
        NoAddress,  // the game has no patch address, so no document: no version is offered
        Failed,     // not downloaded, or ParsePatchVersion refused it
        Read,       // the lists are filled
    };
    // Fetches the game's version document into `localPath` and reads it (ParsePatchVersion), as
    // every version check does. Runs on the caller's thread; a download refused for want of disk
    // room counts there (platform::DiskShortageWatch).
    VersionDocument FetchVersionDocument(std::int32_t gameIndex, const std::string& localPath,
                                         std::vector<std::int32_t>& openList, std::vector<std::int32_t>& masterList);
    static std::int32_t ParseVersionNumber(const std::string& line);
    static std::int32_t MaxVersion(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b);
    static void AddUniqueVersion(std::vector<std::int32_t>& list, std::int32_t version);
    static bool ContainsVersion(const std::vector<std::int32_t>& list, std::int32_t version);

    // Fetches every version list of the task (one thread at a time, newest first), then
    // ReadFileLists. False (and the task dropped) when a list failed to download or holds an
    // unsafe name.
    bool PrepareFileLists(std::int32_t gameIndex);
    // Reads the fetched lists into the task's files. False without a task, when a list does not
    // open or holds a line over 2047 UTF-16 units, or when an entry's remote name or path is unsafe
    // (then the task's files are left empty).
    bool ReadFileLists(std::int32_t gameIndex, std::vector<std::int32_t> fetched);
    static PatchFileEntry ParseFileListLine(const std::string& line);

    // Tile, page state ("Patch") and the worker thread.
    void StartPatch(std::int32_t gameIndex);

    PatchTask GetPatchTask(std::int32_t gameIndex) const override;  // a copy, or the empty record
    std::shared_ptr<PatchTask> FindPatchTask(std::int32_t gameIndex) const override;
    bool HasPatchTask(std::int32_t gameIndex) const;
    bool IsPatching() const;
    // Drops the game's task and lets go of the game folder's lock it held.
    void RemovePatchTask(std::int32_t gameIndex) override;
    // The worker's total of bytes to download, into the listed task.
    void SetPatchTotalBytes(std::int32_t gameIndex, std::int64_t totalBytes) override;

    // Post-patch hook of the game; false when the catalog has no such game.
    bool RunPostPatchHook(std::int32_t gameIndex, std::int32_t newVersion) override;

    // Puts right a patch of the game that a crash or a kill interrupted (engine/patch/PatchJournal.h)
    // under the game folder's lock (engine/patch/GameFolderLock.h); `lockHeld`: the caller holds it
    // already (a patch start, a repair). A folder whose lock another operation holds is skipped and
    // logged (Busy): that operation owns the journal. A patch folder reached through a symbolic
    // link is not read (Failed). CheckPatchVersion calls it first; Failed means the journal stays,
    // no patch may start and the game counts as due a patch (its start is refused).
    PatchRecovery RecoverInterruptedPatch(std::int32_t gameIndex, bool lockHeld = false);
    // The way out of an interrupted patch that RecoverInterruptedPatch cannot put right: called by
    // a repair that has brought every listed file to the service's version, under the game
    // folder's lock. Drops the patch's backups, putting back those whose file is absent, and sets
    // its journal aside (DropPatchLeftovers; a folder it cannot read is logged and passed over);
    // false when that fails or the patch folder is reached through a symbolic link.
    bool DropInterruptedPatch(std::int32_t gameIndex);
    // RecoverInterruptedPatch for every game of the catalog. The programs call it at start,
    // before any patch.
    void RecoverInterruptedPatches();

    // Asks every running worker to stop and joins them all.
    void StopPatchWorkers();
    // Joins the workers without asking them to stop (tests wait for a patch to end).
    void WaitForPatchWorkers();

    GameHookTables hooks;
    // Written by the UI thread and the install manager's worker.
    std::atomic<std::int32_t> patchingGame{0};

    // Outside effects of ExecuteGame; tests replace them before any start.
    std::shared_ptr<WebApi> webApi = std::make_shared<NetworkWebApi>();
    std::function<platform::Result(const platform::ProcessStart&)> startProcess = platform::StartProcess;
    // Game-file checks (engine/launch/GameFiles.h).
    std::function<bool(std::int32_t)> isGameRunning;
    std::function<bool(std::int32_t)> checkInstallPath;

private:
    // ParsePatchVersion with the master versions read when `whiteIp` is set.
    bool ReadVersionDocument(const std::string& localPath, bool whiteIp, std::vector<std::int32_t>& openList,
                             std::vector<std::int32_t>& masterList);
    // The install folder needs rights the launcher lacks: ask, then hand over to KESULauncher.
    void RestartThroughBootstrapper(std::int32_t gameIndex, const GameInfo& info);
    void DownloadFileListThread(std::int32_t gameIndex, std::int32_t version, std::vector<std::int32_t>& fetched,
                                const std::string& patchUrl, const std::string& infoFolder);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PatchTask>> tasks_;
    std::set<std::int32_t> versionCheckFailed_;  // games whose last version check failed (mutex_)
    std::mutex workersMutex_;
    struct WorkerSlot {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;  // set as the worker's last step
    };
    std::vector<WorkerSlot> workers_;
};
