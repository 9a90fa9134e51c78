/*
 * Formats log messages, queues them in memory and appends them in batches to one file per logger.
 * LogWriteAt hands each finished entry to the process logger, or holds it in a bounded early list
 * until StartLogging replays that list. Writing happens in Run, apart from the callers, so logging
 * does not wait for the disk. StopDiagnostics detaches the logger under the process lock and then
 * lets Close write what is left. The process mutex is taken before the logger's own mutex_.
 */
#include "core/Logger.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

#include "core/CrashHandler.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"

namespace {

// The log file for appending; never through a link planted at its name.
std::FILE* OpenLogFile(const std::filesystem::path& path)
{
    const int fd = platform::OpenAppendOnlyFile(path);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "a");
    // A failed fdopen leaves the descriptor with the caller; after success fclose releases it.
    if (!f)
        ::close(fd);
    return f;
}

// The format must match the flag: six integers with the date, four without. Years count from 2000,
// so tm_year 125 prints as 25.
std::string FormatTime(const char* format, const std::tm& t, bool withDate)
{
    char text[64];
    if (withDate)
        std::snprintf(text, sizeof text, format, t.tm_year - 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                      t.tm_sec);
    else
        std::snprintf(text, sizeof text, format, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The process log and the entries that wait for it.
struct ProcessLog {
    // Guards the three fields below.
    std::mutex mutex;
    std::unique_ptr<logger> log;
    std::vector<std::pair<std::string, std::string>> early;
    bool closed = false;
};

ProcessLog& Process()
{
    static ProcessLog* p = new ProcessLog;  // never destroyed: threads may log during exit
    return *p;
}

// The line goes through "%s" so that a percent sign in it is not read as a format.
void LogFileRefusal(const std::string& line) { KLOG("%s", line.c_str()); }

// Files of ours that a reader refuses (a FIFO at a settings path, a folder where a list belongs)
// are logged from the first read on, also before the log is open (the entries wait for it).
[[maybe_unused]] const bool g_fileRefusalsLogged = (platform::SetFileRefusalSink(LogFileRefusal), true);

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::tm LocalTimeNow()
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

logger::logger(std::filesystem::path folder, std::string programName, LogClock clock) : clock_(std::move(clock))
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The name is fixed here for the logger's whole life; 5 March 2025, 14:07:09 gives
    // "250305140709" after the program name.
    path_ = folder / (programName + " " + FormatTime("%d%02d%02d%02d%02d%02d", clock_(), true) + ".log");
}

logger::~logger() { Stop(); }

void logger::LogWrite(std::string location, std::string message)
{
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(location), std::move(message)});
}

void logger::StartWriting(std::chrono::milliseconds delay)
{
    // Set before Start, because Run reads it without a lock.
    writeFrom_ = std::chrono::steady_clock::now() + delay;
    Start(1);
}

void logger::Run()
{
    if (std::chrono::steady_clock::now() < writeFrom_)
        return;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return;
    }
    // A failed open leaves the entries queued, so a later pass tries again after a longer pause.
    if (!WriteBatch()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(99));
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(9));
}

bool logger::WriteBatch()
{
    // Opened before the queue is emptied: if this fails, no entry has been taken out.
    std::FILE* f = OpenLogFile(path_);
    if (!f)
        return false;
    // One prefix serves the whole batch and tells when it was written, not when LogWrite was
    // called.
    const std::string prefix = FormatTime("%02d%02d%02d%02d ", clock_(), false);
    std::vector<Entry> batch;
    {
        std::lock_guard lock(mutex_);
        // The swap keeps the lock short; callers can queue new entries during the file writes.
        batch.swap(pending_);
    }
    for (const auto& e : batch) {
        std::fwrite(prefix.data(), 1, prefix.size(), f);
        std::fwrite(e.location.data(), 1, e.location.size(), f);
        std::fputc(' ', f);
        std::fwrite(e.message.data(), 1, e.message.size(), f);
        std::fputc('\n', f);
    }
    std::fclose(f);
    return true;
}

bool logger::Close(int attempts)
{
    // Stopping comes first, so the remaining entries are written from here. Each failed open uses
    // up one attempt, and an empty line marks a completed close.
    Stop();
    for (int i = 0; i < attempts; ++i) {
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        if (!WriteBatch())
            continue;
        if (std::FILE* f = OpenLogFile(path_)) {
            std::fputc('\n', f);
            std::fclose(f);
            return true;
        }
    }
    return false;
}

