#pragma once
// CKESULauncherApp: the bootstrapper's program logic without its window. At start it loads the
// language text, makes sure that no main launcher and no other bootstrapper runs (a running
// launcher is asked to show itself; stale launchers of ours are ended), clears what earlier runs
// left, and starts the update on a worker. The worker's outcome arrives as a posted message that
// the window hands to HandleMessage: KeLauncher is started with "KESU_Starter" and our arguments,
// or the player is asked to restart after a new bootstrapper was swapped in, or the full recovery
// runs.
//
// Both instance locks are close-on-exec and released before another program is started, so the
// started program can take them at once.
//
// A quit request ends the program without starting another one: the worker's transfers are
// aborted, its boxes answer Cancel (the window's message-box service), and what it posts is
// answered by closing the window.
//
// Thread contract: every method runs on the UI thread except where noted. One worker (update or
// recovery) runs at a time; it reports through the window (progress, posted messages) and the
// message-box seam. The destructor waits for the worker (network requests are aborted first).
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootstrapper/BootstrapWindow.h"
#include "bootstrapper/cPatchManager.h"
#include "platform/InstanceLock.h"
#include "platform/RegistryStore.h"

class CKESULauncherApp {
public:
    struct Options {
        std::filesystem::path programDir;                   // absolute
        std::vector<std::string> arguments;                 // argv[1..]
        const platform::RegistryStore* registry = nullptr;  // nullptr: the process's store
        std::filesystem::path lockFolder;                   // locks and messages; empty: the lock and runtime folders
    };

    explicit CKESULauncherApp(Options options);
    ~CKESULauncherApp();
    CKESULauncherApp(const CKESULauncherApp&) = delete;
    CKESULauncherApp& operator=(const CKESULauncherApp&) = delete;

    // Language records of "Info/Langinfo.inf" and the text table of the record with the engine's
    // language id (else the first record).
    void LoadLanguageText();

    // The start of the window: instance tests, then (only when both passed) the clean-up, then the
    // Start button. False: this bootstrapper must close.
    bool InitDialog(IBootstrapWindow* window);

    // True: this bootstrapper must close (a launcher runs and was asked to show itself, or another
    // bootstrapper runs and the AlreadyRun box was shown). Otherwise both locks are held.
    bool CheckSingleInstance();
    // Old files, RemoveFiles.inf, logs and dumps older than 7 days, the work folder "Output".
    void CleanUp();

    // The Start button: reads the registry, starts the update worker unless one runs.
    void OnBnClickedStart();
    // Handles a message posted by a worker or a box. True: the window must close.
    bool HandleMessage(BootstrapMessage message);
    // Starts KeLauncher with "KESU_Starter" and our arguments except "KESU_Restart".
    void StartMainLauncher();
    // The restart box, then the registered program with all our arguments; posts AppExit.
    void PromptRestart();

    // The arguments KeLauncher is started with.
    std::vector<std::string> MainLauncherArguments() const;

    bool IsBusy() const { return busy_.load(); }
    // True when no worker runs and the last one has posted everything it will post.
    bool WorkerFinished() const { return workerFinished_.load(); }
    // Ends the worker: aborts its requests and waits for it.
    void Shutdown();
    // A quit request (SIGTERM, SIGINT; any thread): aborts the worker's requests, so it ends on its
    // own within seconds; from now on no program is started and every message closes the window.
    void RequestQuit();

    cPatchManager& Engine() { return engine_; }

private:
    void StartWorker(bool recovery);
    void PatchThread();
    void RecoveryThread();
    void ReleaseLocks();

    Options options_;
    cPatchManager engine_;
    IBootstrapWindow* window_ = nullptr;
    std::unique_ptr<platform::InstanceLock> launcherLock_;
    std::unique_ptr<platform::InstanceLock> ownLock_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> workerFinished_{true};
    std::atomic<bool> quitRequested_{false};
    std::thread worker_;
};
