#pragma once
// GameOtherSettings: behind the options dialog's other-settings button; opens the game's own
// settings program ("<install folder>/<settingsProgram>", the install folder being the "PATH"
// value of the game's HKCU key of the current mode) with no arguments.
//
// The program is started through platform::StartProcess with an argv vector, never a shell; the
// catalog's program name is joined under the install folder with SafeJoin (an unsafe name starts
// nothing). The registry read and the start are serialised by one process-wide mutex.
//
// Thread contract: Open runs on the UI thread; SetProcessStarter only in tests before any Open.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/GameInfo.h"
#include "platform/Process.h"

class GameOtherSettings {
public:
    using Hook = void (*)(GameOtherSettings&);
    using ProcessStarter = std::function<platform::Result(const platform::ProcessStart&)>;

    // The process-wide object (game index 0 at construction).
    static GameOtherSettings& GetInstance();

    GameOtherSettings();

    // Stores the game index, starts the game's settings program when the game names one and its
    // install folder is known, then calls the game's hook (every hook is a no-op).
    void Open(std::int32_t gameIndex);

    std::int32_t GetGameIndex() const { return gameIndex_; }

    // Replaces the process start (tests); an empty function restores platform::StartProcess.
    void SetProcessStarter(ProcessStarter starter);

private:
    std::int32_t gameIndex_ = 0;
    std::array<Hook, kGameIndexCount> hooks_{};
    ProcessStarter starter_;
    std::mutex settingsMutex_;
};
