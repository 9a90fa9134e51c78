#pragma once
// IShellDialogs: the modal dialogs the main window opens but does not own - the sign-in dialog,
// a game's options dialog and the launcher options dialog. LauncherDialogs implements it and the
// program hands it to the main window (CefMainDlg::SetDialogs); the shell's PlainShellDialogs
// stands in until then.
//
// Thread contract: UI thread only.
#include <cstdint>

class IShellDialogs {
public:
    virtual ~IShellDialogs() = default;
    // The sign-in dialog; kIdOk after a successful sign-in (it has called
    // CefMainDlg::UpdateLoginState), else kIdCancel.
    virtual int RunLoginDialog() = 0;
    // The per-game options dialog as a game start opens it; kIdOk or kIdCancel.
    virtual int RunGameOptionDialog(std::int32_t gameIndex) = 0;
    // The launcher options dialog; true when the player confirmed it (texts may have changed).
    virtual bool RunOptionDialog() = 0;
};
