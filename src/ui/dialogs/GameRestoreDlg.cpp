#include "ui/dialogs/GameRestoreDlg.h"

#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/dialogs/DialogHost.h"

namespace {

constexpr ColorRef kBack = MakeColorRef(36, 37, 38);
constexpr ColorRef kBar = MakeColorRef(10, 150, 200);
constexpr ColorRef kText = MakeColorRef(194, 188, 188);

}  // namespace

GameRestoreDlg::GameRestoreDlg(std::int32_t gameIndex, QWidget* parent, bool startWorker)
    : SkinnedDialog(469, kBack, QSize(464, 286), parent),
      state_(std::make_shared<State>()),
      gameIndex_(gameIndex),
      startWorker_(startWorker),
      title_(new CXColorStatic(this, CXColorStatic::kLeft)),
      fileName_(new CXColorStatic(this, CXColorStatic::kLeft)),
      bar_(new CTextProgressCtrl(this))
{
    const int w = width();
    CenterOnMainWindow(this);
    title_->setGeometry(7, 1, w - 10, 30);
    title_->SetWindowText(TextOf("TXT_GameRestore_Popup"));
    title_->SetTextColor(kText, false);
    title_->SetBackgroundColor(MakeColorRef(19, 19, 19), false);
    title_->SetBold(true, false);
    title_->SetFont(QStringLiteral("Tahoma"), 12, false);
    title_->singleLine = true;

    fileName_->setGeometry(7, 50, w - 14, 30);
    fileName_->SetTextColor(kText, false);
    fileName_->SetBackgroundColor(kBack, false);
    fileName_->SetFont(QStringLiteral("Tahoma"), 10, false);
    fileName_->singleLine = true;

    bar_->SetBkColor(kBack);
    bar_->SetBarColor(kBar);
    bar_->SetRange32(0, 100);
    bar_->SetTextFont(15, 700);
    bar_->setGeometry(7, 90, w - 14, 30);
    bar_->textColor = 0xFFFFFF;
    bar_->leftTextRect = bar_->rightTextRect = QRect(4, 0, w - 14 - 8, 30);
    bar_->showLeftText = bar_->showRightText = true;
    bar_->SetPos(0);
    state_->window = this;
}

GameRestoreDlg::~GameRestoreDlg()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->window = nullptr;
    }
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
}

void GameRestoreDlg::showEvent(QShowEvent* event)
{
    SkinnedDialog::showEvent(event);
    // The worker starts once, when the window is up to show what it does.
    if (startWorker_) {
        startWorker_ = false;
        worker_ = std::thread([this, state = state_] {
            RestoreWorker(gameIndex_, *this, stop_);
            std::lock_guard lock(state->mutex);
            state->finished = true;
            if (!state->resultShown && state->window)
                QMetaObject::invokeMethod(
                    state->window, [w = state->window] { w->done(kIdCancel); }, Qt::QueuedConnection);
        });
    }
}

void GameRestoreDlg::reject()
{
    std::lock_guard lock(state_->mutex);
    if (state_->finished || !worker_.joinable())
        SkinnedDialog::reject();
}

void GameRestoreDlg::RequestRefresh()
{
    std::lock_guard lock(state_->mutex);
    if (state_->refreshPending || !state_->window)
        return;
    state_->refreshPending = true;
    QMetaObject::invokeMethod(
        state_->window, [w = state_->window] { w->Refresh(); }, Qt::QueuedConnection);
}

void GameRestoreDlg::AddProgress(std::uint64_t bytes)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->done += bytes;
    }
    RequestRefresh();
}

void GameRestoreDlg::SetTotalBytes(std::uint64_t total)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->total = total;
        state_->done = 0;
    }
    RequestRefresh();
}

void GameRestoreDlg::SetStatusText(const std::string& fileName, const std::string& stepText)
{
    {
        std::lock_guard lock(state_->mutex);
        if (!fileName.empty())
            state_->fileName = fileName;
        state_->stepKey = stepText;
    }
    RequestRefresh();
}

void GameRestoreDlg::Refresh()
{
    std::uint64_t done, total;
    std::string fileName, stepKey;
    {
        std::lock_guard lock(state_->mutex);
        state_->refreshPending = false;
        done = state_->done;
        total = state_->total;
        fileName = state_->fileName;
        stepKey = state_->stepKey;
    }
    fileName_->SetWindowText(QString::fromStdString(fileName));
    bar_->SetLeftText(stepKey.empty() ? QString() : TextOf(stepKey));
    bar_->SetRightText(QString::fromStdString(FormatByteSize(done) + "/" + FormatByteSize(total)));
    bar_->SetPos(RestoreProgressPercent(done, total));
    bar_->update();
}

void GameRestoreDlg::ShowResult(const char* titleKey, const char* messageKey)
{
    const TextTable& texts = TextTable::GetInstance();
    MessageBoxDlg box;
    box.SetText(texts.GetText(titleKey), texts.GetText(messageKey));
    box.SetOkOnly();
    box.DoModal();
    std::lock_guard lock(state_->mutex);
    state_->resultShown = true;
    if (state_->window)
        QMetaObject::invokeMethod(
            state_->window, [w = state_->window] { w->done(kIdOk); }, Qt::QueuedConnection);
}

void GameRestoreDlg::ShowSuccess() { ShowResult("TXT_Notice", "TXT_GameRestore_Success"); }
void GameRestoreDlg::ShowFailure() { ShowResult("TXT_Error", "TXT_GameRestore_Fail"); }
