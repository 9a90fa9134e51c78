#pragma once
// Starting programs and finding running ones.
//
// StartProcess stands in for a shell "open"/"runas" start: the program gets exactly the given
// argv (no shell ever parses it), leads a session and process group of its own, runs detached
// (double fork: the caller never waits and no zombie is left), with default signal handling, an
// empty signal mask and every inherited descriptor above stderr closed on exec. "runas" is a plain start: installs are
// per user, nothing asks for elevation.
//
// Thread contract: all functions may be called from any thread.
#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

struct ProcessStart {
    std::string verb = "open";            // "open", "runas" or "" (= "open")
    std::filesystem::path program;        // a path, or a bare name looked up in $PATH
    std::vector<std::string> arguments;   // argv[1..], passed unchanged
    std::filesystem::path workingFolder;  // empty: the caller's current folder
};

// Result is ok once the program was executed; the error names the program and the reason
// ("No such file or directory", ...). A relative `program` path is taken from the caller's current
// folder. Addresses and documents are not programs: open them with OpenUrl / OpenFolder.
Result StartProcess(const ProcessStart& start);
// StartProcess for a program the caller follows to its end: `group` := the program's process id,
// which is also the id of its process group (it leads the group for life; what it starts joins the
// group unless it makes a session of its own). 0 when the start failed.
Result StartFollowedProcess(const ProcessStart& start, pid_t& group);
// Waits until no process of our uid is left in process group `group`: the program
// StartFollowedProcess started and whatever it left behind there, such as a copy of itself it
// handed over to before it exited. A zombie counts as gone. Looks every `poll`. True when the
// group is empty, or when the process list cannot be read (nothing left to follow); false once
// `stop` is set (seen within one `poll`). Blocks the calling thread: run it on a worker.
bool WaitForProcessGroup(pid_t group, const std::atomic<bool>& stop,
                         std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// Opens an address or a folder with the desktop's handler (xdg-open, started with an argv). Text
// starting with "-" is refused (it would be an option); a relative folder is made absolute.
Result OpenUrl(const std::string& url);
Result OpenFolder(const std::filesystem::path& folder);
// True for "http://..." and "https://..." (scheme in any case) with a host and no control
// characters or blanks: the only addresses callers hand to OpenUrl.
bool IsWebUrl(std::string_view url);

// Whether a process with exactly this executable file name runs (case-sensitive; the name of
// /proc/<pid>/exe, or of argv[0] for processes whose exe link we may not read). nullopt when the
// process list cannot be read.
std::optional<bool> IsProcessNameRunning(std::string_view fileName);

// Processes of our uid whose executable is `executable` (compared after resolving links).
std::vector<pid_t> FindProcessesByPath(const std::filesystem::path& executable);
// Sends `signal` to each of FindProcessesByPath; returns how many were signalled.
int KillProcessesByPath(const std::filesystem::path& executable, int signal = 9);

}  // namespace platform
