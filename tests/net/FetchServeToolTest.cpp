// `kesutool serve` and `kesutool fetch` as a user runs them: the server prints its address and
// serves a folder; fetch exits 0 with the exact bytes, or non-zero with the error text.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

// Drives the built tool as separate processes. One long-running server is spawned with its stdout
// on a pipe, and short fetch runs go through the shell, which hands back their exit code and
// stderr. The address on the server's first output line is the base of the fetch URLs, so the
// server has to be constructed before a fetch starts. Its destructor stops it again.
extern char** environ;

namespace {

namespace fs = std::filesystem;
const fs::path kTool = fs::path(KE_TOOLS_DIR) / "kesutool";

// Runs kesutool with `args`; returns the exit code, stderr in *err.
int RunTool(const std::vector<std::string>& args, std::string* err)
{
    std::string cmd = "'" + kTool.string() + "'";
    // Single quotes keep spaces and & literal for the shell, so an argument must not contain a
    // single quote itself.
    for (const auto& a : args)
        cmd += " '" + a + "'";
    // The order counts: stderr is pointed at popen's pipe first, then stdout alone is dropped.
    // Swapped, both would end in /dev/null.
    cmd += " 2>&1 >/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    std::string out;
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    const int st = ::pclose(p);
    if (err)
        *err = out;
    // A run ended by a signal has no exit code and gives -1, which matches none of the expected
    // codes.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// `kesutool serve DIR` in the background; the first line it prints is its address.
class Server {
public:
    explicit Server(const fs::path& dir)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const std::string tool = kTool.string(), sub = "serve", d = dir.string();
        char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(sub.c_str()), const_cast<char*>(d.c_str()),
                        nullptr};
        if (posix_spawn(&pid_, tool.c_str(), &fa, nullptr, argv, environ) != 0)
            pid_ = -1;
        // The parent's write end is closed before reading. While it stayed open, a server that
        // died without printing would leave fgets waiting forever.
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        FILE* in = ::fdopen(fds[0], "r");
        char line[256] = {};
        if (in && std::fgets(line, sizeof line, in))
            address_ = std::string(line).substr(0, std::string(line).find('\n'));
        if (in)
            std::fclose(in);
    }
    ~Server()
    {
        // The guard matters because kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

TEST(FetchServeTool, DownloadsFromTheServedFolderAndReportsFailures)
{
    TempDir served, out;
    const std::string bytes(100000, 'q');
    served.Write("sub/data one.bin", bytes);
    Server server(served.path());
    ASSERT_EQ(server.address().rfind("http://127.0.0.1:", 0), 0u) << server.address();

    std::string err;
    EXPECT_EQ(RunTool({"fetch", server.address() + "/sub/data%20one.bin", (out / "a.bin").string()}, &err), 0) << err;
    EXPECT_EQ(TempDir::Read(out / "a.bin"), bytes);

    // The partial file holds the first 1234 of 100000 bytes; after the resume it must equal the
    // whole.
    out.Write("b.bin", bytes.substr(0, 1234));
    EXPECT_EQ(RunTool({"fetch", server.address() + "/sub/data%20one.bin", (out / "b.bin").string(), "--resume"}, &err),
              0)
        << err;
    EXPECT_EQ(TempDir::Read(out / "b.bin"), bytes);

    EXPECT_EQ(RunTool({"fetch", server.address() + "/nothing.bin", (out / "c.bin").string()}, &err), 1);
    EXPECT_NE(err.find("HTTP 404"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out / "c.bin"));
    EXPECT_EQ(RunTool({"fetch", server.address() + "/x"}, &err), 2) << "missing FILE is a usage error";
}

}  // namespace
