#pragma once
// cPatchManager: the update engine of KESULauncher. It reads the installed launcher's registry
// values, asks the CDN for the published launcher version, fetches the changed-file list of every
// newer version, downloads those files into the work folder, checks them against the published
// digest list, installs them into the program folder, swaps in a new bootstrapper, and repairs the
// whole installation from the complete file list on request (full recovery).
//
// Rules the engine keeps:
// - The digest list VersionHash.inf is required. Every program or library file must be listed and
//   match; other files are checked when listed.
// - Every name of a downloaded list must be a safe relative path that stays in the program folder;
//   one bad name fails the list before anything is written. A malformed list is a failed download.
// - Installing is two-phase: every verified file is first copied to a temporary file beside its
//   target (mode of the replaced file kept; a new program file is executable); only when all of
//   them are in place are they renamed over their targets. A failure before the renames leaves the
//   folder as it was; a running program keeps its old copy.
// - The self-swap keeps the old bootstrapper as "KESULauncher_old" (a hard link, or a copy) and
//   renames the new one over "KESULauncher": the name is never missing.
// - VERSION is written (CommitVersion) only after every file is installed and the swap succeeded.
//
// - Each document (VersionInfo.txt, VersionHash.inf, the version lists, FullPatchInfo.inf) has a
//   deadline for its download, both attempts together; past it the download fails as any failed
//   download does (report, box). Program files have none: their size bound and the low-speed rule
//   end a stalled one, and a large file may take long on a slow line.
//
// Failures show their box through the message-box seam (MessageBoxDlg::DoModal) and, for failed
// downloads and digests, send a report to the webhook first. The answers reach the window as
// posted messages (AppExit, StartRecovery).
//
// Thread contract: ReadLanguageInfo and ReadInstallRegistry run on the UI thread before any worker;
// CheckServerVersion, LoadVersionHashes, PatchIncremental, RecoverAllFiles, SwapInNewBootstrapper
// and CommitVersion on one worker thread at a time. The UI thread reads the restart program only
// after the worker posted its last message.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bootstrapper/BootstrapWindow.h"
#include "bootstrapper/PatchLists.h"
#include "core/LauncherContext.h"  // LanguageInfo
#include "platform/RegistryStore.h"

class cPatchManager {
public:
    // The process's engine: the current folder is the program folder, the process's registry store.
    static cPatchManager& GetInstance();

    // An engine for `programDir` with `registry` (nullptr: the process's store).
    explicit cPatchManager(std::filesystem::path programDir, const platform::RegistryStore* registry = nullptr);

    // The progress bar and message queue the engine reports to (nullptr: none).
    void SetWindow(IBootstrapWindow* window) { window_ = window; }

    // 1 live, 0 stage ("_stagemode.txt" in the program folder).
    int IsLiveMode();
    std::string BaseUrl();      // the CDN folder of the mode
    std::string RegistryKey();  // the launcher key of the mode

    // Language records of "Info/Langinfo.inf" (cleared first; a file that does not open leaves none).
    void ReadLanguageInfo(const std::filesystem::path& file);
    std::vector<LanguageInfo> GetLanguageList() const { return languages_; }
    // Position of the first record with `id`; 0 when none has it.
    std::int32_t FindLanguageIndex(std::int32_t id) const;
    std::int32_t LanguageId() const { return languageId_; }

    // True when the launcher key exists: FILENAME, PATH and VERSION read (VERSION missing or below
    // 100 is 99). Otherwise the install-error box; OK posts AppExit.
    bool ReadInstallRegistry();
    // Downloads VersionInfo.txt into the server version. A failed download: report, error box.
    bool CheckServerVersion();
    // Downloads and reads VersionHash.inf. A failed download or malformed list: report, choice box.
    bool LoadVersionHashes();
    // The incremental update from the local version to the server version: lists, digest list,
    // downloads, checks, install. VERSION is not written here (CommitVersion).
    bool PatchIncremental();
    // Full recovery from FullPatchInfo.inf. An empty list posts Close and is a success without a
    // version to write.
    bool RecoverAllFiles();

