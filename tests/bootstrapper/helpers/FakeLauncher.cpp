// Test program that stands in for KeLauncher (and for the restart program). Started normally it
// appends a record to the file named by KESU_FAKE_RECORD:
//   "exe=<own file name>", "cwd=<current folder>", "lock=<1 when it took the launcher lock>",
//   "arg=<each argument>", "end".
// With KESU_FAKE_STAY set it instead writes its pid to the file named there and waits (at most
// 60 s) without taking the lock: a stale launcher.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/LauncherConst.h"
#include "platform/InstanceLock.h"

int main(int argc, char** argv)
{
    if (const char* stay = std::getenv("KESU_FAKE_STAY")) {
        {
            std::ofstream(std::string(stay) + ".tmp") << ::getpid() << "\n";
        }
        std::filesystem::rename(std::string(stay) + ".tmp", stay);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    platform::InstanceLock lock{std::string(LauncherConst::InstanceMutexName)};
    const bool locked = lock.TryAcquire();
    const char* record = std::getenv("KESU_FAKE_RECORD");
    if (!record)
        return 1;
    std::string text = "exe=" + std::filesystem::read_symlink("/proc/self/exe").filename().string() + "\n";
    text += "cwd=" + std::filesystem::current_path().string() + "\n";
    text += std::string("lock=") + (locked ? "1" : "0") + "\n";
    for (int i = 1; i < argc; ++i)
        text += std::string("arg=") + argv[i] + "\n";
    text += "end\n";
    std::ofstream(record, std::ios::app) << text;
    return 0;
}
