/*
 * Catches fatal signals, writes a short text record of the crash and lets the process die of the
 * same signal; the reader half lists, parses and deletes those records. InstallCrashHandler fills
 * the g_ buffers first and registers the handlers last, so a signal finds folder, program path and
 * UTC offset ready; only the digest arrives later, from a detached thread. OnFatalSignal passes
 * crashReportArmed and g_handling before it calls WriteRecord, whose text ReadCrashRecord parses,
 * so those two must change together. CountCrashReportTry keeps a counter file beside a record
 * until MarkCrashRecordSent deletes both.
 */
#include "core/CrashHandler.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/MD5.h"
#include "platform/AtomicFile.h"
#include "platform/CivilTime.h"
#include "platform/ProgramFolder.h"

// Starts false: an installed handler writes nothing until this is set, though the process still
// dies of the signal.
std::atomic<bool> crashReportArmed{false};

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char* kHeader = "KESU crash record";
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// Everything the handler needs is prepared at installation: it only formats into fixed buffers
// and calls async-signal-safe functions.
char g_folder[PATH_MAX];
char g_digest[33];
// Set once g_digest holds the program's digest; it is computed beside the start-up.
std::atomic<bool> g_digestReady{false};
// Allocated once by the installation and never freed, since the handler may need it until the
// process ends.
char* g_program = nullptr;
long g_utcOffset = 0;  // seconds east of UTC at installation
std::atomic<bool> g_installed{false};
// Never reset: the first thread to flip it writes the record, later ones skip the writing.
std::atomic<bool> g_handling{false};

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

// A bounded text builder over a caller's buffer (no allocation).
struct Out {
    // Next byte to write. It never passes end, so text that does not fit is cut off silently; no
    // terminating zero is added.
    char* p;
    char* end;
    void Put(const char* s)
    {
        while (*s && p < end)
            *p++ = *s++;
    }
    // Collects the digits lowest first in t and copies them out reversed. With width 2, the value
    // 7 is stored as '7', '0' and leaves as "07"; 0 still gives one digit. The largest 64-bit
    // value needs 20 of the 24 bytes, and width must not exceed 24.
    void Dec(std::uint64_t v, int width = 0)
    {
        char t[24];
        int n = 0;
        do {
            t[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n < width)
            t[n++] = '0';
        while (n && p < end)
            *p++ = t[--n];
    }
    // Prints all 16 digits, highest first, as long as the buffer has room: 16 becomes
    // 0x0000000000000010.
    void Hex(std::uint64_t v)
    {
        Put("0x");
        for (int shift = 60; shift >= 0 && p < end; shift -= 4)
            *p++ = "0123456789abcdef"[(v >> shift) & 15];
    }
};

// Takes the program counter from the registers saved at the signal; 0 stands for a null context or
// a processor without a branch here.
std::uint64_t InstructionPointer(void* context)
{
    auto* uc = static_cast<ucontext_t*>(context);
    if (!uc)
        return 0;
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    return 0;
#endif
}

// Runs inside the signal handler. The parts of bounded length are built in one stack buffer, while
// the program path and the frames go straight to the descriptor. The backtrace must stay last,
// because the reader takes every line after its heading as a frame.
void WriteRecord(int sig, siginfo_t* info, void* context)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Local calendar time: the installation's UTC offset added (no time zone database in the handler).
    const platform::CivilTime t = platform::CivilTimeOf(static_cast<std::int64_t>(now.tv_sec) + g_utcOffset);

    // The result is ignored: the folder usually exists already, and a real failure shows when open
    // fails.
    mkdir(g_folder, 0755);
    char path[PATH_MAX + 64];
    // One byte is held back for the terminating zero, which Out does not write.
    Out name{path, path + sizeof path - 1};
    name.Put(g_folder);
    name.Put("/KeLauncher ");
    // Fixed widths make name order equal time order, which PendingCrashRecords relies on: 5 March
    // 2024, 07:08:09 becomes 20240305070809.
    name.Dec(static_cast<std::uint64_t>(t.year), 4);
    for (int v : {t.month, t.day, t.hour, t.minute, t.second})
        name.Dec(static_cast<std::uint64_t>(v), 2);
    name.Put(".dmp");
    *name.p = '\0';
    // Never through a link planted at the name: the link is moved aside and a file of ours made.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path, flags, 0600);
    // With O_NOFOLLOW, open reports a link as ELOOP. Only that case gets a second attempt; any
    // other failure ends without a record.
    if (fd < 0 && errno == ELOOP && platform::MakeWayForOwnFileAt(path, now.tv_sec))
        fd = ::open(path, flags, 0600);
    if (fd < 0)
        return;

