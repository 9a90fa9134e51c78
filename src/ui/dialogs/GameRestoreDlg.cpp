#include "ui/dialogs/GameRestoreDlg.h"

#include "core/TextTable.h"
#include "core/Utilities.h"
#include "engine/EngineSeam.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/dialogs/DialogHost.h"

#include <mutex>

namespace {

constexpr ColorRef kBack = MakeColorRef(36, 37, 38);
constexpr ColorRef kBar = MakeColorRef(10, 150, 200);
constexpr ColorRef kText = MakeColorRef(194, 188, 188);

}  // namespace

// The worker's end of the window: progress under a lock, one queued repaint at a time, the result
// box on the worker's thread. Once the window left, every report is dropped.
class GameRestoreDlg::Link final : public IGameRestoreView {
public:
    struct Progress {
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        std::string fileName;
        std::string stepText;  // shown as it is (UTF-8)
    };

    explicit Link(GameRestoreDlg* window) : window_(window) {}

    // UI thread: the window goes; nothing reaches it any more.
    void Leave()
    {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
    }
    // True once the worker ended or showed its result box: the window may close.
    bool Ended() const
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    Progress TakeProgress()
    {
        std::lock_guard lock(mutex_);
        refreshPending_ = false;
        return progress_;
    }
    // Worker thread, last: a worker that ended without a result box ends the window.
    void WorkerEnded() { EndWindow(kIdCancel); }

    void AddProgress(std::uint64_t bytes) override
    {
        std::lock_guard lock(mutex_);
        progress_.done += bytes;
        RequestRefresh();
    }
    void SetTotalBytes(std::uint64_t total) override
    {
        std::lock_guard lock(mutex_);
        progress_.total = total;
        progress_.done = 0;
        RequestRefresh();
    }
    void SetStatusText(const std::string& fileName, const std::string& stepText) override
    {
        std::lock_guard lock(mutex_);
        if (!fileName.empty())
            progress_.fileName = fileName;
        progress_.stepText = stepText;
        RequestRefresh();
    }
    void ShowSuccess() override { ShowResult("TXT_Notice", "TXT_GameRestore_Success"); }
    void ShowFailure() override { ShowResult("TXT_Error", "TXT_GameRestore_Fail"); }
    void ShowDiskFailure(const std::string& message) override { ShowResultText("TXT_Error", message); }

private:
    void RequestRefresh()  // under the lock
    {
        if (refreshPending_ || !window_)
            return;
        refreshPending_ = true;
        QMetaObject::invokeMethod(
            window_, [w = window_] { w->Refresh(); }, Qt::QueuedConnection);
    }
    void ShowResult(const char* titleKey, const char* messageKey)
    {
        ShowResultText(titleKey, TextTable::GetInstance().GetText(messageKey));
    }
    void ShowResultText(const char* titleKey, const std::string& message)
    {
        {
            std::lock_guard lock(mutex_);
            if (!window_)
                return;  // the window went (a quit): the result is dropped
        }
        MessageBoxDlg box;
        box.SetText(TextTable::GetInstance().GetText(titleKey), message);
        box.SetOkOnly();
        box.CenterOnMainWindow();
        box.DoModal();
        EndWindow(kIdOk);
    }
    // The window ends with `result` (once; the first end counts).
    void EndWindow(int result)
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        ended_ = true;
        if (window_)
            QMetaObject::invokeMethod(
                window_, [w = window_, result] { w->done(result); }, Qt::QueuedConnection);
    }

    mutable std::mutex mutex_;
    GameRestoreDlg* window_;  // null once the window left
    bool refreshPending_ = false;
    bool ended_ = false;
    Progress progress_;
};

GameRestoreDlg::GameRestoreDlg(std::int32_t gameIndex, QWidget* parent, bool startWorker)
    : SkinnedDialog(469, kBack, QSize(464, 286), parent),
      link_(std::make_shared<Link>(this)),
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
}

GameRestoreDlg::~GameRestoreDlg()
{
    link_->Leave();
    DialogWorkers::Cancel(worker_);
}

IGameRestoreView& GameRestoreDlg::View() { return *link_; }

bool GameRestoreDlg::WorkerHoldsWindow() const { return worker_ && !*worker_ && !link_->Ended(); }

void GameRestoreDlg::done(int result)
{
    if (!WorkerHoldsWindow())
        SkinnedDialog::done(result);
}

void GameRestoreDlg::showEvent(QShowEvent* event)
{
    SkinnedDialog::showEvent(event);
    // The worker starts once, when the window is up to show what it does.
    if (!startWorker_)
        return;
    startWorker_ = false;
    worker_ = DialogWorkers::Start([link = link_, gameIndex = gameIndex_](const std::atomic<bool>& cancel) {
        RestoreWorker(gameIndex, *link, cancel);
        link->WorkerEnded();
    });
}

void GameRestoreDlg::Refresh()
{
    const Link::Progress p = link_->TakeProgress();
    fileName_->SetWindowText(QString::fromStdString(p.fileName));
    bar_->SetLeftText(QString::fromStdString(p.stepText));
    bar_->SetRightText(QString::fromStdString(FormatByteSize(p.done) + "/" + FormatByteSize(p.total)));
    bar_->SetPos(RestoreProgressPercent(p.done, p.total));
    bar_->update();
}
