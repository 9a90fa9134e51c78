/*
 * Signs the player in by two routes, a worker that asks the web API about the typed ID and
 * password and a listener that waits for a browser sign-in; a success on either route goes to
 * OnLoginResult. Background code hands copies to Guard::Post, which queues a function on the UI
 * thread, and that function looks the window up again before using it. loginInProgress_ holds back
 * a second check, while snsGeneration_ tells the current listener's results from those of a
 * stopped one. Success saves the ID if wanted, informs the main window and calls done(); failure
 * leaves the window open for another try.
 */
#include "ui/dialogs/LoginDlg.h"

#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/UserAccounts.h"
#include "engine/EngineSeam.h"
#include "net/WebApi.h"
#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CXColorStatic.h"
#include "ui/UiFont.h"
#include "ui/dialogs/CAccoutListDlg.h"
#include "ui/dialogs/DialogHost.h"
#include "ui/model/LoginRules.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <mutex>

// Results of the workers reach the window through this guard: they post while holding its lock,
// and the window clears the pointer under the same lock before it dies.
struct LoginDlg::Guard {
    std::mutex mutex;
    LoginDlg* window = nullptr;

    // Holding the lock across invokeMethod keeps the destructor from getting past its own lock
    // while the call is being queued. The window is also the call's context object, so Qt discards
    // calls still queued when it is destroyed.
    template <typename F> void Post(F&& f)
    {
        std::lock_guard lock(mutex);
        if (window)
            QMetaObject::invokeMethod(window, std::forward<F>(f), Qt::QueuedConnection);
    }
};

namespace {

QString EditStyle() { return QStringLiteral("QLineEdit { background: #1d1d24; color: white; border: none; }"); }

}  // namespace