    // A signal sent by a process (abort, kill) carries no fault address.
    const std::uint64_t address = info && info->si_code > 0 ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    char text[1024];
    Out out{text, text + sizeof text};
    out.Put(kHeader);
    out.Put("\nsignal: ");
    out.Dec(static_cast<std::uint64_t>(sig));
    out.Put(" ");
    out.Put(SignalName(sig));
    out.Put("\naddress: ");
    out.Hex(address);
    out.Put("\ninstruction: ");
    out.Hex(InstructionPointer(context));
    out.Put("\ndigest: ");
    // A crash early in the start-up waits for the digest, at most 2 s (the hashing thread itself
    // may be the one that crashed).
    for (int i = 0; i < 200 && !g_digestReady.load(std::memory_order_acquire); ++i) {
        // Ten milliseconds; 200 rounds make up the 2 s.
        timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);
    }
    // The acquire load pairs with the hashing thread's release store, so g_digest is complete when
    // it is read here; otherwise the field stays empty.
    if (g_digestReady.load(std::memory_order_acquire))
        out.Put(g_digest);
    out.Put("\nprogram: ");
    platform::WriteAllToFd(fd, text, static_cast<std::size_t>(out.p - text));
    if (g_program)
        platform::WriteAllToFd(fd, g_program, std::strlen(g_program));
    platform::WriteAllToFd(fd, "\nbacktrace:\n", 12);
    void* frames[64];
    const int n = backtrace(frames, 64);
    // Writes straight to the descriptor without malloc, unlike backtrace_symbols, so a crash
    // inside the allocator can still be recorded.
    backtrace_symbols_fd(frames, n, fd);
    ::close(fd);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context)
{
    // SA_RESETHAND has restored the default action; only the first crashing thread writes.
    const int savedErrno = errno;
    // The armed flag is tested first, so a crash while disarmed does not use up g_handling.
    if (crashReportArmed.load() && !g_handling.exchange(true))
        WriteRecord(sig, info, context);
    errno = savedErrno;
    // Dies of the same signal: a fault re-occurs on return, a sent signal is raised again (it is
    // blocked until the handler returns).
    if (!info || info->si_code <= 0)
        raise(sig);
}

}  // namespace

bool DebuggerAttached()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            // 10 is the length of "TracerPid:". A value of 0 means no tracer, so "TracerPid:\t0"
            // gives false and "TracerPid:\t4242" true.
            const auto v = line.find_first_not_of(" \t", 10);
            return v != std::string::npos && line.compare(v, std::string::npos, "0") != 0;
        }
    }
    // Also reached when the status file cannot be opened: no debugger is assumed then.
    return false;
}

bool InstallCrashHandler(const std::filesystem::path& dumpFolder)
{
    if (g_installed.load())
        return true;
    if (DebuggerAttached())
        return false;
    std::error_code ec;
    // Made absolute now, because a relative path would follow any later change of the working
    // directory.
    const std::string folder = std::filesystem::absolute(dumpFolder, ec).lexically_normal().string();
    // A length equal to the buffer size is refused too, as the terminating zero needs a byte.
    if (ec || folder.size() >= sizeof g_folder)
        return false;
    std::memcpy(g_folder, folder.c_str(), folder.size() + 1);

    const auto program = platform::ProgramPath();
    // Hashing the program file takes a good part of the start-up: it runs on a thread of its own.
    std::thread([program] {
        const std::string digest = Md5HexOfFile(program);
        // A digest of 32 digits copies 33 bytes with its terminating zero; an empty one copies the
        // zero alone.
        std::memcpy(g_digest, digest.c_str(), std::min<std::size_t>(digest.size(), 32) + 1);
        g_digestReady.store(true, std::memory_order_release);
    }).detach();
    const std::string programText = program.string();
    g_program = new char[programText.size() + 1];
    std::memcpy(g_program, programText.c_str(), programText.size() + 1);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_utcOffset = local.tm_gmtoff;

    // The first backtrace loads the unwinder; in the handler it must not allocate.
    void* frames[4];
    backtrace(frames, 4);

    const std::size_t stackSize = 256 * 1024;
    stack_t stack{};
    // Must stay allocated, since the kernel switches to it whenever a signal arrives. It is what
    // lets a stack overflow be recorded, when the normal stack has no room for a handler frame.
    stack.ss_sp = new char[stackSize];
    stack.ss_size = stackSize;
    if (sigaltstack(&stack, nullptr) != 0)
        return false;

    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    // SA_SIGINFO delivers the fault address and registers, SA_ONSTACK selects the alternate stack,
    // and SA_RESETHAND makes the repeated signal fatal instead of entering the handler again.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        if (sigaction(sig, &sa, nullptr) != 0)
            return false;
    g_installed = true;
    return true;
}

