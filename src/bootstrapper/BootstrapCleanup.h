#pragma once
// What the bootstrapper clears at start, before it updates: files set aside by earlier updates,
// the entries of RemoveFiles.inf, logs and crash dumps older than a cut-off, the work folder.
// Nothing here follows a symbolic link, and nothing removes the program folder itself or anything
// outside it. Failures (files in use, missing folders) are ignored.
//
// Thread contract: the UI thread at start-up, before any worker; no state.
#include <ctime>
#include <filesystem>
#include <string>

// Every file in `folder` and its sub-folders whose name sorts byte-wise below `bound` is deleted;
// a folder left empty is removed (`folder` included). Links are judged by their own name and
// removed, never entered.
void DeleteFilesOlderThan(const std::filesystem::path& folder, const std::string& bound);

// Deletes the "*.old" files at the top of `folder`; a "*.old" folder is cleared the same way.
void DeleteOldFiles(const std::filesystem::path& folder);

// Applies and deletes "RemoveFiles.inf" of the program folder: "[folders]" entries are removed
// with everything in them, "[files]" entries as files. Headers and entries are matched without
// regard to letter case. The list is applied only when every entry is a safe relative path that
// stays in the program folder and is not the folder itself; otherwise nothing is removed.
// Returns false when the list was refused.
bool ApplyRemoveList(const std::filesystem::path& programDir);

// The update stages each file as ".<name>.tmp-XXXXXX" (XXXXXX: six letters or digits) beside its
// target before the rename; an update killed meanwhile leaves it behind. Deletes the regular files
// so named in `programDir` and every sub-folder below it, except the top "Output" folder (the
// launcher's own work folder, cleared on its own). Links are neither entered nor removed, and any
// other name, or a folder so named, is kept.
void DeleteStagedFiles(const std::filesystem::path& programDir);

// Log files "KeLauncher YYMMDDhhmmss.log" in "log/" and dumps "KeLauncher YYYYMMDDhhmmss.dmp" in
// "dmp/" older than `now` + `days` days (local time) are deleted; then "Output/Launcher/".
void CleanLogsAndDumps(const std::filesystem::path& programDir, int days, std::time_t now = std::time(nullptr));
