#pragma once
// Ckelauncher2App: KeLauncher's start-up, run and teardown.
//
// Start-up: SIGTERM / SIGINT routed to the UI thread, diagnostics, the user's locale, the program
// folder as the current directory, the starter check ("KESU_Starter" as one whole argument;
// without it the process ends with 0 before any display is needed), the browser's switches (its
// language the launcher's, read first from the local language list and user options), the
// application object (given only the program name), the launcher's data (loaded on a worker thread
// in a fixed order while the UI thread waits), the watch thread, the single-instance lock, then,
// only in the instance that holds the lock, the repair of interrupted work (patch journals, the
// browser's old log), the pending crash reports and the main window. A second instance changes no
// file: it shows "already running" and ends.
//
// Quit: SIGTERM / SIGINT end the program within seconds in every phase. Before the main window
// runs they abort the network requests (the loading ends at once) and answer every box Cancel
// (the "already running" box included); once it runs they close it the way the tray's Exit does.
// Teardown after the window closed: the window leaves the engine seam (message boxes then answer
// Cancel at once), the watch thread, the uninstall, patch and install workers stop, then the
// window and the browser go.
//
// Thread contract: Run on the main thread.
#include <string>
#include <vector>

class Ckelauncher2App {
public:
    // The whole program; returns the exit code.
    int Run(int argc, char** argv);

    // "KESU_Starter" equals one of the arguments after the program name (case-sensitive, whole).
    static bool IsLauncherStartUpStatus(const std::vector<std::string>& args);
    // The launcher's data in the start-up order (may block on the network; not on the UI thread).
    static void LoadLauncherData();
    // What the instance that holds the lock puts right before its window: interrupted patches
    // (their journals) and the browser's log of an earlier run. Changes files; not on the UI thread.
    static void PutRightInterruptedWork();
};