    enum class SwapResult { Nothing, Swapped, Failed };
    // When "KESULauncher_New" exists: keeps "KESULauncher" as "KESULauncher_old" and renames the new
    // one over it.
    SwapResult SwapInNewBootstrapper();
    // Writes VERSION := the installed version when an update or recovery installed one; true when
    // there was nothing to write or it was written.
    bool CommitVersion();

    // Removes the work folder "Output/Launcher".
    void DeleteWorkFolder();

    // Error box of a swap that failed (UI or worker thread).
    void ShowSwapFailure();

    // The times a document's download may take (kVersionInfoTime, kFullPatchInfoTime, else
    // kDocumentTime). Tests shorten them: when set, the document's address and its time go in and
    // the time to use comes out.
    static constexpr std::chrono::milliseconds kVersionInfoTime{30000};
    static constexpr std::chrono::milliseconds kFullPatchInfoTime{60000};
    static constexpr std::chrono::milliseconds kDocumentTime{600000};
    std::function<std::chrono::milliseconds(const std::string& url, std::chrono::milliseconds time)> documentTime;

    void SetIpInfo(std::string text) { ipText_ = std::move(text); }
    const std::string& IpInfo() const { return ipText_; }
    std::int32_t LocalVersion() const { return localVersion_; }
    std::int32_t ServerVersion() const { return serverVersion_; }
    bool RestartFlag() const { return restartFlag_; }
    const std::string& RestartProgram() const { return restartProgram_; }
    const std::string& InstallPath() const { return installPath_; }
    const std::filesystem::path& ProgramDir() const { return programDir_; }
    std::filesystem::path WorkFolder() const { return programDir_ / "Output" / "Launcher"; }

    // Shows a box: error box (OK posts AppExit) or choice box (OK posts StartRecovery, Cancel
    // posts AppExit). `key` names the message text; `detail` follows it.
    void ShowErrorBox(const std::string& key, const std::string& detail);
    void ShowChoiceBox(const std::string& key, const std::string& detail);

    // MD5 of the file as 32 lower-case hex digits; "" when it cannot be read.
    static std::string FileMd5Hex(const std::filesystem::path& file);
    // True for the files that must be listed in the digest list: the programs (by name, or an
    // ".exe"), libraries (".dll", ".so", ".so.N") and any file that is executable now.
    static bool IsProgramOrLibrary(const std::string& listKey, const std::filesystem::path& installed);

private:
    struct Download {
        bool ok = false;
        std::int64_t code = 0;
        std::string error;
    };
    struct InstallItem {
        std::string path;  // as listed
        std::filesystem::path source;
        std::filesystem::path target;
    };

    const platform::RegistryStore& Registry() const;
    // `maxBytes`: the download fails once the file would pass it, and once it runs past `deadline`
    // (max(): none); the two attempts share both. A first attempt that ran out of disk room is not
    // repeated.
    Download
    DownloadStep(const std::string& url, const std::filesystem::path& local, std::uint64_t maxBytes,
                 std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // A document: the lists' size bound and the deadline of `time` (documentTime) from now.
    Download DownloadDocument(const std::string& url, const std::filesystem::path& local,
                              std::chrono::milliseconds time);
    void ReportDownloadError(const std::string& url, const Download& d);
    void BeginProgress(std::int32_t count);
    void SetProgressPos(std::int32_t position);
    void Post(BootstrapMessage message);
    // Stages every item beside its target, then renames them in order. False after the box.
    bool InstallFiles(const std::vector<InstallItem>& items);

    std::filesystem::path programDir_;
    const platform::RegistryStore* registry_;
    IBootstrapWindow* window_ = nullptr;

    std::vector<LanguageInfo> languages_;
    int mode_ = 0;
    std::string installPath_;
    std::string restartProgram_;
    std::int32_t localVersion_ = 0;
    std::int32_t serverVersion_ = 0;
    std::int32_t languageId_ = 0;
    std::map<std::string, std::string> hashes_;  // ListKey(name) -> digest
    bool restartFlag_ = false;
    std::int32_t pendingVersion_ = -1;  // the version to write once installed and swapped
    std::string ipText_;
};
