/*
 * Tests how programs are started and how running ones are found and killed, using real processes.
 * A started helper writes its arguments to a file; the test waits for that file and reads it back
 * with ReadArgs, because StartProcess leaves no child to wait for. The process list tests fork a
 * PrivateHelper instead, so its pid is known and the test has to reap it. They wait for its exec
 * before searching, since until then the child still runs the test's own executable.
 */
#include "platform/Process.h"
#include "HelperProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace {

// Undoes the helper's format, in which a NUL ends every argument: "a\0\0" gives {"a", ""}, and an
// empty file gives no arguments. Bytes after the last NUL are dropped.
std::vector<std::string> ReadArgs(const std::filesystem::path& file)
{
    std::string bytes = TempDir::Read(file);
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') {
            out.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

TEST(StartProcess, ArgumentsArriveUnchanged)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"plain"},
        {"two words", "  leading and trailing  "},
        {"", "empty before and after", ""},
        {"\"double\"", "'single'", "back\\slash\\", "\\\"mixed'\""},
        {"$HOME", "`id`", "$(id)", "*", "a;b", "a|b", "a&&b", ">out", "%PATH%", "~"},
        {"KESU_Starter", "--flag=value with blank", "\xed\x95\x9c\xea\xb8\x80", "tab\there", "line\nbreak"},
    };
    TempDir dir;
    int n = 0;
    for (const auto& args : cases) {
        // A fresh file for every case, so WaitForFile cannot be satisfied by an earlier one. `n`
        // is already raised when the messages below print it: the first case shows as 1.
        auto out = dir.path() / ("args" + std::to_string(n++));
        std::vector<std::string> all{"argv", out.string()};
        all.insert(all.end(), args.begin(), args.end());
        auto r = platform::StartProcess({"open", KE_PLATFORM_HELPER, all, {}});
        ASSERT_TRUE(r) << r.error;
        ASSERT_TRUE(WaitForFile(out)) << n;
        EXPECT_EQ(ReadArgs(out), args) << "case " << n;
    }
}

TEST(StartProcess, RunsDetachedInTheGivenFolder)
{
    TempDir dir;
    // The output name is relative, so the file turns up in `dir` if the program really runs in
    // that folder.
    auto r = platform::StartProcess({"runas", KE_PLATFORM_HELPER, {"argv", "relative.out", "x"}, dir.path()});
    ASSERT_TRUE(r) << r.error;
    EXPECT_TRUE(WaitForFile(dir.path() / "relative.out"));
    // The caller has no child left to wait for: neither a running one nor a zombie.
    ASSERT_TRUE(platform::StartProcess({"open", KE_PLATFORM_HELPER, {"sleep", "500"}, {}}));
    errno = 0;
    // With WNOHANG a running child would give 0 and a zombie its pid; -1 with ECHILD means no
    // child at all. This covers every child of the test process, so none may be left over from
    // elsewhere.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(StartProcess, FailuresAreResults)
{
    TempDir dir;
    const auto dataFile = dir.Write("data.txt", "x");
    struct Case {
        const char* label;
        platform::ProcessStart start;
        const char* errorPart;
    };
    // The failing part differs from row to row while the rest stays valid: "missing folder" names
    // a program that exists, so its error can come only from the folder. `errorPart` needs to be
    // just a piece of the message.
    const Case cases[] = {
        {"missing program", {"open", dir.path() / "nope", {}, {}}, "No such file"},
        {"missing in PATH", {"open", "kesu-no-such-program-here", {}, {}}, "No such file"},
        {"not executable", {"open", dataFile, {}, {}}, "Permission denied"},
        {"unknown verb", {"edit", KE_PLATFORM_HELPER, {}, {}}, "unsupported verb"},
        {"missing folder", {"open", KE_PLATFORM_HELPER, {"sleep", "0"}, dir.path() / "missing"}, "No such file"},
    };
    for (const auto& c : cases) {
        auto r = platform::StartProcess(c.start);
        EXPECT_FALSE(r) << c.label;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.label << ": " << r.error;
    }
}

TEST(StartProcess, WebUrlCheck)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://example.test/", true},
        {"https://example.test/path?q=1#f", true},
        {"HTTPS://Example.test", true},
        {"https://", false},
        {"https:///path", false},
        {"http:example.test", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test", false},
        {"https://example.test/a b", false},
        {"https://example.test/\n", false},
        {"--help https://example.test", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(platform::IsWebUrl(url), ok) << url;
}

TEST(StartProcess, AddressesAndFoldersReachTheOpenerAsOneArgument)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_symlink(KE_PLATFORM_HELPER, dir.path() / "bin" / "xdg-open");
    // The folder goes in front of the old PATH, so the link is found before an installed xdg-open.
    // Through that name the helper writes its arguments to $KE_HELPER_OUT.
    const ScopedEnv path("PATH", ((dir.path() / "bin").string() + ":" + std::getenv("PATH")).c_str());
    ScopedEnv out("KE_HELPER_OUT", nullptr);
    const std::string targets[] = {
        "https://example.test/a?b=1&c=$(id);d|e`f`",
        "http://example.test/--flag",
        "/home/u/My Games/KESU",
    };
    int n = 0;
    for (const auto& target : targets) {
        const auto opened = dir.path() / ("opened" + std::to_string(n++));
        // Set before the start, because the opener gets its environment then.
        out.Set(opened.c_str());
        auto r = target[0] == '/' ? platform::OpenFolder(target) : platform::OpenUrl(target);
        ASSERT_TRUE(r) << r.error;
        ASSERT_TRUE(WaitForFile(opened)) << target;
        EXPECT_EQ(ReadArgs(opened), std::vector<std::string>{target});
    }
    EXPECT_FALSE(platform::OpenUrl("--help"));
    EXPECT_FALSE(platform::OpenUrl(""));
    const auto relative = dir.path() / "relative";
    out.Set(relative.c_str());
    ASSERT_TRUE(platform::OpenFolder("-folder"));
    ASSERT_TRUE(WaitForFile(relative));
    // The folder arrives as an absolute path, so its leading dash cannot be taken for an option.
    // It need not exist.
    EXPECT_EQ(ReadArgs(relative), std::vector<std::string>{(std::filesystem::current_path() / "-folder").string()});
}

// The helper copied under a name no other test uses, so parallel tests never see it.
struct PrivateHelper {
    TempDir dir;
    std::filesystem::path exe;
    // Stays above 0 while there is a child to kill and reap; a test that reaps it itself must set
    // this back to -1.
    pid_t pid = -1;

    PrivateHelper()
    {
        exe = dir.path() / ("kesu-helper-" + std::to_string(::getpid()));
        std::filesystem::copy_file(KE_PLATFORM_HELPER, exe);
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("sleep"), const_cast<char*>("20000"),
                        nullptr};
        pid = ::fork();
        // The arguments are built before the fork, so the child has nothing to do but exec. If
        // that fails, _exit ends it without running the test program's exit handlers a second
        // time.
        if (pid == 0) {
            ::execv(exe.c_str(), argv);
            _exit(127);
        }
    }
    ~PrivateHelper()
    {
        // The check matters: kill with -1 would signal every process the user may signal. The
        // members are destroyed after this body, so the process is gone before its folder.
        if (pid > 0)
            helper::Kill(pid);
    }
    // Running once the kernel shows the copied executable for the pid.
    ::testing::AssertionResult WaitUntilRunning() { return WaitUntilExecutable(pid, exe); }

    static ::testing::AssertionResult WaitUntilExecutable(pid_t pid, const std::filesystem::path& exe)
    {
        return WaitUntil(
            [&] {
                // With `ec` a failed read gives an empty path instead of throwing, and the polling
                // goes on.
                std::error_code ec;
                return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe;
            },
            "process " + std::to_string(pid) + " to run " + exe.string());
    }
};

