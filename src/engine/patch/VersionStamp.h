#pragma once
// Version stamps kept inside a game's folder, and the games' own hooks (engine/patch/VersionHooks.h).
//
// Some games record their installed version beside the registry value VERSION: "Patch.dat" (lines
// of key "=" value) or "Patch.ini" ([patch] version=N), both in the folder "PatchInfo". After a
// successful patch, or a repair that brought the game to a newer version, the game's post-patch
// hook raises that stamp. Stamp files are edited in place: only the changed value is rewritten,
// every other line keeps its bytes, and the new content replaces the file atomically (temporary
// file + rename), so a failed write leaves the old file.
//
// PATH below is the game's registry value PATH under HKCU\<registryKey> of the current mode.
//
// Thread contract: the stamp writers and the post-patch hooks run on a patch or repair worker; the
// pre-execute hook runs on the thread of GameManager::ExecuteGame. Nothing here keeps state.
#include <cstdint>
#include <string>

// The "Patch.dat" rule (WritePatchInfoFile) lives with the game files, engine/options/GameOptionText.h.

// Sets [patch] version=<newVersion> in the INI file `path` (section and key compared without case,
// the other sections and keys kept); creates the file when missing, but not its folder.
bool WriteProfileVersion(const std::string& path, std::int32_t newVersion);

// The game's registry PATH of the current mode; "" when the catalog has no such game or no PATH.
std::string ReadGamePath(std::int32_t gameIndex);

// Post-patch hooks of `gameIndex`.
// "Patch.dat" in PATH's "PatchInfo" folder; false when the catalog has no record for the game.
bool HookWritePatchDat(std::int32_t gameIndex, std::int32_t newVersion);
// PATH + "PatchInfo/Patch.ini"; true in every case.
bool HookWritePatchIni(std::int32_t gameIndex, std::int32_t newVersion);
// PATH + "/GameLauncher/PatchInfo/Patch.ini"; true in every case.
bool HookWritePatchIniGameLauncher(std::int32_t gameIndex, std::int32_t newVersion);

// Pre-execute hook of game 29: empties the game's "Output" folder (which holds the patch folder)
// and checks that the game's drive has requiredDiskSpaceMb free. True without a catalog record.
// While a patch of the game runs (`patching`) the folder is left alone and the start refused
// (false); an empty PATH deletes nothing.
bool HookCheckOutputFolder(std::int32_t gameIndex, bool patching);
