#pragma once
// cMgrDownloader: installs one game once the player has chosen the install folder. On its own
// thread it reads the task's manifest "file.json", downloads every listed file into the install
// folder with a pool of cFileDownloader workers (at most GetMaxConnections at once, started at
// least kStartSpacing apart), checks every file's size, starts the game's installer when its
// signature verifies, waits for it, and brings the game list, the page and the patch state up to
// date.
//
// The whole manifest is checked before anything is written: it must be readable, hold "TotalCount",
// "TotalSize", "URL" and a "FileList" of at least "TotalCount" elements (the first "TotalCount" are
// the install; elements after them are not read), each with a "Size" of zero
// or more and a "Name" that passes SafeJoinGameFile under the install folder (never into the
// game's work folders). Any fault is a failed download.
// A download the player cancelled at the tile ends as a cancelled install (no failure box).
// Files are resumed (a partial download continued, a whole one kept) only when a download of the
// same manifest into the same folder left them; any other file at a listed name is fetched anew.
// The install folder's lock (engine/patch/GameFolderLock.h) is held from the first download until
// the installer has ended; when another operation holds it, the install ends at once after the
// "TXT_AlreadyRun" box.
//
// Thread contract: constructed for its owner (which outlives it), given gameIndex and started by
// GameInstaller (one thread);
// Run and its steps run on that thread. The destructor (owner's thread) stops the thread, then
// cancels and joins every pool downloader.
#include "core/Thread.h"
#include "engine/install/InstallTask.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

class cFileDownloader;
class cJson;

class cMgrDownloader : public cThread {
public:
    static constexpr std::chrono::milliseconds kStartSpacing{33};

    explicit cMgrDownloader(InstallTaskOwner& owner);
    ~cMgrDownloader() override;

    // Reads the manifest and downloads every file. False when the manifest fails its checks (then
    // nothing was written) or the task has no download folder.
    bool DownloadAll();
    // Every listed file exists in the install folder with its listed size.
    bool VerifySizes();

    // The installer file of a manifest name: true when the name, lower-cased, ends with its first
    // ".exe" ("Setup.EXE" yes, "setup.exe.txt" and "a.exe.exe" no).
    static bool IsInstallerName(const std::string& name);
    // The manifest's base address with one "/" at its end.
    static std::string BaseUrl(const std::string& url);

    struct ManifestFile {
        std::string name;
        std::int64_t size = 0;
    };
    // The checks above on a parsed manifest, for files to be placed under `installFolder`. On
    // success fills the base address, the total size and the files; on failure changes nothing.
    static bool CheckManifest(const cJson& manifest, const std::string& installFolder, std::string& url,
                              std::int64_t& totalSize, std::vector<ManifestFile>& files);

    std::int64_t totalSize = 0;
    std::int32_t fileCount = 0;
    std::vector<std::int64_t> fileSizes;
    std::int32_t gameIndex = 0;

protected:
    void Run() override;

private:
    // The checked manifest of the task's download folder; false when it fails a check.
    bool ReadManifest(std::string& url, std::vector<ManifestFile>& files);
    void PrepareFile(const std::string& base, const ManifestFile& file, std::int32_t i);
    bool DownloadCancelledAtTile() const;
    // The failed or cancelled end: task dropped, cancelled-install telemetry, tile idle, 'Install'.
    void EndInstall(bool showFailBox);
    void FinishInstall(std::int32_t game);

    // Resume only what a download of this very manifest into this folder left behind: the record
    // beside the manifest names the manifest (its digest), the folder and the files begun for
    // them. A record of anything else is replaced by a fresh one.
    void OpenResumeRecord();
    // Before the download of `name` to `local`: a file not begun for this manifest loses what lies
    // at its name (the file and its partial download) and is recorded as begun. False when that
    // cannot be removed.
    bool BeginFile(const std::string& name, const std::filesystem::path& local);
    // After every file arrived whole: the record goes, so no later install resumes from it.
    void CloseResumeRecord();

    InstallTaskOwner& owner_;
    std::vector<std::unique_ptr<cFileDownloader>> pool;
    std::string installFolder_;
    std::set<std::string> resumable_;     // names begun for the manifest in the record
    std::filesystem::path resumeRecord_;  // empty when there is no record to add to
};
