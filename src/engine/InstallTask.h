#pragma once
// InstallTask: one game install in progress (from the player's folder choice until the install
// manager drops it); RunningInstaller: a game's installer process the install manager started.
// Both are plain values; GameInstaller keeps the lists and guards them.
#include <cstdint>
#include <string>

class cMgrDownloader;

struct InstallTask {
    std::int32_t gameIndex = 0;
    std::int64_t totalBytes = 0; // "TotalSize" of the manifest
    std::int64_t doneBytes = 0;  // 0 once the manifest has been read
    float totalKilobytes = 0.0F; // totalBytes / 1000 (integer division)
    std::string downloadFolder;  // "<current folder>/Output/Install/<service code>/": holds "file.json"
    std::string installFolder;   // the chosen folder + "/" + service code; the files go here
    std::string installerFile;   // the installer's name relative to installFolder; set by the manager
    // The manager serving the task; owned by GameInstaller (a copy of the task only points at it).
    cMgrDownloader *downloader = nullptr;
};

struct RunningInstaller {
    std::int32_t gameIndex = 0;
    std::string executableName; // the installer's path as it was started (or a bare file name)
};
