#pragma once
// cMgrDownloader: installs one game once the player has chosen the install folder. On its own
// thread it reads the task's manifest "file.json", downloads every listed file into the install
// folder with a pool of cFileDownloader workers (at most GetMaxConnections at once, started at
// least kStartSpacing apart), checks every file's size, starts the game's installer when its
// signature verifies, waits for it, and brings the game list, the page and the patch state up to
// date.
//
// The whole manifest is checked before anything is written: it must be readable, hold "TotalCount",
// "TotalSize", "URL" and a "FileList" of exactly "TotalCount" elements, each with a "Size" of zero
// or more and a "Name" that passes SafeJoin under the install folder. Any fault is a failed download.
// A download the player cancelled at the tile ends as a cancelled install (no failure box).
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
#include <memory>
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

    InstallTaskOwner& owner_;
    std::vector<std::unique_ptr<cFileDownloader>> pool;
    std::string installFolder_;
};
