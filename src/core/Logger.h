#pragma once
// The launcher's text log: a background logger thread writes queued entries into
// "log/<program> YMMDDhhmmss.log" beside the program. Every entry carries its call site
// ("path(line) : function"). Never pass a secret (password, hash, token, one-time password,
// webhook key or an address that carries it) to the log.
//
// Thread contract: KLOG / LogWrite may be called from any thread, also before StartDiagnostics
// (entries wait in the queue) ; after StopDiagnostics entries are dropped.

// Installs the crash handler, then starts the logger. Returns 0.
int StartDiagnostics();
// Stops the logger, writes what is pending and an empty line. Returns 0.
int StopDiagnostics();

// Queues one entry. The location text is built from the call site: the file path, the line in
// parentheses, " : " and the qualified function name taken from `prettyFunction`.
void LogWriteAt(const char* file, int line, const char* prettyFunction, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Logs with the call site: KLOG("Download failed: %s", error.c_str());
#define KLOG(...) ::LogWriteAt(__FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
