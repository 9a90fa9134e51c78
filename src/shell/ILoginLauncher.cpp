/*
 * Keeps the sign-in calls working without a dialog by reading the signed-in state from
 * LauncherContext and passing changes to the page as script calls.
 */
#include "shell/ILoginLauncher.h"

#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "engine/EngineSeam.h"

bool PlainLoginLauncher::IsLoggedIn() { return LauncherContext::GetInstance().IsSignedIn(); }

void PlainLoginLauncher::Logout()
{
    LauncherContext::GetInstance().Logout();
    EngineSeam::ExecuteJavaScript("kesuLogout()");
}

void PlainLoginLauncher::ShowLoginDialog() { KLOG("No sign-in dialog in this build"); }

int PlainLoginLauncher::ShowLoginDialogForGame(std::int32_t gameIndex)
{
    KLOG("No sign-in dialog in this build (game %d)", gameIndex);
    return kIdCancel;
}

void PlainLoginLauncher::UpdateLoginState(const std::string& code)
{
    LauncherContext& ctx = LauncherContext::GetInstance();
    if (!ctx.IsSignedIn())
        return;
    // Both values land inside single-quoted script strings, so each is escaped; a bare quote would
    // end the string early.
    EngineSeam::ExecuteJavaScript("kesuLogin('" + EscapeJsString(ctx.GetWebToken()) + "','" + EscapeJsString(code) +
                                  "')");
}
