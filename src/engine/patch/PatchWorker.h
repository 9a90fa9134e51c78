#pragma once
// PatchWorker: brings one installed game from its registry VERSION to the task's newest version.
//
// It downloads every file of the game's PatchTask into "<patchFolder>/Download/", unpacks the
// LZMA-packed whole files into "<patchFolder>/Compress/", applies the BSDIFF40 (".diff") and VCDIFF
// (".diff2") deltas to work copies there (the game's file before its first delta is kept in
// "<patchFolder>/Original/"), falls back to the whole unpacked file from the game's extra download
// address when a delta cannot be applied, and copies the results into the game folder.
//
// The copy is a transaction: every replaced game file is kept as "<file>.00000##11.bak" until the
// new VERSION is written; any failure before that restores every backup, removes the files the
// patch added, and leaves VERSION unchanged. The journal (engine/patch/PatchJournal.h) written
// before the copy makes the same hold across a crash or a kill: the next start puts it right. A
// backup that exists before the copy starts is never removed: the patch fails instead. A download the player cancelled ends the patch
// quietly: no fallback, no failure box.
//
// Thread contract: runs on a thread owned by its PatchTaskOwner (GameManager::StartPatch). Reports go
// through the engine seam (tile, page script, message box) from this thread. The task's stop flag
// (GameManager::StopPatchWorkers) ends the worker at its next step without touching the game folder.
#include "engine/patch/PatchTask.h"

#include <cstdint>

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

// Patches the game of `owner`'s task; `owner` outlives the call.
void PatchWorker(PatchTaskOwner& owner, std::int32_t gameIndex);
