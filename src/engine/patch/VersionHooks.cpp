/*
 * Fills the tables in two passes: a default callable goes into each slot first, so callers can
 * invoke any entry unchecked, then a few games get their own pre-execute or post-patch hook.
 */
#include "engine/patch/VersionHooks.h"

#include "engine/patch/VersionStamp.h"

GameHookTables MakeGameHookTables(IsPatchingQuery isPatching)
{
    GameHookTables t;
    for (std::int32_t i = 0; i < kGameIndexCount; ++i) {
        t.preExecuteHooks[i] = [] { return true; };
        t.patchStartHooks[i] = [] {};
        t.postPatchHooks[i] = [](std::int32_t) { return true; };
    }
    // Testing `isPatching` first makes an empty query count as "not patching"; calling an empty
    // std::function would throw.
    t.preExecuteHooks[29] = [isPatching = std::move(isPatching)] {
        return HookCheckOutputFolder(29, isPatching && isPatching(29));
    };
    for (std::int32_t game : {2, 11})
        t.postPatchHooks[game] = [game](std::int32_t v) { return HookWritePatchIni(game, v); };
    t.postPatchHooks[9] = [](std::int32_t v) { return HookWritePatchIniGameLauncher(9, v); };
    for (std::int32_t game : {4, 5, 6, 31})
        t.postPatchHooks[game] = [game](std::int32_t v) { return HookWritePatchDat(game, v); };
    return t;
}