TEST(ProcessList, FindsByExactCaseSensitiveName)
{
    PrivateHelper h;
    ASSERT_GT(h.pid, 0);
    ASSERT_TRUE(h.WaitUntilRunning());
    const std::string name = h.exe.filename().string();
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // For pid 12345 the name has 17 characters, more than the 15 the kernel keeps in a process's
    // comm, so comm alone could not tell `name` from `name + "x"`.
    const std::pair<std::string, bool> cases[] = {
        {name, true}, {upper, false}, {name.substr(1), false}, {name + "x", false}, {h.exe.string(), false},
    };
    // An empty optional equals neither true nor false, so a lookup without an answer fails in
    // every row.
    for (const auto& [n, running] : cases)
        EXPECT_EQ(platform::IsProcessNameRunning(n), std::optional<bool>(running)) << n;
}

TEST(ProcessList, KillsOnlyOurProcessesOfThatExecutable)
{
    PrivateHelper h;
    ASSERT_GT(h.pid, 0);
    ASSERT_TRUE(h.WaitUntilRunning());
    EXPECT_EQ(platform::FindProcessesByPath(h.exe), std::vector<pid_t>{h.pid});
    EXPECT_TRUE(platform::FindProcessesByPath(h.dir.path() / "other").empty());
    // Our own process is never in the list, even when asked for.
    auto ours = platform::FindProcessesByPath("/proc/self/exe");
    // Counts our pid instead of expecting an empty list, since another process may be running the
    // same test program.
    EXPECT_EQ(std::count(ours.begin(), ours.end(), ::getpid()), 0);

    EXPECT_EQ(platform::KillProcessesByPath(h.exe), 1);
    int status = 0;
    // The killed child stays a zombie until this call, which also tells which signal ended it. Its
    // pid is free from then on, so the destructor must not use it.
    ASSERT_EQ(::waitpid(h.pid, &status, 0), h.pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    h.pid = -1;
}

TEST(ProcessList, AnotherUsersProcessOfTheSameExecutableIsLeftAlone)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    PrivateHelper h;
    ASSERT_GT(h.pid, 0);
    ASSERT_TRUE(h.WaitUntilRunning());
    namespace fs = std::filesystem;
    // The other user must be able to enter the folder to exec the copy.
    fs::permissions(h.dir.path(),
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    char* argv[] = {const_cast<char*>(h.exe.c_str()), const_cast<char*>("sleep"), const_cast<char*>("20000"), nullptr};
    const pid_t theirs = ::fork();
    if (theirs == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            ::execv(h.exe.c_str(), argv);
        _exit(127);
    }
    ASSERT_GT(theirs, 0);
    ASSERT_TRUE(PrivateHelper::WaitUntilExecutable(theirs, h.exe));

    EXPECT_EQ(platform::FindProcessesByPath(h.exe), std::vector<pid_t>{h.pid});
    // Two processes run this executable, but the count is 1. `h.pid` is not reaped here, so it
    // keeps its number until the destructor does so.
    EXPECT_EQ(platform::KillProcessesByPath(h.exe), 1);
    EXPECT_EQ(::waitpid(theirs, nullptr, WNOHANG), 0);  // still running
    helper::Kill(theirs);
}

}  // namespace