LoginDlg::LoginDlg(QWidget* parent)
    : SkinnedDialog(325, 0x000000, QSize(422, 542), parent),
      guard_(std::make_shared<Guard>()),
      login_(new CImageButton(327, 328, 329, -1, this)),
      google_(new CImageButton(336, 337, 338, -1, this)),
      facebook_(new CImageButton(333, 334, 335, -1, this)),
      apple_(new CImageButton(330, 331, 332, -1, this)),
      exit_(new CImageButton(312, 313, 314, -1, this)),
      join_(new CImageButton(339, 340, 341, -1, this)),
      findId_(new CImageButton(342, 342, 342, -1, this)),
      findPw_(new CImageButton(342, 342, 342, -1, this)),
      stage_(new CXColorStatic(this, CXColorStatic::kCenter)),
      saveId_(new CImageChkButton(345, 346, this)),
      accountList_(new CImageButton(350, 351, 352, -1, this)),
      id_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      errorLine_(new CXColorStatic(this, CXColorStatic::kLeft))
{
    guard_->window = this;
    setWindowTitle(QStringLiteral("Kesu Launcher"));
    CenterOnMainWindow(this);
    const auto atImage = [](CImageButton* b, int x, int y) { b->setGeometry(x, y, b->ImageWidth(), b->ImageHeight()); };
    atImage(login_, 61, 344);
    login_->SetText("TXT_Login", 25);
    atImage(google_, 61, 461);
    atImage(facebook_, 163, 461);
    atImage(apple_, 265, 461);
    atImage(exit_, 390, 12);
    atImage(accountList_, 325, 191);
    // The three links share one caption size; the right column moves left as far as its widest
    // caption needs to end inside the window. Each box is as tall as a caption line.
    constexpr int kLinkFont = 15;
    constexpr int kLinkTextX = 20;  // the caption starts right of the link's arrow image
    join_->SetText("TXT_Join", kLinkFont);
    findId_->SetText("TXT_SearchID", kLinkFont);
    findPw_->SetText("TXT_SearchPW", kLinkFont);
    const int widest = std::max(findId_->MeasureCaption().width(), findPw_->MeasureCaption().width());
    // The caption may end 10 pixels before the window's edge. At a width of 422, a widest caption
    // of 160 gives 422 - 10 - 20 - 160 = 232; captions up to 143 wide leave the column at 249.
    const int rightX = std::min(249, width() - 10 - kLinkTextX - widest);
    const auto placeLink = [&](CImageButton* b, int x, int y) {
        // A caption taller than the image grows the box evenly up and down, so the image's row
        // stays where y puts it: an image 10 high with a caption 20 high moves the top up by 5.
        const int h = std::max(b->ImageHeight(), QFontMetrics(b->CaptionFont()).height());
        b->setGeometry(x, y - (h - b->ImageHeight()) / 2, width() - 10 - x, h);
    };
    placeLink(join_, 61, 422);
    // placeLink ran the box to the window's edge, where it would overlap the two right-hand links
    // and compete for their clicks. It now ends 8 pixels before them: rightX 249 gives a width of
    // 180.
    join_->resize(rightX - 8 - 61, join_->height());
    placeLink(findId_, rightX, 410);
    placeLink(findPw_, rightX, 432);
    struct Link {
        CImageButton* button;
        int slot;
    };
    for (const Link& l : {Link{join_, kServerSignUp}, Link{findId_, kServerFindId}, Link{findPw_, kServerFindPw}}) {
        l.button->AlignTextLeft(kLinkTextX, 0);
        l.button->textColor = 0xBCBCC2;
        // OpenUrl opens http and https addresses only.
        connect(l.button, &CImageButton::clicked, this, [slot = l.slot] {
            LauncherContext& context = LauncherContext::GetInstance();
            context.OpenUrl(context.GetServerUrl(slot));
        });
    }

    const bool stage = LauncherContext::GetInstance().IsLiveMode() == 0;
    stage_->setGeometry(165, 10, 50, 22);
    stage_->SetTextColor(0x0000FF, false);
    stage_->SetBackgroundColor(0x131313, false);
    stage_->SetBold(true, false);
    stage_->SetFont(QStringLiteral("Tahoma"), 11, false);
    stage_->SetWindowText(stage ? QStringLiteral("STAGE") : QString());
    stage_->WidenToText(50);
    stage_->setVisible(stage);

    saveId_->setGeometry(60, 316, saveId_->ImageWidth() + 200, saveId_->ImageHeight() + 3);
    saveId_->SetText("TXT_SaveID", 16);
    saveId_->SetTextOffset(20, 0);
    saveId_->textColor = 0xBCBCC2;
    connect(saveId_, &CImageChkButton::clicked, this, [this] {
        saveIdFlag_ = !saveIdFlag_;
        saveId_->SetCheck(saveIdFlag_ ? 1 : 0);
        update();
    });

    const QFont editFont = MakeCellHeightFont(20, 400);
    // The filter sees the fields' key presses before they do, which is how Enter gets its meaning
    // in eventFilter.
    for (QLineEdit* edit : {id_, password_}) {
        edit->setFont(editFont);
        edit->setStyleSheet(EditStyle());
        edit->installEventFilter(this);
    }
    // The field ends at 65 + 260 = 325, exactly where the saved-IDs button starts; the password
    // field has no such button and is wider.
    id_->setGeometry(65, 201, 260, 25);
    id_->setMaxLength(25);
    // IDs are typed in Latin letters and digits whatever the keyboard's input method.
    id_->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
    password_->setGeometry(65, 256, 286, 25);
    password_->setMaxLength(35);
    password_->setEchoMode(QLineEdit::Password);

    // Two lines of the fields' width: the longest reasons wrap instead of running past the box.
    errorLine_->setGeometry(65, 286, 296, 30);
    errorLine_->SetTextColor(0x0000FF, false);
    errorLine_->SetBackgroundColor(0x262524, false);
    errorLine_->SetBold(true, false);
    errorLine_->SetFont(QStringLiteral("Tahoma"), 10, false);

    connect(login_, &CImageButton::clicked, this, &LoginDlg::OnBnClickedLogin);
    connect(google_, &CImageButton::clicked, this, [this] { OnBnClickedSocial(kServerLoginGoogle); });
    connect(facebook_, &CImageButton::clicked, this, [this] { OnBnClickedSocial(kServerLoginFacebook); });
    connect(apple_, &CImageButton::clicked, this, [this] { OnBnClickedSocial(kServerLoginApple); });
    // The base class is named on purpose: this class's own reject() is empty, so a plain reject()
    // would leave the window open.
    connect(exit_, &CImageButton::clicked, this, [this] { SkinnedDialog::reject(); });
    connect(accountList_, &CImageButton::clicked, this, &LoginDlg::OnBnClickedAccountList);
    id_->setFocus();
}

LoginDlg::~LoginDlg()
{
    {
        // The inner scope releases the mutex before the listener and the check are stopped, so a
        // worker waiting in Post can go on, find a null window and finish.
        std::lock_guard lock(guard_->mutex);
        guard_->window = nullptr;
    }
    StopSnsListener();
    DialogWorkers::Cancel(loginCheck_);
}