// Reduces a compiler signature to its qualified name: "bool logger::Close(int)" becomes
// "logger::Close", and "void Foo::Bar(int)::<lambda(int)>" becomes "Foo::Bar::<lambda>".
std::string QualifiedFunctionName(std::string_view s)
{
    // GCC names template arguments after the signature.
    if (auto p = s.find(" [with "); p != std::string_view::npos)
        s = s.substr(0, p);
    // GCC names a lambda after its enclosing function: "void Foo::Bar()::<lambda(int)>".
    std::string suffix;
    if (auto p = s.find("::<lambda"); p != std::string_view::npos) {
        suffix = "::<lambda>";
        s = s.substr(0, p);
    }
    // The parameter list is the last parenthesised group.
    auto close = s.rfind(')');
    if (close == std::string_view::npos)
        return std::string(s) + suffix;
    int depth = 0;
    // One past close means that no matching parenthesis was found. Counting depth backwards skips
    // inner groups, as in "void f(void (*)(int))".
    std::size_t open = close + 1;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (s[i] == ')')
            ++depth;
        else if (s[i] == '(' && --depth == 0) {
            open = i;
            break;
        }
    }
    if (open > close)
        return std::string(s) + suffix;
    std::string_view head = s.substr(0, open);
    // Operator names hold symbols and blanks ("operator<", "operator bool"): scan from "operator".
    std::size_t end = head.size();
    if (auto op = head.rfind("operator"); op != std::string_view::npos && (op == 0 || !IsNameChar(head[op - 1])) &&
                                          (op + 8 == head.size() || !IsNameChar(head[op + 8])))
        end = op;
    depth = 0;
    std::size_t start = 0;
    // Walks back to the blank, * or & that ends the return type. Depth hides blanks inside
    // brackets, so "void Foo<int, char>::Bar" yields "Foo<int, char>::Bar". A constructor has no
    // return type and keeps start at 0.
    for (std::size_t i = end; i-- > 0;) {
        const char c = head[i];
        if (c == '>' || c == ')')
            ++depth;
        else if ((c == '<' || c == '(') && depth > 0)
            --depth;
        else if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
            start = i + 1;
            break;
        }
    }
    return std::string(head.substr(start)) + suffix;
}

bool StartLogging(const std::filesystem::path& folder, const std::string& programName, LogClock clock,
                  std::chrono::milliseconds delay)
{
    auto& p = Process();
    std::lock_guard lock(p.mutex);
    if (p.log)
        return false;
    p.log = std::make_unique<logger>(folder, programName, std::move(clock));
    // The process lock is still held, so early entries precede those of other threads.
    for (auto& [location, message] : p.early)
        p.log->LogWrite(std::move(location), std::move(message));
    p.early.clear();
    p.early.shrink_to_fit();
    p.closed = false;
    p.log->StartWriting(delay);
    return true;
}

int StartDiagnostics()
{
    // The program folder is the current directory for the whole run; named explicitly so the
    // order of start-up steps does not matter.
    InstallCrashHandler(platform::ProgramDir() / "dmp");
    const auto program = platform::ProgramPath();
    StartLogging(platform::ProgramDir() / "log", program.stem().string(), LocalTimeNow, std::chrono::milliseconds(333));
    return 0;
}

int StopDiagnostics()
{
    auto& p = Process();
    std::unique_ptr<logger> log;
    {
        std::lock_guard lock(p.mutex);
        // Close runs after the lock is released, so its retries do not hold up threads that log.
        // With closed set, their entries are dropped rather than collected.
        log = std::move(p.log);
        p.closed = true;
        p.early.clear();
    }
    if (log)
        log->Close();
    return 0;
}

void LogWriteAt(const char* file, int line, const char* prettyFunction, const char* format, ...)
{
    std::string message;
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring the length consumes a va_list, so the first pass works on a copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        // The extra byte holds vsnprintf's terminator and is cut off again: "abc" needs 4 bytes,
        // then shrinks to 3.
        message.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    std::string location =
        std::string(file) + "(" + std::to_string(line) + ") : " + QualifiedFunctionName(prettyFunction);

    auto& p = Process();
    std::lock_guard lock(p.mutex);
    if (p.log)
        p.log->LogWrite(std::move(location), std::move(message));
    else if (!p.closed && p.early.size() < kEarlyLogEntries)
        p.early.emplace_back(std::move(location), std::move(message));
}
