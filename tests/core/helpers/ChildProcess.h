#pragma once
// Runs a program for a test and waits for it: argv only (no shell), optional working folder,
// stdout captured when `capture` (then the wait lasts until every holder of the pipe - also a
// grandchild - has closed it).
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

struct ChildResult {
    bool started = false;
    int status = 0;      // waitpid status
    std::string output;  // stdout
};

inline ChildResult RunChild(const std::vector<std::string>& args, const std::string& workingFolder = {},
                            bool capture = true)
{
    ChildResult r;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
            r.output.append(buf, static_cast<std::size_t>(n));
        waitpid(pid, &r.status, 0);
        r.started = true;
    }
    close(pipeFds[0]);
    return r;
}