void LoginDlg::SetLoginId(const QString& id) { id_->setText(id); }

// Enter and Escape never end the dialog on their own: EXIT or a successful sign-in do.
void LoginDlg::accept() {}
void LoginDlg::reject() {}

void LoginDlg::keyPressEvent(QKeyEvent* event)
{
    // QDialog would press a default button on Enter and call reject() on Escape, so these keys are
    // consumed here; other keys keep their usual handling.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

void LoginDlg::closeEvent(QCloseEvent* event)
{
    // The window system's close (Alt+F4, the task bar) ends the dialog as EXIT does.
    if (isVisible())
        SkinnedDialog::reject();
    // QDialog's own handler relies on the virtual reject() to hide the window and ignores the
    // event if it is still visible. With reject() empty here, that would block the close.
    event->accept();
}

bool LoginDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == id_)
                password_->setFocus();
            else if (watched == password_)
                OnBnClickedLogin();
            // Consumed for either field, so the key press does not travel on to the line edit or
            // the dialog.
            return true;
        }
    }
    return SkinnedDialog::eventFilter(watched, event);
}

void LoginDlg::paintEvent(QPaintEvent* event)
{
    SkinnedDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(ColorRefToQColor(0x2F353A));
    // drawRect with a one-pixel pen covers one pixel more than the given size. At a width of 422
    // the inner frame runs from 1 to 420 and the black one from 0 to 421, the last column.
    painter.drawRect(1, 1, width() - 3, height() - 3);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void LoginDlg::OnBnClickedLogin()
{
    if (loginInProgress_)
        return;
    // Set before the input is looked at, so each way out has to clear it: empty input, a worker
    // that did not start, and the handlers of a result. A path that forgets this leaves LOGIN dead
    // until the window is reopened.
    loginInProgress_ = true;
    const std::string id = id_->text().toStdString();
    const std::string password = password_->text().toStdString();
    // Either field being empty ends the attempt without a request or a message, and the focus goes
    // to the ID field even if just the password is missing.
    if (id.empty() || password.empty()) {
        id_->setFocus();
        loginInProgress_ = false;
        return;
    }
    // The texts were copied out of the edits above because the worker must not read widgets. It
    // also holds its own references to the guard and the web API, so both outlive the window if
    // the request does.
    loginCheck_ =
        DialogWorkers::Start([guard = guard_, id, password, api = HostWebApi()](const std::atomic<bool>& cancelled) {
            LauncherContext& context = LauncherContext::GetInstance();
            const std::string ip = context.GetPublicIp();
            bool failed = false;
            const NetworkWeb::LoginCheckResult result = api->ApiLoginCheck(id, password, ip, failed);
            if (cancelled)
                return;  // the window went: the answer is dropped
            guard->Post([guard, id, ip, failed, result] {
                LoginDlg* self = guard->window;  // the UI thread alone writes it
                if (!self)
                    return;
                // A failed request is handled before the code is looked at, since there is then no
                // answer to judge. It shows a box and leaves the error line as it was.
                if (failed) {
                    ShowErrorBox("TXT_Error", "TXT_NETWORK_ERROR");
                    self->loginInProgress_ = false;
                    return;
                }
                if (result.code != 1) {
                    self->OnLoginResult(result.code, id, std::string(), false);
                    return;
                }
                // The context is filled before OnLoginResult because that call tells the main
                // window to update its sign-in state and then ends the dialog.
                LauncherContext& ctx = LauncherContext::GetInstance();
                ctx.SetUserId(id);
                ctx.SetClientIp(ip);
                ctx.ClearCommandLineLogin();
                ctx.SetWebToken(result.webToken);
                ctx.SetNickname(result.nickname);
                self->OnLoginResult(1, id, result.webToken, false);
            });
        });
    if (!loginCheck_)
        loginInProgress_ = false;
}

void LoginDlg::OnLoginResult(std::int32_t code, const std::string& id, const std::string& second, bool doNotSave)
{
    (void)second;
    if (code == 1) {
        // An existing popup takes the new ID itself. Without one, the file is read, extended and
        // written back, and the write is skipped when AddUserAccount returns false.
        if (!doNotSave && saveIdFlag_) {
            if (popup_) {
                popup_->AddAccount(id);
            } else {
                std::vector<std::string> ids = LoadUserAccounts(accountFile);
                if (AddUserAccount(ids, id))
                    SaveUserAccounts(accountFile, ids);
            }
        }
        if (Host().updateLoginState)
            Host().updateLoginState("kesu");
        loginInProgress_ = false;
        // done() is used because accept() is empty in this class. It comes last, after the main
        // window was told, so the sign-in state is handled before exec() returns to the caller.
        done(kIdOk);
        return;
    }
    // Some codes have a message box of their own; the error line is set for each failure, with or
    // without a box.
    if (const char* box = LoginRules::FailBoxKey(code))
        ShowErrorBox("TXT_FailLogin", box);
    ShowLoginError(code);
}

void LoginDlg::ShowLoginError(std::int32_t code)
{
    errorLine_->SetWindowText(TextOf(LoginRules::ErrorLineKey(code)));
    id_->setFocus();
    loginInProgress_ = false;
}

void LoginDlg::StopSnsListener()
{
    // Raised even when no listener exists, and before Stop(), so results already queued no longer
    // match. A listener started as 4 finds 5 here, and its late end cannot clear listenerRunning_
    // for its successor.
    ++snsGeneration_;
    if (sns_) {
        sns_->Stop();
        sns_.reset();
    }
}

void LoginDlg::OnBnClickedSocial(int slot)
{
    using LoginRules::SnsClick;
    const auto now = std::chrono::steady_clock::now();
    const SnsClick decision = LoginRules::DecideSnsClick(listenerRunning_, lastSocialClick_, now);
    // A refused click leaves lastSocialClick_ alone, so repeated clicking does not lengthen the
    // wait: with a start at 0 ms and a refusal at 3000 ms, the next click is still measured from
    // 0.
    if (decision == SnsClick::Refuse) {
        ShowErrorBox("TXT_Error", "TXT_SNS_LoginStateError");
        return;
    }
    StopSnsListener();
    lastSocialClick_ = now;
    listenerRunning_ = true;
    const std::string url = LauncherContext::GetInstance().GetServerUrl(slot);
    sns_ = std::make_unique<SnsSignIn>(LauncherContext::GetInstance(), snsSettings, browserOpener);
    auto guard = guard_;
    // Read after StopSnsListener raised it, so this number belongs to the listener about to start.
    const std::uint64_t generation = snsGeneration_;
    // The listener's results count only while the window lives and this listener is the current one.
    const auto current = [guard, generation]() -> LoginDlg* {
        LoginDlg* self = guard->window;  // the UI thread alone writes it
        return self && self->snsGeneration_ == generation ? self : nullptr;
    };
    // The first callback delivers the outcome, the second reports the listener's end. Both go
    // through Post and check current() when they run on the UI thread, as another click may have
    // replaced the listener in between.
    const bool started = sns_->Start(
        url,
        [guard, current](SnsSignIn::Outcome outcome) {
            guard->Post([current, outcome = std::move(outcome)] {
                LoginDlg* self = current();
                if (!self)
                    return;
                // An outcome that cannot be applied and is not a network error changes nothing on
                // screen; the player can simply try again.
                if (outcome.Apply(LauncherContext::GetInstance()))
                    self->OnLoginResult(1, outcome.userId, outcome.webToken, false);
                else if (outcome.kind == SnsSignIn::Outcome::Kind::NetworkError)
                    ShowErrorBox("TXT_Error", "TXT_NETWORK_ERROR");
            });
        },
        [guard, current] {
            guard->Post([current] {
                if (LoginDlg* self = current())
                    self->listenerRunning_ = false;
            });
        });
    // A port that cannot be bound opens no browser; the click counts as running until the next
    // click after 4000 ms restarts it.
    if (!started)
        KLOG("Social sign-in listener could not start");
}

void LoginDlg::OnBnClickedAccountList()
{
    if (popupShown_) {
        if (popup_)
            popup_->hide();
        popupShown_ = false;
        return;
    }
    // Created at the first click and kept as a child of this window, so later clicks just show or
    // hide it. Picking an ID clears popupShown_, otherwise the next click would count as a close.
    if (!popup_)
        popup_ = new CAccoutListDlg(
            accountFile,
            [this](const std::string& id) {
                SetLoginId(QString::fromStdString(id));
                popupShown_ = false;
            },
            this);
    // A popup without height has nothing to show, so the button that opens it is hidden. Otherwise
    // the popup opens directly below the button, whose top is at 191.
    if (popup_->PopupHeight() > 0) {
        popup_->move(60, 191 + accountList_->ImageHeight());
        popup_->show();
        popup_->raise();
        popupShown_ = true;
    } else {
        accountList_->hide();
        popupShown_ = false;
    }
}
