#pragma once
// GameInstaller: the install side of the game engine. An install request checks that the game may
// be played and is neither installed nor being installed, fetches the install manifest "file.json"
// (for its total size), asks the player for the install folder, records an InstallTask, tells the
// page and the game list and hands the task to an install manager (cMgrDownloader). The manager
// calls back for the task and running-installer lists and for install detection.
//
// Install detection (DetectInstall) finds a game installed outside the launcher through its
// alternative HKCU key ("PATH") or its HKCR protocol command, and writes the game's own HKCU key.
//
// An installer is started only when its detached signature "<installer>.sig" (raw bytes) verifies
// against the PEM public key "publisher_key" of the deployment settings (Ed25519, or RSA/EC over
// SHA-256). No key, no signature or a bad one: not started.
//
// Thread contract:
// - RequestInstall blocks its caller for the web calls, the manifest download, the boxes and the
//   folder chooser: the game list runs it on a window worker (the boxes and the chooser carry
//   themselves to the UI thread); a request whose worker was let go (a quit, its window gone)
//   records no task and starts no download. HasInstallTask and IsInstalling may be called from
//   any thread; the list operations and DetectInstall are also called from the managers' threads.
// - The task list is guarded by its own mutex for the whole of every task-list operation; the
//   running-installer list by another. PollFinishedInstaller detects after letting its lock go.
// - FindInstallTask hands out a pointer into the list: use WithInstallTask to change a task, which
//   holds the lock for the change.
// - The managers are owned here: StartManifestDownload destroys the game's previous manager before
//   it starts a new one; StopInstallDownloads stops and destroys them all (application exit, tests).
#include "core/GameInfo.h"
#include "core/LauncherContext.h"
#include "engine/install/InstallTask.h"
#include "net/WebApi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class cMgrDownloader;

class GameInstaller final : public InstallTaskOwner {
public:
    using InstallHook = void (*)(const InstallTask& task);
    // Asks the player for the install folder, starting at `defaultFolder`; "" when cancelled.
    // Installed by the windows (the folder browser); tests script it. Called on RequestInstall's
    // thread.
    using FolderChooser = std::function<std::string(std::int32_t gameIndex, const std::string& defaultFolder)>;

    static GameInstaller& GetInstance();

    GameInstaller();
    ~GameInstaller() override;
    GameInstaller(const GameInstaller&) = delete;
    GameInstaller& operator=(const GameInstaller&) = delete;

    // `args[0]` is the game's service code. Shows its own boxes; no result. One install per game:
    // the request reserves the game before its first web call and keeps it until the task is
    // recorded or the request ends (a refusal, a cancel, a quit); a request for a game that is
    // reserved or has a task is ignored without a word, whichever entry (page or tile) made it.
    void RequestInstall(std::int32_t gameIndex, const std::vector<std::string>& args);
    // Fetches the manifest into "<current folder>/Output/Install/<serviceCode>/file.json" and fills
    // the task's sizes and download folder. False: fetch failed (box shown) or no "TotalSize".
    bool StartInstallDownload(const std::string& manifestUrl, const std::string& serviceCode, InstallTask& task);
    // The chosen folder + "/" + service code (created), or "" when the player cancelled or the
    // folder cannot be made or written (CanWriteGameFolder): then the OK-only "TXT_Error" box with
    // "TXT_Install_Folder_Error" ("{0}" the folder) says so.
    std::string ChooseInstallFolder(std::int32_t gameIndex);
    // The folder browser's space line: "<TXT_NeedSpace> 0.009GB  <TXT_CurrentSpace> <free>GB", the
    // sizes in 2^30 bytes with three decimals.
    static std::string InstallSpaceText(std::uint64_t freeBytes);
    // "$HOME/KESU/download/" (created): where the folder browser starts.
    static std::string DefaultInstallFolder();
    // Replaces the game's manager with a new one and starts it; nothing without a task.
    void StartManifestDownload(std::int32_t gameIndex);
    // Whether the game's install manager still works: downloads, the installer, the bookkeeping
    // after it and the hand-over of a new install to the game manager (command-line runs wait for it).
    bool IsInstallRunning(std::int32_t gameIndex);
    // Stops and destroys every manager (their threads joined). A manager may be waiting for the UI
    // thread (the download-fail box), so the application calls this after its windows have taken
    // their seam implementations out, never from inside a queued UI call.
    void StopInstallDownloads();

