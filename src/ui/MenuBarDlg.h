#pragma once
// MenuBarDlg: the bar across the top of the main window: Back, Next, Reload, Home, the All Games
// tab, the signed-in user's name and the Login / Logout button. It owns the signed-in look, runs
// the sign-in dialog through its host, tells the page about sign-in and sign-out, and starts a
// game that was waiting for a sign-in.
//
// The main window, the sign-in dialog and the per-game options dialog are reached through
// IMenuBarHost, so this library needs neither the browser nor the dialogs.
// UI thread only.
#include "ui/MenuBarLayout.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CImageButton;

class IMenuBarHost {
public:
    virtual ~IMenuBarHost() = default;
    // Set once the site's first real page has loaded; Back, Next, Reload, Home and Login wait for it.
    virtual bool IsSiteLoaded() const = 0;
    virtual bool CanNavigateBack() const = 0;
    virtual bool CanNavigateForward() const = 0;
    virtual void NavigateBack() = 0;
    virtual void NavigateForward() = 0;
    virtual void NavigateReload() = 0;
    virtual void LoadUrl(const std::string& address) = 0;
    virtual void RefreshGameList() = 0;
    // The modal sign-in dialog; kIdOk after a successful sign-in (it has called UpdateLoginState).
    virtual int RunLoginDialog() = 0;
    // The modal per-game options dialog as opened by a game start; kIdOk or kIdCancel.
    virtual int RunGameOptionDialog(std::int32_t gameIndex) = 0;
    virtual void ClearNotInstalledMark(std::int32_t gameIndex) = 0;
    // GameExecutor::StartGame.
    virtual void StartGame(std::int32_t gameIndex, const std::vector<std::string>& args) = 0;
};

class MenuBarDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;

    explicit MenuBarDlg(IMenuBarHost* host, QWidget* parent = nullptr);

    bool IsLoggedIn() const { return loggedIn_; }
    std::int32_t PendingGameIndex() const { return pendingGameIndex_; }
    void SetPendingGameIndex(std::int32_t gameIndex) { pendingGameIndex_ = gameIndex; }

    // After a sign-in (the context holds the user): the signed-in look, "kesuLogin(token, code)"
    // on the page and the "login" watch call. The caption follows the final state.
    void UpdateLoginState(const std::string& siteCode);
    // Signs out: the context's session cleared, "kesuLogout()" on the page.
    void Logout();
    // The Login / Logout button. Returns the sign-in dialog's answer (kIdCancel when none ran).
    int OnBnClickedLogin();
    // Re-reads the captions (after a language change) and lays the bar out again.
    void Redraw();

    // True when game `gameIndex` may start without showing its options first: every game but 12,
    // and game 12 when its option file path is empty or the file opens.
    static bool OptionFileCheck(std::int32_t gameIndex);

    CImageButton* LoginButton() const { return login_; }
    CImageButton* UserNameButton() const { return userName_; }
    CImageButton* AllGamesButton() const { return allGames_; }
    CImageButton* BackButton() const { return back_; }
    CImageButton* NextButton() const { return next_; }
    CImageButton* ReloadButton() const { return reload_; }
    CImageButton* HomeButton() const { return home_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();
    void OnBnClickedBack();
    void OnBnClickedNext();
    void OnBnClickedReload();
    void OnBnClickedHome();
    void OnBnClickedAllGames();

    IMenuBarHost* host_;
    CImageButton* back_;
    CImageButton* next_;
    CImageButton* reload_;
    CImageButton* home_;
    CImageButton* login_;
    CImageButton* userName_;
    CImageButton* allGames_;
    bool loggedIn_ = false;
    bool laidOut_ = false;
    std::int32_t pendingGameIndex_ = 0;
};
