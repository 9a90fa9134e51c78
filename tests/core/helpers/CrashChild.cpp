// Test program: installs the crash handler, optionally arms it, holds a secret in its memory and
// crashes. Usage: crash_child DUMP_FOLDER armed|unarmed segv|abort SECRET
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>

#include "core/CrashHandler.h"

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the default action would otherwise leave a core file
    if (!InstallCrashHandler(argv[1]))
        return 3;
    crashReportArmed = std::strcmp(argv[2], "armed") == 0;

    // The secret lives on the heap and on the stack when the crash comes.
    volatile char onStack[64] = {};
    std::strncpy(const_cast<char*>(onStack), argv[4], sizeof onStack - 1);
    auto* onHeap = new std::string(argv[4]);
    volatile const char* keep = onHeap->c_str();
    (void)keep;

    if (std::strcmp(argv[3], "abort") == 0)
        std::abort();
    volatile std::uintptr_t where = 16;
    *reinterpret_cast<volatile int*>(where) = 1;
    return 0;
}
