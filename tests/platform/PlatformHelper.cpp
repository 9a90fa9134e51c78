// Helper program for the platform tests: each subcommand plays the other process of a test.
//   argv <outfile> [args...]          writes its arguments (after <outfile>), NUL-terminated each
//   sleep <ms>                        sleeps, then exits
//   lock <folder> <name> <readyfile>  takes the instance lock, writes "1" (or "0") and sleeps
//   folderlock <folder> <readyfile>   takes the folder's lock, writes "1" (or "0") and sleeps
//   listen <folder> <name> <outfile>  listens for the message, writes "<folder>/ready", then the
//                                     first wParam it receives into <outfile>, and exits
//   regwrite <folder> <prefix> <n>    writes dwords <prefix>0..<prefix>n-1 = index into HKCU "Test"
// Started under the name "xdg-open" it writes its arguments like "argv" into $KE_HELPER_OUT.
//   regloop <folder>                  rewrites the string "pad" of HKCU "Test" with
//                                     helper::SelfCheckingText(1, 2, ...), forever
//   atomichold <target> <readyfile>   opens an AtomicFile for <target>, writes into it, writes
//                                     <readyfile> and sleeps without committing
#include "SelfCheckingText.h"
#include "platform/AtomicFile.h"
#include "platform/FolderLock.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBus.h"
#include "platform/RegistryStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: ke_platform_helper argv|sleep|lock|listen|regwrite|regloop|atomichold ...\n");
    return 2;
}

}  // namespace

// The arguments from `first` on, each NUL-terminated.
std::string JoinArgs(int argc, char** argv, int first)
{
    std::string out;
    for (int i = first; i < argc; ++i) {
        out += argv[i];
        out += '\0';
    }
    return out;
}

int main(int argc, char** argv)
{
    const std::string self = argv[0];
    if (self.size() >= 8 && self.compare(self.size() - 8, 8, "xdg-open") == 0) {
        const char* out = std::getenv("KE_HELPER_OUT");
        return out && platform::WriteFileAtomically(out, JoinArgs(argc, argv, 1)) ? 0 : 1;
    }
    if (argc < 2)
        return Usage();
    std::string cmd = argv[1];
    if (cmd == "argv" && argc >= 3)
        return platform::WriteFileAtomically(argv[2], JoinArgs(argc, argv, 3)) ? 0 : 1;
    if (cmd == "sleep" && argc == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (cmd == "lock" && argc == 5) {
        platform::InstanceLock lock(argv[3], argv[2]);
        bool held = lock.TryAcquire();
        platform::WriteFileAtomically(argv[4], held ? "1" : "0");
        for (;;)
            ::pause();
    }
    if (cmd == "folderlock" && argc == 4) {
        platform::FolderLock lock(argv[2]);
        bool held = lock.TryAcquire();
        platform::WriteFileAtomically(argv[3], held ? "1" : "0");
        for (;;)
            ::pause();
    }
    if (cmd == "listen" && argc == 5) {
        std::mutex m;
        std::condition_variable cv;
        bool got = false;
        std::uint64_t value = 0;
        platform::MessageListener listener(
            argv[3],
            [&](std::uint64_t w) {
                std::lock_guard lock(m);
                value = w;
                got = true;
                cv.notify_all();
            },
            argv[2]);
        if (!listener.Start())
            return 1;
        platform::WriteFileAtomically(std::string(argv[2]) + "/ready", "1");
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return got; }))
            return 1;
        return platform::WriteFileAtomically(argv[4], std::to_string(value)) ? 0 : 1;
    }
    if (cmd == "regwrite" && argc == 5) {
        platform::RegistryStore store(argv[2]);
        if (!store.CreateKey(platform::RegistryRoot::HKCU, "Test"))
            return 1;
        int n = std::atoi(argv[4]);
        for (int i = 0; i < n; ++i)
            if (!store.WriteDword(platform::RegistryRoot::HKCU, "Test", argv[3] + std::to_string(i), i))
                return 1;
        return 0;
    }
    if (cmd == "regloop" && argc == 3) {
        platform::RegistryStore store(argv[2]);
        for (unsigned long i = 1;; ++i)
            if (!store.WriteString(platform::RegistryRoot::HKCU, "Test", "pad", helper::SelfCheckingText(i)))
                return 1;
    }
    if (cmd == "atomichold" && argc == 4) {
        platform::AtomicFile out;
        if (!out.Open(argv[2]) || !out.Write("unfinished", 10))
            return 1;
        platform::WriteFileAtomically(argv[3], "1");
        for (;;)
            ::pause();
    }
    return Usage();
}
