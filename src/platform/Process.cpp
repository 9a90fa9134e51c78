#include "platform/Process.h"

#include "platform/AsciiText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace platform {

namespace {

std::optional<std::filesystem::path> ResolveProgram(const std::filesystem::path& program)
{
    const std::string& s = program.native();
    if (s.empty())
        return std::nullopt;
    if (s.find('/') != std::string::npos)
        return std::filesystem::absolute(program);
    const char* pathEnv = std::getenv("PATH");
    std::string_view dirs = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::filesystem::path candidate = (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / s;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return std::filesystem::absolute(candidate);
        if (colon == std::string_view::npos)
            break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

void WriteErrno(int fd, int err)
{
    while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
}

// Runs in the grandchild between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(int errFd, const char* path, char* const* argv, const char* workFolder, int maxFd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
        // Descriptors that someone opened without close-on-exec must not leak into the program.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
        for (int fd = 3; fd < maxFd; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (workFolder && ::chdir(workFolder) != 0) {
        WriteErrno(errFd, errno);
        _exit(127);
    }
    ::execve(path, argv, environ);
    WriteErrno(errFd, errno);
    _exit(127);
}

Result Start(const ProcessStart& start, pid_t* started)
{
    if (!start.verb.empty() && start.verb != "open" && start.verb != "runas")
        return Result::Fail("Couldn't start '" + start.program.string() + "': unsupported verb '" + start.verb + "'");
    auto resolved = ResolveProgram(start.program);
    if (!resolved)
        return Result::Fail("Couldn't start '" + start.program.string() + "': " + std::strerror(ENOENT));
    // Everything the child needs is built before fork.
    std::string path = resolved->string();
    std::vector<std::string> args;
    args.push_back(start.program.string());
    args.insert(args.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string work = start.workingFolder.string();
    rlimit lim{};
    int maxFd = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                    ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536))
                    : 65536;

    // errPipe carries the errno of a failed exec; pidPipe the program's process id.
    int errPipe[2];
    int pidPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return Result::Fail(std::string("Couldn't start '" + path + "': ") + std::strerror(errno));
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        return Result::Fail(std::string("Couldn't start '" + path + "': ") + std::strerror(err));
    }
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        for (int fd : {errPipe[0], errPipe[1], pidPipe[0], pidPipe[1]})
            ::close(fd);
        return Result::Fail("Couldn't start '" + path + "': " + std::strerror(err));
    }
    if (child == 0) {
        ::close(errPipe[0]);
        ::close(pidPipe[0]);
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // The program leads a session and a process group of its own (whose id is its pid) for
            // its whole life, so the group can be followed after the program itself handed over.
            ::setsid();
            ExecChild(errPipe[1], path.c_str(), argv.data(), work.empty() ? nullptr : work.c_str(), maxFd);
        }
        if (grandchild < 0)
            WriteErrno(errPipe[1], errno);
        else
            while (::write(pidPipe[1], &grandchild, sizeof grandchild) < 0 && errno == EINTR) {
            }
        _exit(0);  // the grandchild is adopted by init: no zombie, nobody waits
    }
    ::close(errPipe[1]);
    ::close(pidPipe[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The intermediate child has ended: its one write is complete or never happened.
    pid_t program = 0;
    ssize_t pidBytes;
    while ((pidBytes = ::read(pidPipe[0], &program, sizeof program)) < 0 && errno == EINTR) {
    }
    ::close(pidPipe[0]);
    // EOF without data: the exec succeeded (the pipe closed on exec).
    int err = 0;
    size_t got = 0;
    while (got < sizeof err) {
        ssize_t n = ::read(errPipe[0], reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(errPipe[0]);
    if (got == sizeof err)
        return Result::Fail("Couldn't start '" + path + "': " + std::strerror(err));
    if (started)
        *started = pidBytes == static_cast<ssize_t>(sizeof program) ? program : 0;
    return Result::Ok();
}

}  // namespace

Result StartProcess(const ProcessStart& start) { return Start(start, nullptr); }

Result StartFollowedProcess(const ProcessStart& start, pid_t& group)
{
    group = 0;
    return Start(start, &group);
}

bool IsWebUrl(std::string_view url)
{
    size_t schemeEnd;
    if (EqualNoCaseAscii(url.substr(0, 7), "http://"))
        schemeEnd = 7;
    else if (EqualNoCaseAscii(url.substr(0, 8), "https://"))
        schemeEnd = 8;
    else
        return false;
    if (url.size() <= schemeEnd || url[schemeEnd] == '/' || url[schemeEnd] == '?' || url[schemeEnd] == '#')
        return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

Result OpenUrl(const std::string& url)
{
    // The opener takes options: an argument starting with "-" would be read as one.
    if (url.empty() || url[0] == '-')
        return Result::Fail("Couldn't open '" + url + "': not an address");
    return StartProcess({"open", "xdg-open", {url}, {}});
}

Result OpenFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);  // never starts with "-"
    if (ec || folder.empty())
        return Result::Fail("Couldn't open '" + folder.string() + "': not a folder path");
    return StartProcess({"open", "xdg-open", {absolute.string()}, {}});
}

namespace {

std::string ReadExeLink(const std::string& pidDir)
{
    std::error_code ec;
    auto target = std::filesystem::read_symlink(pidDir + "/exe", ec);
    if (ec)
        return {};
    std::string s = target.string();
    constexpr std::string_view deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

std::string Argv0Name(const std::string& pidDir)
{
    int fd = ::open((pidDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    std::string argv0(buf);
    size_t slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

// The fields of /proc/<pid>/stat that say whether a process still runs and in which group.
struct ProcessStat {
    char state = '?';  // 'Z' for a zombie, 'X' for a dead one
    pid_t group = 0;   // process group id
};

std::optional<ProcessStat> ReadProcessStat(const std::string& pidDir)
{
    int fd = ::open((pidDir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    buf[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses, so the fields
    // after it are found from its last ')'.
    const char* close = std::strrchr(buf, ')');
    ProcessStat ps;
    int parent = 0;
    int group = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %d %d", &ps.state, &parent, &group) != 3)
        return std::nullopt;
    ps.group = group;
    return ps;
}

template <typename Fn> bool ForEachPid(Fn fn)
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return false;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        fn(static_cast<pid_t>(pid), std::string("/proc/") + e->d_name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

std::optional<bool> IsProcessNameRunning(std::string_view fileName)
{
    bool found = false;
    bool listed = ForEachPid([&](pid_t, const std::string& dir) {
        if (found)
            return;
        std::string exe = ReadExeLink(dir);
        std::string name = exe.empty() ? Argv0Name(dir) : std::filesystem::path(exe).filename().string();
        if (!name.empty() && name == fileName)
            found = true;
    });
    if (!listed)
        return std::nullopt;
    return found;
}

std::vector<pid_t> FindProcessesByPath(const std::filesystem::path& executable)
{
    std::error_code ec;
    std::string wanted = std::filesystem::weakly_canonical(executable, ec).string();
    if (ec)
        wanted = executable.string();
    std::vector<pid_t> out;
    const uid_t uid = ::getuid();
    const pid_t self = ::getpid();
    ForEachPid([&](pid_t pid, const std::string& dir) {
        struct stat st {};
        if (pid == self || ::stat(dir.c_str(), &st) != 0 || st.st_uid != uid)
            return;
        if (ReadExeLink(dir) == wanted)
            out.push_back(pid);
    });
    return out;
}

bool WaitForProcessGroup(pid_t group, const std::atomic<bool>& stop, std::chrono::milliseconds poll)
{
    if (group <= 0)
        return true;
    const uid_t uid = ::getuid();
    // A scan lists /proc first and reads each process's state after: a process that hands over to a
    // child it starts after the listing and exits before its state is read leaves a scan that sees
    // nobody. So the group counts as empty only when no process of it exists at all, or when two
    // scans a poll apart both found no live one (a second such hand-over in the same instant of the
    // next scan is not a case any uninstaller makes).
    int emptyScans = 0;
    while (!stop) {
        bool alive = false;
        const bool listed = ForEachPid([&](pid_t, const std::string& dir) {
            struct stat st {};
            if (alive || ::stat(dir.c_str(), &st) != 0 || st.st_uid != uid)
                return;
            const std::optional<ProcessStat> ps = ReadProcessStat(dir);
            alive = ps && ps->group == group && ps->state != 'Z' && ps->state != 'X';
        });
        if (!listed)
            return true;
        if (alive)
            emptyScans = 0;
        else if (++emptyScans >= 2 || (::kill(-group, 0) != 0 && errno == ESRCH))
            return true;
        std::this_thread::sleep_for(poll);
    }
    return false;
}

int KillProcessesByPath(const std::filesystem::path& executable, int signal)
{
    int count = 0;
    for (pid_t pid : FindProcessesByPath(executable))
        if (::kill(pid, signal) == 0)
            ++count;
    return count;
}

}  // namespace platform
