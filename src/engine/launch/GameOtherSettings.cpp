/*
 * Opens one game's own settings program and then calls that game's entry in a table of hooks. Open
 * looks up the catalog record, and only a game that names a settings program goes on to the
 * registry read, the path join and the start. One mutex covers those steps and SetProcessStarter,
 * so the starter cannot be swapped while a start uses it. The hook runs after the lock is
 * released.
 */
#include "engine/launch/GameOtherSettings.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/Utilities.h"

namespace {

void NoHook(GameOtherSettings&) {}

}  // namespace

GameOtherSettings& GameOtherSettings::GetInstance()
{
    static GameOtherSettings instance;
    return instance;
}

GameOtherSettings::GameOtherSettings() { hooks_.fill(&NoHook); }

void GameOtherSettings::SetProcessStarter(ProcessStarter starter)
{
    std::lock_guard lock(settingsMutex_);
    starter_ = std::move(starter);
}

void GameOtherSettings::Open(std::int32_t gameIndex)
{
    gameIndex_ = gameIndex;
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex);
    if (!game.settingsProgram.empty()) {
        const bool live = IsLive();
        std::lock_guard lock(settingsMutex_);
        std::string folder;
        ReadRegistryString(RegistryRoot::HKCU, game.GetRegistryKey(live), "PATH", folder);
        if (!folder.empty()) {
            if (const auto program = SafeJoin(ToNativePath(folder), game.settingsProgram)) {
                platform::ProcessStart start;
                start.verb = "open";
                start.program = *program;
                const platform::Result r = starter_ ? starter_(start) : platform::StartProcess(start);
                if (!r)
                    KLOG("Settings program not started: %s", r.error.c_str());
            }
        }
    }
    // The hook runs even when no program was started. The range test must come first, because a
    // negative index cast to size_t would subscript far outside the array.
    if (IsTableGameIndex(gameIndex))
        hooks_[static_cast<std::size_t>(gameIndex)](*this);
}
