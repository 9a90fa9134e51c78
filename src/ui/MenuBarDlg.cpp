/*
 * Turns clicks on the top bar into calls on the host, and the sign-in state into captions, page
 * scripts and context changes. A login click runs the host's dialog, which reaches
 * UpdateLoginState before it returns, and then starts the game left in pendingGameIndex_ if the
 * sign-in went through. Sign-in and sign-out both end in Relayout, because the places of the text
 * buttons follow from their measured captions. loggedIn_ is the bar's own record of the state and
 * decides whether the next click signs in or out.
 */
#include "ui/MenuBarDlg.h"

#include "core/GameInfoList.h"
#include "core/LauncherConst.h"
#include "core/LauncherContext.h"
#include "engine/EngineSeam.h"
#include "engine/options/GameOptionText.h"
#include "net/NetworkWeb.h"
#include "platform/AtomicFile.h"
#include "ui/CImageButton.h"

#include <QPainter>

namespace {

constexpr ColorRef kBarColor = 0x2A2222;
constexpr ColorRef kKey = 0xFF00FF;
constexpr ColorRef kCaptionColor = 0xBCBCC2;
constexpr int kCaptionHeight = 18;

CImageButton* MakeTextButton(QWidget* parent)
{
    auto* button = new CImageButton(435, 435, 435, -1, parent);
    button->transparentColor = kKey;
    button->textBackColor = kKey;
    button->textColor = kCaptionColor;
    return button;
}

// Right-aligned caption of the cell height the bar uses; autoSize keeps the button at its caption.
void SetCaptionLook(CImageButton* button)
{
    button->textAlign = 2;
    button->autoSize = true;
}

}  // namespace

MenuBarDlg::MenuBarDlg(IMenuBarHost* host, QWidget* parent)
    : QWidget(parent),
      host_(host),
      back_(new CImageButton(406, 407, 408, -1, this)),
      next_(new CImageButton(409, 410, 411, -1, this)),
      reload_(new CImageButton(415, 416, 417, -1, this)),
      home_(new CImageButton(412, 413, 414, -1, this)),
      login_(MakeTextButton(this)),
      userName_(MakeTextButton(this)),
      allGames_(MakeTextButton(this))
{
    for (CImageButton* nav : {back_, next_, reload_, home_})
        nav->transparentColor = kKey;

    allGames_->SetText("TXT_AllGameList", kCaptionHeight);
    userName_->SetFontHeight(kCaptionHeight);
    login_->SetText("TXT_Login", kCaptionHeight);
    for (CImageButton* text : {allGames_, userName_, login_})
        SetCaptionLook(text);
    // The layout sizes the name by its caption and keeps it clear of Login; grown back to its
    // caption a long name would run under Login.
    userName_->autoSize = false;
    // The Radu Vudoz and Game Install tabs are never shown: no step turns them on.

    connect(back_, &CImageButton::clicked, this, &MenuBarDlg::OnBnClickedBack);
    connect(next_, &CImageButton::clicked, this, &MenuBarDlg::OnBnClickedNext);
    connect(reload_, &CImageButton::clicked, this, &MenuBarDlg::OnBnClickedReload);
    connect(home_, &CImageButton::clicked, this, &MenuBarDlg::OnBnClickedHome);
    connect(allGames_, &CImageButton::clicked, this, &MenuBarDlg::OnBnClickedAllGames);
    connect(login_, &CImageButton::clicked, this, [this] { OnBnClickedLogin(); });

    resize(parent ? parent->width() : 1138, kHeight);
    // Until this is set resizeEvent does nothing, so the first layout is the explicit one below,
    // made once the captions, their look and the bar's width are in place.
    laidOut_ = true;
    Relayout();
}

void MenuBarDlg::Relayout()
{
    const MenuBarGeometry g = LayoutMenuBar(width(), back_->ImageSize(), login_->ImageSize(), login_->MeasureCaption(),
                                            allGames_->MeasureCaption(), userName_->MeasureCaption());
    back_->setGeometry(g.back);
    next_->setGeometry(g.next);
    reload_->setGeometry(g.reload);
    home_->setGeometry(g.home);
    allGames_->setGeometry(g.allGames);
    userName_->setGeometry(g.userName);
    login_->setGeometry(g.login);
    update();
}

void MenuBarDlg::Redraw()
{
    Relayout();
    for (CImageButton* text : {allGames_, userName_, login_})
        text->update();
}

void MenuBarDlg::resizeEvent(QResizeEvent*)
{
    if (laidOut_)
        Relayout();
}

void MenuBarDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorRefToQColor(kBarColor));
}