    void DetectInstall(std::int32_t gameIndex, bool refresh) override;
    // The install folder of a found "PATH" value or protocol command: up to and including its last
    // "\" or "/" (a leading double quote dropped); "" when the text has no separator.
    static std::string InstallFolderFromCommand(const std::string& command);
    bool RefreshInstallTask(std::int32_t gameIndex);

    InstallTask GetInstallTask(std::int32_t gameIndex) const override;  // a copy, or the empty task
    InstallTask* FindInstallTask(std::int32_t gameIndex);
    // Runs `change` on the game's task under the task lock; false when the game has no task.
    bool WithInstallTask(std::int32_t gameIndex, const std::function<void(InstallTask&)>& change) override;
    bool HasInstallTask(std::int32_t gameIndex) const;
    bool IsInstalling() const;
    void RemoveInstallTask(std::int32_t gameIndex) override;
    // Appends the task (tests and RequestInstall).
    void AddInstallTask(const InstallTask& task);

    void AddRunningInstaller(const RunningInstaller& installer) override;
    void RemoveRunningInstaller(std::int32_t gameIndex) override;
    std::int32_t PollFinishedInstaller() override;
    std::vector<RunningInstaller> GetRunningInstallers() const;
    // Whether the installer runs (the process-test seam gets the text as given). Without a seam: a
    // text with a "/" is the installer's path, matched against the executable and the first three
    // arguments of our processes (a script installer runs as its interpreter with the path as
    // argument); a bare name goes to CheckProcessRunning. An unreadable process list counts as
    // running.
    bool IsProcessRunning(const std::string& executableName) const override;

    // Whether `installer` has a signature "<installer>.sig" that verifies with `publicKeyPem`.
    // `error` says why not.
    static bool VerifyInstallerSignature(const std::string& installer, const std::string& publicKeyPem,
                                         std::string* error = nullptr);
    // VerifyInstallerSignature with the deployment's "publisher_key".
    bool MayStartInstaller(const std::string& installer, std::string* error) const override;

    // Seams: the web API of the access check, the folder browser and the process test of
    // PollFinishedInstaller (true = a process of that executable name runs).
    void SetWebApi(std::shared_ptr<WebApi> api);
    void SetFolderChooser(FolderChooser chooser);
    void SetProcessRunningTest(std::function<bool(const std::string&)> test);

    std::array<InstallHook, kGameIndexCount> installHooks{};
    // Written by the UI thread and the install manager's worker.
    std::atomic<std::int32_t> installingGame{0};

private:
    std::shared_ptr<WebApi> GetWebApi() const;

    // Reserves the game for one install request; false when it is reserved or has a task.
    bool ReserveInstall(std::int32_t gameIndex);
    void ReleaseInstall(std::int32_t gameIndex);

    mutable std::mutex tasksMutex_;
    std::vector<InstallTask> tasks_;
    std::set<std::int32_t> reserved_;  // games with an install request in progress (tasksMutex_)
    std::map<std::int32_t, std::unique_ptr<cMgrDownloader>> managers_;  // under managersMutex_
    std::mutex managersMutex_;
    mutable std::mutex runningMutex_;
    std::vector<RunningInstaller> running_;
    mutable std::mutex seamMutex_;
    std::shared_ptr<WebApi> webApi_;
    FolderChooser folderChooser_;
    std::function<bool(const std::string&)> processRunning_;
};

// GameInstaller::DetectInstall behind the catalog's InstallDetector interface (no refresh).
class GameInstallDetector final : public InstallDetector {
public:
    void DetectInstall(std::int32_t gameIndex) override
    {
        GameInstaller::GetInstance().DetectInstall(gameIndex, false);
    }
};
