#include "starter/Starter.h"

#include "core/LauncherConst.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"

namespace starter {

bool StartBootstrapper(const std::filesystem::path& programDir)
{
    // Detached in its own session; no argument is passed on.
    return platform::StartProcess({"open", programDir / LauncherConst::BootstrapperExe, {}, {}}).ok;
}

int StarterMain()
{
    platform::EnterProgramDir();
    StartBootstrapper(platform::ProgramDir());
    return 0;
}

}  // namespace starter
