#pragma once
// The server's word on a game before the engine patches or starts it.
//
// Thread contract: no state; any engine thread. The error box goes through the engine seam and
// blocks the caller until it closes.
#include <cstdint>

class WebApi;

// Asks the maintenance service about `gameIndex`. False, after the error box that says why, when
// the request fails (TXT_NETWORK_ERROR), the game may not be played (TXT_GAME_ACCESS_ERROR) or it
// is in maintenance and the client's address is not on the white list (TXT_Maintenance_State).
bool CheckGameAccess(WebApi& api, std::int32_t gameIndex);
