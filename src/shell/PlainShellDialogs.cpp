/*
 * Each method logs one line and returns at once; the two int methods give kIdCancel and the
 * launcher options give false.
 */
#include "shell/PlainShellDialogs.h"

#include "core/Logger.h"
#include "engine/EngineSeam.h"

int PlainShellDialogs::RunLoginDialog()
{
    KLOG("No sign-in dialog in this build");
    return kIdCancel;
}

int PlainShellDialogs::RunGameOptionDialog(std::int32_t gameIndex)
{
    KLOG("No game options dialog in this build (game %d)", gameIndex);
    return kIdCancel;
}

bool PlainShellDialogs::RunOptionDialog()
{
    KLOG("No launcher options dialog in this build");
    return false;
}
