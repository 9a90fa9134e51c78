#pragma once
// ILoginLauncher: the sign-in state and dialog as the main window and the page bridge use them.
// The menu bar and the sign-in dialog implement it; PlainLoginLauncher keeps the calls working
// without a dialog (the signed-in state of LauncherContext, the page's sign-out call).
//
// Thread contract: UI thread only.
#include <cstdint>
#include <string>

class ILoginLauncher {
public:
    virtual ~ILoginLauncher() = default;
    // The menu bar shows a signed-in user.
    virtual bool IsLoggedIn() = 0;
    // Signs out and tells the page ("kesuLogout()").
    virtual void Logout() = 0;
    // The modal sign-in dialog without a pending game.
    virtual void ShowLoginDialog() = 0;
    // The sign-in dialog for `gameIndex`; after a successful sign-in that game starts.
    // Returns the dialog's result.
    virtual int ShowLoginDialogForGame(std::int32_t gameIndex) = 0;
    // After a sign-in: shows the user and tells the page ("kesuLogin(token, code)").
    virtual void UpdateLoginState(const std::string& code) = 0;
};

// Without a sign-in dialog: the context's state, the page calls, no dialog (a log line instead).
class PlainLoginLauncher final : public ILoginLauncher {
public:
    bool IsLoggedIn() override;
    void Logout() override;
    void ShowLoginDialog() override;
    int ShowLoginDialogForGame(std::int32_t gameIndex) override;
    void UpdateLoginState(const std::string& code) override;
};
