#pragma once
// The restore of a game's files: the worker behind the restore dialog. It fetches the game's
// restore list "RestoreInfo.inf" into "<install folder>/TmpRestore/Info/", finds the listed files
// whose installed copy does not match the list's MD5 digest, downloads those into
// "<install folder>/TmpRestore/Restore/" (with byte progress to the dialog), checks every download
// against its digest and only then moves the verified files over the installed ones.
//
// Restore list (little-endian): int32 count, then per entry int32 path length, that many path
// bytes (relative to the install folder, "\" or "/" separated, at most 2047 bytes), 16 bytes raw
// MD5 digest, int64 size. The count is read, then that many entries; bytes after them are
// ignored. A list whose counts or lengths do not fit the bytes it holds is malformed. Every path
// passes SafeJoinGameFile below the install folder (never into the game's work folders, this
// worker's own "TmpRestore" among them); one bad entry fails the whole list before anything is
// downloaded. A path listed twice is handled once (first entry).
//
// The worker holds the game folder's lock (engine/patch/GameFolderLock.h) for the whole repair: when
// another operation holds it, the "TXT_AlreadyRun" box, then ShowFailure. First it fetches the
// game's version document into "TmpRestore/Info/" as a patch does (GameManager::FetchVersionDocument;
// a game without a patch address has none). A patch interrupted in the folder is then put right
// (GameManager::RecoverInterruptedPatch) before the list is fetched; one that cannot be put right
// is ended by the repair once every listed file is in place: its backups and journal go
// (GameManager::DropInterruptedPatch, which puts back a backup whose file is absent), so a repair
// is always the way out.
//
// The listed files are the service's files: once they are in place the repair records the
// document's newest version as a finished patch does (RecordPatchedVersion: VERSION and the game's
// own stamp), so no later patch applies a delta to a file the repair placed. A VERSION at or above
// that version is left as it is.
//
// Results: a game without a restore address ends without a message. A version document, list or
// file that cannot be downloaded, a document that lists no version, a malformed list, an unsafe
// name, a download whose digest does not match, a file that cannot be put in place, or a version
// that cannot be recorded ends with ShowFailure; otherwise ShowSuccess. Every download keeps
// the disk's reserve (platform/DiskRoom.h) and the files are put in place by rename, which takes no
// room; a download refused for want of room ends with ShowDiskFailure and the disk-space text
// (PatchDiskErrorText) naming the disk and what the whole restore needs: its list, the listed
// sizes of the files it fetches, and the reserve, added without wrapping (platform::SaturatedAdd).
// Nothing is ever written outside the install folder; a failure before the apply step leaves the
// installed files as they were.
//
// Thread contract: RestoreWorker runs on the worker's thread and calls the view there (the view
// carries updates over to the UI thread itself). The view must outlive the worker: the restore
// dialog never waits for its worker and hands it a view the two share; GameRestoreWorker (tests,
// tools) joins.
#include "core/LauncherContext.h"  // kDocumentTimeoutMs
#include "net/DownloadReceivers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The restore dialog as the worker sees it (GameRestoreDlg implements it).
class IGameRestoreView : public IGameRestoreProgress {
public:
    // Bytes of the files to download; the dialog resets its done count to 0.
    virtual void SetTotalBytes(std::uint64_t total) = 0;
    // A non-empty `fileName` replaces the shown file name; `stepText` (UTF-8, already taken from
    // the text table, not a key) is the bar's left text as it is.
    virtual void SetStatusText(const std::string& fileName, const std::string& stepText) = 0;
    // "TXT_Notice" / "TXT_GameRestore_Success" box, then the dialog ends.
    virtual void ShowSuccess() = 0;
    // "TXT_Error" / "TXT_GameRestore_Fail" box, then the dialog ends.
    virtual void ShowFailure() = 0;
    // "TXT_Error" box with `message` (the disk-space text, already taken from the text table),
    // then the dialog ends: the restore failed for want of disk room.
    virtual void ShowDiskFailure(const std::string& message)
    {
        (void)message;
        ShowFailure();
    }
};

struct RestoreEntry {
    std::string path;    // relative path as listed
    std::string digest;  // 32 lower-case hex digits
    std::int64_t size = 0;

    bool operator==(const RestoreEntry&) const = default;
};

// Reads a whole restore list; false (with `error`) when it is malformed.
bool ParseRestoreInfo(std::string_view bytes, std::vector<RestoreEntry>& entries, std::string& error);

// The restore bar's position for `done` of `total` bytes: truncated percent, 0 when the total is 0,
// at most 100 (64-bit arithmetic, no float rounding).
std::int32_t RestoreProgressPercent(std::uint64_t done, std::uint64_t total);

// The whole restore of `gameIndex` (see above). `stop` set: ends at the next step (between
// files) without a message, also when the stop aborted the download in flight. The list's download
// (both attempts) fails once it has taken `listTime`; the files' downloads have no such deadline.
void RestoreWorker(std::int32_t gameIndex, IGameRestoreView& view, const std::atomic<bool>& stop,
                   std::chrono::milliseconds listTime = std::chrono::milliseconds(kDocumentTimeoutMs));

// Owns the worker thread of one dialog: Start once, Stop asks it to end and joins it.
class GameRestoreWorker {
public:
    GameRestoreWorker() = default;
    ~GameRestoreWorker() { Stop(); }
    GameRestoreWorker(const GameRestoreWorker&) = delete;
    GameRestoreWorker& operator=(const GameRestoreWorker&) = delete;

    // Starts RestoreWorker on a new thread; false when it was already started.
    bool Start(std::int32_t gameIndex, IGameRestoreView& view);
    // Waits for the worker to finish on its own.
    void Join();
    void Stop();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool started_ = false;
};
