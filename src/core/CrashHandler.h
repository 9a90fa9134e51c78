#pragma once
// Crash records. A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT - the last one also
// covers std::terminate and pure virtual calls) is caught on an alternate signal stack; while
// crashReportArmed is set, the handler writes a crash record
// "<dump folder>/KeLauncher YYYYMMDDhhmmss.dmp" (local time) and the process then dies of the same
// signal with its default action. The record holds the signal number and name, the fault address,
// the instruction pointer, a symbolised backtrace, the program file's path and MD5 digest - no
// process memory, so it can be sent without leaking secrets. Sending happens outside the crashing
// context: on the next start or from a helper process, through the reader below.
//
// Record format (text lines):
//   KESU crash record
//   signal: 11 SIGSEGV
//   address: 0x0000000000000010
//   instruction: 0x000055d0c0ffee00
//   digest: <32 lower-case hex digits, or empty when the program file was unreadable or its
//            hashing (a thread of its own, started by the installation) was not done within 2 s
//            of the crash>
//   program: <path of the program file>
//   backtrace:
//   <one frame per line>
//
// Thread contract: InstallCrashHandler is called once by the main thread at start-up (later calls
// do nothing). The alternate stack serves the installing thread (a stack overflow of another
// thread ends the process without a record). crashReportArmed is set and cleared from any thread.
// The reader functions may run on any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Set while a crash shall leave a record (from the browser's creation until shutdown starts).
extern std::atomic<bool> crashReportArmed;

// True when a tracer (debugger) is attached to this process (TracerPid in /proc/self/status).
bool DebuggerAttached();

// Installs the handlers. Records go to `dumpFolder` (resolved against the current directory now,
// made at crash time when missing). Nothing is installed when a debugger is attached; returns
// false then, or when the folder path is too long or a handler could not be set.
bool InstallCrashHandler(const std::filesystem::path& dumpFolder = "dmp");

struct CrashRecord {
    std::filesystem::path file;  // the record itself (its name is the dump name of the report)
    int signal = 0;
    std::string signalName;     // "SIGSEGV", ...
    std::uint64_t address = 0;  // fault address; 0 for a signal sent by a process (abort)
    std::uint64_t instructionPointer = 0;
    std::string digest;   // MD5 of the program file
    std::string program;  // path of the program file
    std::vector<std::string> backtrace;
};

// Crash records ("*.dmp") waiting in `dumpFolder`, oldest name first.
std::vector<std::filesystem::path> PendingCrashRecords(const std::filesystem::path& dumpFolder = "dmp");

// Reads one record; false with `error` ("Couldn't read '<path>': <reason>") when it is unreadable
// or not a crash record.
bool ReadCrashRecord(const std::filesystem::path& file, CrashRecord& record, std::string* error = nullptr);

// Marks a record as sent (or given up) by deleting it with its count of tries. False with `error`
// when it could not be deleted.
bool MarkCrashRecordSent(const std::filesystem::path& file, std::string* error = nullptr);

// Counts one more failed try to report `file` ("<file>.tries" beside it) and returns the tries so far.
int CountCrashReportTry(const std::filesystem::path& file);

// Deletes the counts of tries in `dumpFolder` whose record is gone.
void RemoveOrphanCrashReportTries(const std::filesystem::path& dumpFolder = "dmp");
