// Test program: installs the crash handler, optionally arms it, holds a secret in its memory and
// crashes. Usage: crash_child DUMP_FOLDER armed|unarmed segv|abort SECRET
//        crash_child DUMP_FOLDER traced: a traced process of its own tries to install the handler;
//        exit code 0 when it refused, 1 when it installed, 77 when tracing is not permitted here.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/CrashHandler.h"

// The grandchild asks to be traced by this process, as under a debugger.
int TracedInstall(const char* folder)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        _exit(!InstallCrashHandler(folder) && DebuggerAttached() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status);
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[2], "traced") == 0)
        return TracedInstall(argv[1]);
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
