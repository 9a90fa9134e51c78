#pragma once
// Checks on one game's files and processes before and after the engine works on it: whether an
// installed game's executable still exists (a game whose files are gone loses its HKCU key),
// whether a drive has room for a patch, whether the install folder needs administrator rights, and
// whether the game runs. Those that take a game index read the game's catalog record themselves.
//
// Thread contract: no state; any thread (UI thread, patch worker, install download manager).
// CheckPatchDiskSpace shows its box through the engine seam and blocks its caller until it closes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/GameInfo.h"

// True when one of the game's executables exists under the "PATH" of its HKCU key (live or stage
// key by `live`). "PATH" is rewritten with one trailing "/" first. Candidates: the value
// "FILENAME", the live `executableFileName` and the live `extraExecutableFileName` (each FILENAME
// when empty), in the install folder, for game 9 in "<folder>/<executablePrefix>/" with every
// "GameLauncher/" removed from the folder, for games 11 and 20 in "<folder>/<executableFolder>/".
// When none exists the HKCU key is deleted with its sub-keys and the result is false; no file is
// removed.
bool UnregisterMissingGame(GameInfo game, bool live);

// Permission bits for a file the engine puts at `file` (`relativePath` below the game folder): those
// of the file there now when one exists; else 0755 when its name is one of the game's programs named
// in the catalog (executable, extra executable and uninstaller of the `live` variant, settings
// program; names compared without folders, ASCII case ignored, as on the game's home system); else
// 0644.
unsigned GameFileMode(const GameInfo& game, bool live, const std::string& file, std::string_view relativePath);

// `relative` (normalised, "/"-separated: NormalizedRelativeName) below the game folder `game`, each
// part in the letter case the game already has it in, so a list that spells a file another way
// names the game's own file (the first such entry in byte order where there are several; the
// rest as spelled from the first part the game lacks).
std::string InGameLetterCase(const std::string& game, const std::string& relative);

// "<n><unit>B" of a byte count: the unit is ' ' (bytes), 'K', 'M' or 'G', stepping up while the
// value is above 1024 ("1000 B", "3GB").
std::string FormatPatchDiskSize(std::uint64_t bytes);

// True when the file system holding `path` (or its nearest existing folder) has at least `needed`
// free bytes. Otherwise shows the OK-only "TXT_Error" box with PatchDiskErrorText and returns
// false. A path with no existing folder counts as no free space.
bool CheckPatchDiskSpace(std::uint64_t needed, const std::string& path);

// The message of "TXT_Patch_Disk_Error" for `path` and `needed` bytes, as CheckPatchDiskSpace
// shows it: "{0}" the mount folder of the path's file system, "{1}" the size, rounded up to the
// unit shown (FormatPatchDiskSize cuts), so freeing the size shown is always enough.
std::string PatchDiskErrorText(std::uint64_t needed, const std::string& path);

// Whether the launcher may change everything below `folder`: the folder and every folder below it can
// be written and entered, every file below it written (the real user's rights; symbolic links are not
// followed, a folder that cannot be listed counts as not writable; an entry that vanishes while the
// folder is walked is passed over). False for a missing folder.
bool CanWriteGameFolder(const std::string& folder);

// True when a folder on the way from `gameFolder` down to `workFolder` (the game folder itself not
// counted, the work folder counted) is a symbolic link; the refusal is logged. A work folder of the
// engine (the patch folder, the repair's download folder) is emptied and filled: through a link
// that would reach the link's target, outside the game's own folder. A work folder that is not
// below `gameFolder` is judged alone.
bool IsLinkedWorkFolder(const std::filesystem::path& gameFolder, const std::filesystem::path& workFolder);

// True when the game's "PATH" (HKCU key of the current mode) is an existing folder the launcher may
// not change (CanWriteGameFolder false): a patch there needs the restart through KESULauncher.
bool CheckInstallPath(std::int32_t gameIndex);

// True when the game's executable (the stage one in stage mode when it has one) or its
// `processName` runs. A game without a catalog record is not running.
bool IsGameRunning(std::int32_t gameIndex);
