#pragma once
// The per-game hook tables of GameManager: what runs before a start, right after a patch started
// and after a successful patch or a repair that brought the game to a newer version (the version
// stamps of engine/patch/VersionStamp.h, through RecordPatchedVersion).
//
// Thread contract: the post-patch hooks run on a patch or repair worker; the pre-execute hooks on
// the thread of GameManager::ExecuteGame; the patch-start hooks on the thread that started the patch.
#include "core/GameInfo.h"

#include <array>
#include <cstdint>
#include <functional>

struct GameHookTables {
    // False ends a start (GameManager::ExecuteGame). Default: true.
    std::array<std::function<bool()>, kGameIndexCount> preExecuteHooks;
    // Called right after a patch started. Every entry does nothing.
    std::array<std::function<void()>, kGameIndexCount> patchStartHooks;
    // Called with the new version after a successful patch or such a repair. Default: true,
    // nothing written.
    std::array<std::function<bool(std::int32_t)>, kGameIndexCount> postPatchHooks;
};

// Whether a patch of the game is under way (its task is listed).
using IsPatchingQuery = std::function<bool(std::int32_t gameIndex)>;

// Every entry at its default, then the games' own entries: pre-execute 29 HookCheckOutputFolder
// (asking `isPatching`, which must outlive the tables); post-patch 2 and 11 HookWritePatchIni,
// 9 HookWritePatchIniGameLauncher, 4, 5, 6 and 31 HookWritePatchDat.
GameHookTables MakeGameHookTables(IsPatchingQuery isPatching);
