// Test program that stands in for KESULauncher: writes "started" beside itself with its argument
// count, arguments and current folder, waits until "release" appears there (at most 30 s), then
// writes "done".
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv)
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto dir = self.parent_path();
    {
        std::ofstream out(dir / "started.tmp");
        out << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i)
            out << argv[i] << "\n";
        out << std::filesystem::current_path().string() << "\n";
    }
    std::filesystem::rename(dir / "started.tmp", dir / "started");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(dir / "release") && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream(dir / "done") << "done\n";
    return 0;
}
