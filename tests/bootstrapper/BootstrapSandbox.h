#pragma once
// A sandbox for whole runs of the bootstrapper: a program folder at launcher version 100, the
// CDN's launcher folder with versions 101 and 102 on the loopback service (which also plays the
// webhook and the IP-information host), a registry store (TempSandbox) and a lock folder of its own. The
// bootstrapper runs as a real process (the headless test build copied in as "KESULauncher"); the
// programs it starts are the fake launcher, which records its arguments.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "LoopbackService.h"
#include "bootstrapper/PatchLists.h"
#include "platform/RegistryStore.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

struct FileState {
    std::string bytes;
    unsigned mode = 0644;
    bool operator==(const FileState& o) const { return bytes == o.bytes && mode == o.mode; }
};
// Relative path -> content and permission bits.
using Snapshot = std::map<std::string, FileState>;

struct RunOutcome {
    bool exited = false;             // ended by itself within the time limit
    std::vector<std::string> boxes;  // "<title>|<message>|<answer>"
};

class BootstrapSandbox {
public:
    BootstrapSandbox();

    const std::filesystem::path& Program() const { return program_; }
    const std::filesystem::path& Root() const { return tmp_.path(); }
    const std::filesystem::path& Outside() const { return outside_; }
    const std::filesystem::path& RuntimeRoot() const { return run_; }  // $XDG_RUNTIME_DIR
    LoopbackService& Server() { return server_; }

    // The installed folder at version 100 and the folder after a complete update to 102.
    const Snapshot& V100() const { return v100_; }
    const Snapshot& V102() const { return v102_; }
    // Adds a file to a version's list (and to V102()); PublishCdn writes it out.
    void AddChange(int version, const std::string& path, const FileState& state);

    // Writes `snapshot` into the program folder (which is emptied first).
    void Install(const Snapshot& snapshot);
    // Writes the CDN folder from Changes(): lists, files, VersionInfo.txt (`serverVersion`), the
    // digest list of V102() (`hashes` replaces it when given) and the full list of V102().
    void PublishCdn(int serverVersion = 102, std::optional<std::vector<VersionHashEntry>> hashes = std::nullopt);
    // The digest entries of a snapshot, "\" between folders.
    static std::vector<VersionHashEntry> HashesOf(const Snapshot& snapshot);
    // Writes a CDN file below "patch/".
    void WriteCdn(const std::string& path, const std::string& bytes);

    // The program folder now, without the work folder "Output".
    Snapshot Read() const;
    // Registry VERSION (nullopt when missing).
    std::optional<std::uint32_t> Version() const;
    const platform::RegistryStore& Registry() const { return registry_; }

    // Runs the bootstrapper with `args` and waits for its end (bounded; then it is killed).
    RunOutcome Run(const std::vector<std::string>& args = {}, const std::string& boxAnswers = "");
    // Starts it and returns its pid (Wait reaps it).
    pid_t Start(const std::vector<std::string>& args = {}, const std::string& boxAnswers = "");
    RunOutcome Wait(pid_t pid);

    // The records of every program the fake launcher ran as, in order (see FakeLauncher.cpp),
    // once `count` have arrived (bounded wait).
    std::vector<std::map<std::string, std::vector<std::string>>> LauncherRecords(std::size_t count);
    std::size_t LauncherRecordCount() const;
    // Progress lines of the last run ("begin N", "pos N").
    std::vector<std::string> Progress() const;
    std::filesystem::path ProgressFile() const { return tmp_.path() / "progress.log"; }

    // Webhook report texts received so far.
    std::vector<std::string> Reports() const;

    static std::string Lines(const std::vector<std::string>& lines);

private:
    TempSandbox tmp_{TempSandbox::Cwd::Keep};  // XDG_CONFIG_HOME: config_
    std::filesystem::path program_, cdn_, config_, run_, outside_;
    LoopbackService server_;
    platform::RegistryStore registry_;
    std::string helper_, fake_, texts_;
    Snapshot v100_, v102_;
    std::map<int, std::map<std::string, FileState>> changes_;
};
