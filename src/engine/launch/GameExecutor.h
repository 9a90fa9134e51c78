#pragma once
// GameExecutor: starts an installed game. StartGame runs the checks that must pass first (service
// reachable, game open for play, maintenance, installed, no patch pending, one-time-password
// setting, the game's own check), asks the web API for the game's command line with a one-time
// login token, lets the game's launch-argument builder fill the game-specific placeholders from the
// game's option file and option definitions, starts the game's executable, stamps ESUTIME, queues
// the "start" telemetry call and applies the player's game-start action to the launcher window.
// Every refusal is shown in a message box (engine/EngineSeam.h) with texts from the text table.
//
// Command line: the filled argument string is one command-line text as the service writes it. It
// is split into argv (SplitCommandLine) by the usual command-line rules and handed to the program
// as separate arguments; no shell ever sees it.
//
// Thread contract: StartGame and CheckOtp block their caller for the web calls and the boxes, so
// the windows never call them on the UI thread: they run them on a window worker (BackgroundCall),
// one start at a time. Their boxes go through the engine seam (they block only the worker); the
// account page opens through the context's URL opener; the hide action and the page seam carry
// their effect to the UI thread themselves. A start whose worker was let go (a quit, its window
// gone) starts no game. The singleton's first-use construction is thread-safe; nothing else is
// locked: the window layer and tests set the outside effects (webApi, isPatchDue, startProcess,
// hideMainWindow) on the UI thread while no start runs.
#include "core/GameInfo.h"
#include "net/WebApi.h"
#include "platform/Process.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GameExecutor {
public:
    // Fills the game's placeholders of `launchArgs` in place; false stops the start.
    using LaunchArgBuilder = bool (*)(std::string& launchArgs);
    // The game's own check before a start; false stops it without a message.
    using PreStartCheck = bool (*)();

    static GameExecutor& GetInstance();

    // Every check returns true; every builder is the default (true, string unchanged) except the
    // games' own builders of games 2, 7, 8, 9, 12, 16, 17, 22, 23, 24, 27, 29, 32 and 34.
    GameExecutor();
    GameExecutor(const GameExecutor&) = delete;
    GameExecutor& operator=(const GameExecutor&) = delete;

    // `args`: the first element is the game's service code for the launch-token call; further
    // elements are not used. No result: refusals are shown to the player.
    void StartGame(std::int32_t gameIndex, const std::vector<std::string>& args);
    // True when the game may start as far as the one-time password is concerned; otherwise a box
    // was shown (and, on OK, the account page opened in the browser).
    bool CheckOtp(std::int32_t gameIndex);

    // Placeholder fillers over the game's option definitions (GameOptionDefList). Each walks one
    // list to entry `index` (from 0); an index outside the list or an empty entry fills nothing.
    // "<PLAN>" := code part of a languageList entry.
    static void ApplyOptionArgs(std::int32_t gameIndex, std::string& launchArgs, std::int32_t index);
    // "<PREGION>" := second part of a serverList entry.
    static void ApplyRegionArg(std::int32_t gameIndex, std::string& launchArgs, std::int32_t index);
    // "<PRESOLUTION>" := "<width>:<height>" of a resolutionList entry.
    static void ApplyResolutionArg(std::int32_t gameIndex, std::string& launchArgs, std::int32_t index);
    // "<PSIP>", "<PSP>" := address and port of a serverList (live) or stageServerList (stage) entry.
    static void ApplyServerArgs(std::int32_t gameIndex, std::string& launchArgs, std::int32_t index);

    // Splits one command-line text into arguments: blanks and tabs separate arguments outside
    // double quotes; a double quote toggles quoting and is dropped; inside quotes two double quotes
    // give one literal quote; 2n backslashes before a quote give n backslashes (the quote then
    // toggles), 2n+1 give n backslashes and a literal quote; other backslashes are literal. An
    // empty quoted argument ("") is kept as an empty argument.
    static std::vector<std::string> SplitCommandLine(const std::string& text);

    std::array<LaunchArgBuilder, kGameIndexCount> launchArgBuilders{};
    std::array<PreStartCheck, kGameIndexCount> preStartChecks{};
    // Game index of the last start that reached its builder; starts come from the UI thread and
    // the install manager's worker.
    std::atomic<std::int32_t> currentGame{0};

    // Outside effects; tests replace them.
    std::shared_ptr<WebApi> webApi = std::make_shared<NetworkWebApi>();
    // GameManager::IsPatchDue(gameIndex, false): fetches the game's version document.
    std::function<bool(std::int32_t)> isPatchDue;
    std::function<platform::Result(const platform::ProcessStart&)> startProcess = platform::StartProcess;
    // Game-start action 0 hides the launcher's main window; the window layer installs this (no
    // effect while it is empty). Action 1 closes the window through the page seam.
    std::function<void()> hideMainWindow;
};
