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
// backup that exists before the copy starts is never removed: the patch fails instead. A download the player cancelled
// ends the patch quietly: no fallback, no failure box.
//
// Thread contract: runs on a thread owned by its PatchTaskOwner (GameManager::StartPatch). Reports go
// through the engine seam (tile, page script, message box) from this thread. The task's stop flag
// (GameManager::StopPatchWorkers) ends the worker at its next step without touching the game folder.
#include "engine/patch/PatchJournal.h"  // the backup suffix and the patch steps
#include "engine/patch/PatchTask.h"

#include <cstdint>
#include <string>

// Patches the game of `owner`'s task; `owner` outlives the call.
void PatchWorker(PatchTaskOwner& owner, std::int32_t gameIndex);

// Records that the game's files stand at `version`, as a finished patch does and a repair that
// placed the service's files does: the registry VERSION (then PatchStep::VersionWritten), then the
// game's own stamp through `owner`'s post-patch hook, whose result is not examined. False, with
// nothing more done, when VERSION could not be written.
bool RecordPatchedVersion(PatchTaskOwner& owner, std::int32_t gameIndex, std::int32_t version);

// Whether a version-list line is a delta: its path ends in ".diff" or ".diff2", any case.
bool IsDelta(const PatchFileEntry& entry);

// The game file a version-list line writes (a delta: its target, the path without ".diff" /
// ".diff2"), one text however the lists spell it: normalised as SafeJoin writes it
// (NormalizedRelativeName) and ASCII lower-cased. Lines with one key are one file: one chain of
// the task, one work copy, one destination.
std::string PatchTargetKey(const PatchFileEntry& entry);

// True when every name the worker writes for a version-list line is safe: the download name
// (below the download folder, SafeJoin) and, below the game folder, its path (a whole file's
// unpacked name and copy) and a delta's target (its path without ".diff" / ".diff2": the work
// copy, the whole-file fallback and the copy into the game), each by SafeJoinGameFile, so never
// inside the engine's work folders however spelled.
bool IsSafePatchLine(const PatchFileEntry& entry);
