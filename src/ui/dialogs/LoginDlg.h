#pragma once
// LoginDlg: the modal sign-in window: ID and password checked by the web API, social sign-in in
// the default browser (Google, Facebook, Apple) through a local listener, links to the site's
// join and find pages, "ID SAVE" and the popup of saved IDs. A successful sign-in fills the
// launcher context, tells the main window (DialogHost::updateLoginState) and ends with kIdOk; EXIT
// and the window system's close (Alt+F4) end with kIdCancel. Enter in the ID field moves to the
// password, Enter in the password signs in. Tab runs ID, password, saved IDs, "ID SAVE", LOGIN, the
// links, the social buttons, EXIT.
//
// The ID/password check runs on a worker thread (one at a time; the window stays responsive); its
// result and a social sign-in's result come back as queued calls carrying copies. A social click
// within 4000 ms of the one that started the running listener is refused. An ID is saved after a
// successful sign-in when "ID SAVE" is ticked.
//
// The UI thread never waits for the check's worker or the listener (see DialogWorkers.h): closing
// the window (EXIT, a quit) cancels the check, aborting its request, and stops the listener at
// once; each ends on its own. Only the UI thread changes the sign-in state, and only for a result
// that arrives while the window lives and, for a social sign-in, while its listener is the current
// one: a late answer changes nothing and shows nothing.
//
// UI thread only. Run it modally (exec()).
#include "ui/SkinnedDialog.h"
#include "ui/model/DialogWorkers.h"
#include "ui/model/SnsSignIn.h"

#include <QLineEdit>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class CAccoutListDlg;
class CImageButton;
class CImageChkButton;
class CXColorStatic;

class LoginDlg : public SkinnedDialog {
    Q_OBJECT
public:
    explicit LoginDlg(QWidget* parent = nullptr);
    ~LoginDlg() override;

    // The listener's port and time-outs and the browser start (tests use port 0 and a stand-in).
    SnsSignIn::Settings snsSettings;
    SnsSignIn::BrowserOpener browserOpener;
    // The file of the saved IDs.
    std::filesystem::path accountFile = "UserOption/UserAccount.dat";

    void SetLoginId(const QString& id);
    // The outcome of a sign-in (`second` is the web token of a successful one).
    void OnLoginResult(std::int32_t code, const std::string& id, const std::string& second, bool doNotSave);
    void ShowLoginError(std::int32_t code);

    void OnBnClickedLogin();
    void OnBnClickedSocial(int slot);  // kServerLoginGoogle, kServerLoginFacebook or kServerLoginApple
    void OnBnClickedAccountList();
    void StopSnsListener();

    bool LoginInProgress() const { return loginInProgress_; }
    bool ListenerRunning() const { return listenerRunning_; }
    std::uint16_t ListenerPort() const { return sns_ ? sns_->Port() : 0; }
    bool PopupShown() const { return popupShown_; }

    QLineEdit* IdEdit() const { return id_; }
    QLineEdit* PasswordEdit() const { return password_; }
    CImageButton* LoginButton() const { return login_; }
    CImageButton* ExitButton() const { return exit_; }
    CImageButton* GoogleButton() const { return google_; }
    CImageButton* FacebookButton() const { return facebook_; }
    CImageButton* AppleButton() const { return apple_; }
    CImageButton* AccountListButton() const { return accountList_; }
    CImageButton* JoinButton() const { return join_; }
    CImageButton* FindIdButton() const { return findId_; }
    CImageButton* FindPasswordButton() const { return findPw_; }
    CImageChkButton* SaveIdBox() const { return saveId_; }
    CXColorStatic* ErrorLine() const { return errorLine_; }
    CXColorStatic* StageMarker() const { return stage_; }
    CAccoutListDlg* AccountPopup() const { return popup_; }

public slots:
    void accept() override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Guard;
    std::shared_ptr<Guard> guard_;
    CImageButton* login_;
    CImageButton* google_;
    CImageButton* facebook_;
    CImageButton* apple_;
    CImageButton* exit_;
    CImageButton* join_;
    CImageButton* findId_;
    CImageButton* findPw_;
    CXColorStatic* stage_;
    CImageChkButton* saveId_;
    CImageButton* accountList_;
    QLineEdit* id_;
    QLineEdit* password_;
    CXColorStatic* errorLine_;
    CAccoutListDlg* popup_ = nullptr;
    bool saveIdFlag_ = false;
    bool loginInProgress_ = false;
    bool popupShown_ = false;
    bool listenerRunning_ = false;
    std::chrono::steady_clock::time_point lastSocialClick_{};
    std::unique_ptr<SnsSignIn> sns_;
    std::uint64_t snsGeneration_ = 0;  // the current listener; a stopped one's results are dropped
    DialogWorkers::Flag loginCheck_;
};
