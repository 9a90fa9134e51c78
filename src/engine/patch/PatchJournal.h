#pragma once
// PatchJournal: what a patch's copy phase is about to change in a game folder, written (and synced)
// into the patch folder before the first game file is touched, so that a patch ended by a crash, a
// kill or a power cut is undone or finished at the next start instead of leaving a mix of versions.
//
// File "<patchFolder>/PatchJournal.txt", text, LF line ends:
//   "KEPATCHJOURNAL 1 <installed version> <newest version>"
//   one line per destination: "R" (an existing file, kept as "<file>.00000##11.bak" while the copy
//   runs) or "N" (a file the patch adds), a TAB, the path relative to the game folder
//   one line per folder the copy phase creates: "D", a TAB, the path relative to the game folder
//   (a folder's parent before the folder)
//   "END"
// A file without its last line is not a journal.
//
// Recovery rule: when the game's VERSION already equals the journal's newest version the patch had
// committed, so only its backups are dropped (DropPatchBackup); otherwise every backup is renamed
// back over its file, every added file is removed and every folder the patch created is removed
// when it is empty, which leaves the game byte for byte as it was before the patch with VERSION
// unchanged.
// The journal goes last, so an interrupted recovery runs again.
//
// A journal that cannot be read (empty, cut, garbage, a symbolic link or anything but a regular
// file at its name) never counts as a finished patch: the game's files decide. Without backups
// ("<file>.00000##11.bak") in the game folder no game file was replaced (or the patch had
// committed): the files are those of the game's VERSION. With backups, the version the
// interrupted patch was asked for decides: VERSION at or above it means the patch had committed
// (the backups go); below it, every backup is put back over its file. Either way the journal is
// then moved aside (logged), and the patch may go on from VERSION. A walk of the game folder that
// errs decides nothing: the recovery fails and changes nothing. A state the recovery cannot decide
// is left to a repair (DropPatchLeftovers).
//
// Thread contract: no state of its own; the caller holds the game folder's lock
// (engine/patch/GameFolderLock.h), so no patch of the game runs meanwhile.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kPatchJournalName = "PatchJournal.txt";

// Suffix of the backup of a replaced game file.
inline constexpr const char* kPatchBackupSuffix = ".00000##11.bak";

// Points of a patch run and of its recovery at which the probe is called (on the thread doing the
// work), each after the step named. Tests end the process there to check that no interruption
// leaves a mix of versions.
enum class PatchStep {
    Downloaded,      // one file downloaded
    Merged,          // one chain unpacked or merged into the work folder
    JournalWritten,  // the journal is on disk, no game file touched yet
    BackedUp,        // one game file renamed to its backup
    Copied,          // one file copied into the game folder
    VersionWritten,  // the registry VERSION holds the newest version
    Committed,       // post-patch hook run and backups removed; the journal still exists
    Restored,        // recovery put one file back
};
using PatchStepProbe = void (*)(PatchStep);
// Installs the probe (null: none, the launcher's case). Set before any patch starts.
void SetPatchStepProbe(PatchStepProbe probe);
// Calls the probe, when one is set.
void ReachPatchStep(PatchStep step);

struct PatchJournal {
    struct Entry {
        std::string path;       // relative to the game folder, "/" separated
        bool replaced = false;  // an existing file (backed up), else a new one
    };
    std::int32_t installedVersion = 0;
    std::int32_t newestVersion = 0;
    std::vector<Entry> entries;
    std::vector<std::string> createdFolders;  // relative, "/" separated, a parent before its children
};

// Writes the journal atomically and durably into `patchFolder` (which must exist).
bool WritePatchJournal(const std::string& patchFolder, const PatchJournal& journal);
// The journal in `patchFolder`; nullopt when there is none or it is not whole.
std::optional<PatchJournal> ReadPatchJournal(const std::string& patchFolder);
// Removes the journal and syncs its folder; true when it is gone.
bool RemovePatchJournal(const std::string& patchFolder);

enum class PatchRecovery {
    NoJournal,   // nothing was interrupted
    RolledBack,  // the game is back at the journal's installed version
    Committed,   // the patch had written its version; its leftovers are gone
    SetAside,    // an unreadable journal was moved aside; no game file had been replaced
    Failed,      // a file could not be put back, or an unreadable journal's backups could not be
                 // judged (no version asked known); the journal stays for the next attempt
    Busy,        // another operation holds the game folder (and owns the journal): nothing done
};

// Applies the recovery rule to `gameFolder` for the journal in `patchFolder`; `version` is the
// game's registry VERSION now; `askedVersion` the newest version the interrupted patch was asked
// for, when known (only an unreadable journal needs it). Each file put back is a
// PatchStep::Restored of the patch probe.
PatchRecovery RecoverPatchJournal(const std::string& gameFolder, const std::string& patchFolder, std::int32_t version,
                                  std::optional<std::int32_t> askedVersion = std::nullopt);

// After a repair has brought every listed file of `gameFolder` to the service's version, whatever
// state an interrupted patch had left: drops (DropPatchBackup) the backups ("<file>.00000##11.bak")
// the journal in `patchFolder` names (every one below the game folder when the journal cannot be
// read; a folder the walk cannot read is logged and passed over), then sets the journal aside.
// False when a backup or the journal could not go (the journal then stays, so the next repair
// does it again).
bool DropPatchLeftovers(const std::string& gameFolder, const std::string& patchFolder);

// Every removal of the backup of `file` (a game file, absolute) passes here. The backup is removed
// when `file` is there; when `file` is absent the backup is its only copy (a patch ended between
// the rename and the copy) and is put back in its place instead. True when there was no backup or
// it went either way.
bool DropPatchBackup(const std::string& file);

// Removes `folders` (a parent before its children) from the last to the first, each only when it
// is empty.
void RemoveCreatedFolders(const std::vector<std::string>& folders);
// Leftover temporary files of an atomic replacement of `file` ("<file>.~*" beside it) are removed.
void RemoveReplacementLeftovers(const std::string& file);
// fsync of the folder that holds `file`; renames and removals in it then survive a power loss.
void SyncParentFolder(const std::string& file);
