#include "core/Logger.h"

// Placeholder until the logger thread lands: entries are dropped.
int StartDiagnostics() { return 0; }
int StopDiagnostics() { return 0; }
void LogWriteAt(const char*, int, const char*, const char*, ...) {}