std::vector<std::filesystem::path> PendingCrashRecords(const std::filesystem::path& dumpFolder)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dumpFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // Counter files end in ".dmp.tries", so their extension is ".tries" and they are not
        // listed.
        if (it->is_regular_file(ec) && it->path().extension() == ".dmp")
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Fills a local record and moves it out only on success, so the caller's record is untouched on
// failure. Unknown lines are skipped, and the signal number is the only field required after the
// header.
bool ReadCrashRecord(const std::filesystem::path& file, CrashRecord& record, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "Couldn't read '" + file.string() + "': " + why;
        return false;
    };
    // Written without following a link (O_NOFOLLOW), so read the same way.
    const auto head = platform::ReadFileHead(file, kMaxRecordBytes, platform::FileLinks::Refuse);
    if (!head)
        return fail(std::strerror(errno));
    const std::string& text = *head;

    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader)
        return fail("not a crash record");
    CrashRecord r;
    r.file = file;
    bool haveSignal = false;
    // Gives the text after the key, or null when the line starts differently. The pointer leads
    // into line and is valid only until the next getline.
    auto value = [&](std::string_view key) -> const char* {
        return line.rfind(key, 0) == 0 ? line.c_str() + key.size() : nullptr;
    };
    while (std::getline(lines, line)) {
        if (const char* v = value("signal: ")) {
            char* end = nullptr;
            // For "11 SIGSEGV" strtol stops at the space: the signal is 11 and the name starts one
            // character later. Without digits end equals v, and the record is refused below.
            r.signal = static_cast<int>(std::strtol(v, &end, 10));
            haveSignal = end != v;
            r.signalName = *end == ' ' ? end + 1 : "";
        } else if (const char* v = value("address: ")) {
            r.address = std::strtoull(v, nullptr, 16);
        } else if (const char* v = value("instruction: ")) {
            r.instructionPointer = std::strtoull(v, nullptr, 16);
        } else if (const char* v = value("digest: ")) {
            r.digest = v;
        } else if (const char* v = value("program: ")) {
            r.program = v;
        } else if (line == "backtrace:") {
            while (std::getline(lines, line))
                if (!line.empty())
                    r.backtrace.push_back(line);
        }
    }
    if (!haveSignal)
        return fail("not a crash record");
    record = std::move(r);
    return true;
}

namespace {

std::filesystem::path TriesFile(const std::filesystem::path& record) { return record.string() + ".tries"; }

}  // namespace

bool MarkCrashRecordSent(const std::filesystem::path& file, std::string* error)
{
    std::error_code ec;
    // Failure is ignored here: a counter left without its record is what
    // RemoveOrphanCrashReportTries deletes.
    std::filesystem::remove(TriesFile(file), ec);
    // remove also returns false, with ec clear, when the file did not exist; hence the two reasons
    // below.
    if (std::filesystem::remove(file, ec))
        return true;
    if (error)
        *error = "Couldn't delete '" + file.string() + "': " + (ec ? ec.message() : "no such file");
    return false;
}

// A counter that cannot be read counts as 0, as do negative or non-numeric contents, so the first
// call returns 1. The write's result is ignored: if it fails, this call's number still stands but
// the next call starts from the old one.
int CountCrashReportTry(const std::filesystem::path& file)
{
    int tries = 0;
    if (const auto text = platform::ReadWholeFile(TriesFile(file), 64, platform::FileLinks::Refuse))
        tries = std::max(0, std::atoi(text->c_str()));
    ++tries;
    platform::WriteFileAtomically(TriesFile(file), std::to_string(tries) + "\n", 0600, platform::FileLinks::Refuse);
    return tries;
}

void RemoveOrphanCrashReportTries(const std::filesystem::path& dumpFolder)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dumpFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        std::error_code ignored;
        // stem() drops only the last extension, so "x.dmp.tries" leads back to the record "x.dmp".
        if (path.extension() == ".tries" && !std::filesystem::exists(path.parent_path() / path.stem(), ignored))
            std::filesystem::remove(path, ignored);
    }
}
