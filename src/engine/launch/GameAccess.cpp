/*
 * Turns one maintenance query into a yes or no, testing its results in a fixed order so that at
 * most one box appears.
 */
#include "engine/launch/GameAccess.h"

#include "core/LauncherContext.h"
#include "engine/EngineSeam.h"
#include "net/WebApi.h"

using EngineSeam::ShowBox;
using EngineSeam::Text;

bool CheckGameAccess(WebApi& api, std::int32_t gameIndex)
{
    const bool whiteIp = LauncherContext::GetInstance().IsWhiteIp();
    bool play = false, requestFailed = false;
    const bool maintenance = api.ApiCheckMaintenance(gameIndex, play, requestFailed);
    // Tested before play, so a failed request is reported as a network error and not as a refusal.
    if (requestFailed) {
        ShowBox(Text("TXT_Error"), Text("TXT_NETWORK_ERROR"));
        return false;
    }
    if (!play) {
        ShowBox(Text("TXT_Error"), Text("TXT_GAME_ACCESS_ERROR"), true);
        return false;
    }
    if (maintenance && !whiteIp) {
        ShowBox(Text("TXT_Error"), Text("TXT_Maintenance_State"), true);
        return false;
    }
    return true;
}