// Takes the signed-in state from the context, so the user must be stored there before the call.
// Without a user id it shows the Login caption, lays the bar out and returns before the page
// script and the watch call.
void MenuBarDlg::UpdateLoginState(const std::string& siteCode)
{
    LauncherContext& context = LauncherContext::GetInstance();
    const std::string userId = context.GetUserId();
    loggedIn_ = !userId.empty();
    // The caption follows the final state: a call without a user leaves "Log in" showing.
    login_->SetText(loggedIn_ ? "TXT_LogOut" : "TXT_Login", kCaptionHeight);
    login_->textAlign = 2;
    if (!loggedIn_) {
        Relayout();
        return;
    }
    const std::string nickname = context.GetNickname();
    userName_->ReplaceSecondText(QString::fromStdString(nickname.empty() ? userId : nickname));
    userName_->textAlign = 2;
    // Token and site code are placed inside single-quoted script strings, so both are escaped; a
    // bare quote in either would end its string early.
    EngineSeam::ExecuteJavaScript("kesuLogin('" + EscapeJsString(context.GetWebToken()) + "','" +
                                  EscapeJsString(siteCode) + "')");
    NetworkWeb::ApiWatchLogin();
    Relayout();
}

void MenuBarDlg::Logout()
{
    loggedIn_ = false;
    login_->SetText("TXT_Login", kCaptionHeight);
    login_->textAlign = 2;
    userName_->ReplaceSecondText(QString());
    userName_->textAlign = 2;
    LauncherContext::GetInstance().Logout();
    EngineSeam::ExecuteJavaScript("kesuLogout()");
    Relayout();
}

bool MenuBarDlg::OptionFileCheck(std::int32_t gameIndex)
{
    if (gameIndex != 12)
        return true;
    const std::string path = GetGameOptionFilePath(12);
    if (path.empty())
        return true;
    // Opened without waiting and only as a regular file: a FIFO there must not hold the UI thread.
    return platform::UniqueFd(platform::OpenRegularFile(path)).fd >= 0;
}

// Signs out when signed in, otherwise runs the dialog and then the waiting game. The result is the
// dialog's answer alone: it stays kIdOk even when the waiting game is not started, and a sign-out
// gives kIdCancel because no dialog ran.
int MenuBarDlg::OnBnClickedLogin()
{
    if (!host_ || !host_->IsSiteLoaded())
        return kIdCancel;
    if (loggedIn_) {
        Logout();
        return kIdCancel;
    }
    const int answer = host_->RunLoginDialog();
    if (answer != kIdOk) {
        // Dismissing the dialog also gives up the waiting game, so a later sign-in does not start
        // it by surprise.
        pendingGameIndex_ = 0;
        return answer;
    }
    const std::int32_t game = pendingGameIndex_;
    if (game == 0)
        return answer;
    const GameInfo info = GameInfoList::GetInstance().FindGame(game);
    if (info.displayName.empty())
        return answer;  // not in the catalog: the pending game stays
    const std::vector<std::string> args{info.serviceCode};
    // An Ok answer is not enough by itself: with no user id in the context the waiting game is
    // dropped unstarted.
    if (LauncherContext::GetInstance().GetUserId().empty()) {
        pendingGameIndex_ = 0;
        return answer;
    }
    const bool mayStart = OptionFileCheck(game);
    // The options dialog runs only if both earlier tests fail. Game 12 with optionsBeforeStart 1
    // and an option file that does not open shows it, and starts only on kIdOk. Game 5 passes
    // OptionFileCheck and starts at once, whatever its optionsBeforeStart is.
    if (info.optionsBeforeStart != 1 || mayStart || host_->RunGameOptionDialog(game) == kIdOk) {
        host_->ClearNotInstalledMark(game);
        host_->StartGame(game, args);
    }
    pendingGameIndex_ = 0;
    return answer;
}

void MenuBarDlg::OnBnClickedBack()
{
    // The page's game id is cleared only when a navigation was requested, so a click with nowhere
    // to go back to keeps it.
    if (host_ && host_->IsSiteLoaded() && host_->CanNavigateBack()) {
        host_->NavigateBack();
        LauncherContext::GetInstance().ClearPageGameId();
    }
}

void MenuBarDlg::OnBnClickedNext()
{
    if (host_ && host_->IsSiteLoaded() && host_->CanNavigateForward()) {
        host_->NavigateForward();
        LauncherContext::GetInstance().ClearPageGameId();
    }
}

void MenuBarDlg::OnBnClickedReload()
{
    if (host_ && host_->IsSiteLoaded()) {
        host_->NavigateReload();
        LauncherContext::GetInstance().ClearPageGameId();
        host_->RefreshGameList();
    }
}

void MenuBarDlg::OnBnClickedHome()
{
    if (host_ && host_->IsSiteLoaded()) {
        const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
        host_->LoadUrl(live ? LauncherConst::HomePageUrl() : LauncherConst::HomePageUrlStage());
        LauncherContext::GetInstance().ClearPageGameId();
    }
}

void MenuBarDlg::OnBnClickedAllGames()
{
    // Needs only the host: unlike Home, it does not wait for the site's first page.
    if (host_) {
        const bool live = LauncherContext::GetInstance().IsLiveMode() != 0;
        host_->LoadUrl(live ? LauncherConst::AllGamesPageUrl() : LauncherConst::AllGamesPageUrlStage());
    }
}
