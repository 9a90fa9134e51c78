#pragma once
// The launcher's text log: a background logger thread writes queued entries into
// "log/<program> YMMDDhhmmss.log" beside the program (year counted from 2000, no leading zero;
// local time at start-up). Each line is "DDhhmmss " (the time the batch is written) + location +
// " " + message + "\n", where the location is the call site: "path(line) : Class::Function".
// Messages are kept whole (no length cut). Never pass a secret (password, hash, token, one-time
// password, webhook key or an address that carries it) to the log.
//
// Thread contract: KLOG / LogWriteAt may be called from any thread, also before StartDiagnostics
// (entries wait in the queue, at most kEarlyLogEntries of them); after StopDiagnostics entries
// are dropped. StartDiagnostics / StopDiagnostics are called by the program's main thread.
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Thread.h"

// Local broken-down time; the logger's clock (replaceable in tests).
using LogClock = std::function<std::tm()>;
std::tm LocalTimeNow();

// One log file and its writer thread. Entries are queued by any thread and written in batches by
// the worker (core::sync::thread: Run every 10 ms), which opens the file once per batch.
class logger : public core::sync::thread {
public:
    // Log file: folder / (programName + " " + start time as "%d%02d%02d%02d%02d%02d" + ".log"),
    // the start time taken from `clock` now. The folder is made when missing.
    logger(std::filesystem::path folder, std::string programName, LogClock clock = LocalTimeNow);
    ~logger() override;

    const std::filesystem::path& Path() const { return path_; }

    // Any thread. Queues one entry; a later batch writes it.
    void LogWrite(std::string location, std::string message);

    // Owner thread. Starts the worker, which writes from `delay` after now on (entries queued
    // meanwhile wait).
    void StartWriting(std::chrono::milliseconds delay);

    // Owner thread. Stops the worker, writes what is still pending, then appends one empty line.
    // When the file cannot be opened it retries every 33 ms, at most `attempts` times, and gives
    // up (the entries are lost, the program can end). Returns false when it gave up.
    bool Close(int attempts = 30);

protected:
    // Worker thread: writes every pending entry (one batch, one time prefix) when the file opens;
    // otherwise waits 99 ms and leaves them queued.
    void Run() override;

private:
    struct Entry {
        std::string location;
        std::string message;
    };

    bool WriteBatch();

    std::filesystem::path path_;
    LogClock clock_;
    std::chrono::steady_clock::time_point writeFrom_{};
    std::mutex mutex_;
    std::vector<Entry> pending_;
};

// At most this many entries wait for StartDiagnostics; later ones are dropped until it runs.
inline constexpr std::size_t kEarlyLogEntries = 4096;

// Installs the crash handler, then starts the process log: "log" beside the program, named after
// the program file; writing starts about 333 ms later. Returns 0.
int StartDiagnostics();
// Stops the logger, writes what is pending and an empty line. Returns 0.
int StopDiagnostics();

// The logger half of StartDiagnostics with the folder, name, clock and start delay given (tests).
// Entries queued before it are handed to the new log. Returns false when a log is already open.
bool StartLogging(const std::filesystem::path& folder, const std::string& programName, LogClock clock,
                  std::chrono::milliseconds delay);

// Queues one entry. The location text is built from the call site: the file path, the line in
// parentheses, " : " and the qualified function name taken from `prettyFunction`.
void LogWriteAt(const char* file, int line, const char* prettyFunction, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// "ns::Class::Method" out of a compiler's function signature ("void ns::Class::Method(int) const").
std::string QualifiedFunctionName(std::string_view prettyFunction);

// Logs with the call site: KLOG("Download failed: %s", error.c_str());
#define KLOG(...) ::LogWriteAt(__FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
