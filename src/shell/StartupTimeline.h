#pragma once
// StartupTimeline: the steps of one start of KeLauncher in its log, so the cost of each step can
// be read there. Each step's first mark writes one line
//   "Start-up timeline: <step> at <N> ms"
// with N the milliseconds since the kernel created the process (the first step, "started", is
// therefore the cost of loading the program and its libraries). Later marks of a step are ignored.
//
// Thread contract: any thread.
#include <cstdint>

namespace StartupTimeline {

enum class Step {
    Started,           // the program's first instruction
    EngineStarted,     // the browser's profile and page exist (their processes start from here)
    LoadingDone,       // the configuration documents are loaded
    WindowShown,       // the main window is on screen
    LoadingPageShown,  // the window's loading look is on screen
    SiteRequested,     // the browser started the site's load
    SiteLoaded,        // the site's page has loaded
    SiteReady,         // the page's site-ready call reached the launcher
};

// The step's name in the log line.
const char* Name(Step step);

// Milliseconds since the process was created (since the first call when that time is unknown).
std::int64_t MsSinceProcessStart();

// Logs the step's line the first time it is marked.
void Mark(Step step);

}  // namespace StartupTimeline
