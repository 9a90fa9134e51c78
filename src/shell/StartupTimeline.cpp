/*
 * Logs how long after the process's creation each start-up step was first reached. Mark claims the
 * step's flag, then takes the boot clock's reading minus a process start that is read once and
 * cached. Both values must be on the same clock, since only their difference is logged. The flags
 * are not reset, so one process logs one start.
 */
#include "shell/StartupTimeline.h"

#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "core/Logger.h"

namespace StartupTimeline {
namespace {

// SiteReady must stay the last enumerator: Mark would ignore a step placed after it.
constexpr std::size_t kSteps = static_cast<std::size_t>(Step::SiteReady) + 1;

std::int64_t BootClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The process's creation on the boot clock, from field 22 of /proc/self/stat (clock ticks since
// boot); the present moment when it cannot be read.
std::int64_t ProcessStartMs()
{
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name (field 2) may hold spaces and parentheses: count from its closing one.
    const std::size_t close = stat.rfind(')');
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (close != std::string::npos && ticksPerSecond > 0) {
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        // The first field after the parenthesis is number 3. Multiplying before dividing keeps the
        // fraction of a second: 12345 ticks at 100 a second give 123450 ms.
        for (int index = 3; index <= 22 && fields >> field; ++index)
            if (index == 22)
                return static_cast<std::int64_t>(std::stoull(field) * 1000 /
                                                 static_cast<unsigned long long>(ticksPerSecond));
    }
    return BootClockMs();
}

std::array<std::atomic<bool>, kSteps> g_marked{};

}  // namespace

const char* Name(Step step)
{
    switch (step) {
    case Step::Started: return "started";
    case Step::EngineStarted: return "browser engine started";
    case Step::LoadingDone: return "loading done";
    case Step::WindowShown: return "window shown";
    case Step::LoadingPageShown: return "loading page shown";
    case Step::SiteRequested: return "site requested";
    case Step::SiteLoaded: return "site loaded";
    case Step::SiteReady: return "site ready";
    }
    return "?";
}

std::int64_t MsSinceProcessStart()
{
    static const std::int64_t start = ProcessStartMs();
    return BootClockMs() - start;
}

void Mark(Step step)
{
    const auto index = static_cast<std::size_t>(step);
    // exchange returns the old flag, so when several threads mark a step at once just one of them
    // logs it.
    if (index >= kSteps || g_marked[index].exchange(true))
        return;
    KLOG("Start-up timeline: %s at %lld ms", Name(step), static_cast<long long>(MsSinceProcessStart()));
}

}  // namespace StartupTimeline
