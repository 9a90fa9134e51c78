#include "support/CodecFixtures.h"

#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace codec_test {

int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& stdoutFile,
               const std::filesystem::path& stderrFile)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool RunTool(const std::vector<std::string>& argv, const std::filesystem::path& stdoutFile)
{
    return RunProgram(argv, stdoutFile) == 0;
}

std::string MixedBytes(std::uint32_t seed, std::size_t size)
{
    static const char* const words[] = {"patch ", "version ", "file ",  "game ", "launcher ", "data\n",
                                        "0x1F ",  "texture ", "level ", "= ",    "\t",        "zone_"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 64);
    while (s.size() < size) {
        const unsigned pick = rng() % 16;
        if (pick < 12) {
            s += words[pick];
        } else if (pick < 15) {
            s += std::to_string(rng() % 100000);
        } else {
            for (unsigned i = rng() % 64; i > 0; --i)
                s.push_back(static_cast<char>(rng()));
        }
    }
    s.resize(size);
    return s;
}

std::string RandomBytes(std::uint32_t seed, std::size_t size)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::set<std::string> Entries(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace codec_test
