/*
 * Builds a skinned box with OK and Cancel from a MessageBoxDlg and runs it modally. The
 * constructor lays out buttons and texts once, against the fixed size that the SkinnedDialog base
 * took from its background. Button clicks and the base's keys end in done() with kIdOk or
 * kIdCancel, which exec() hands back through DoModal. A process-wide queue of prepared answers can
 * take the place of exec().
 */
#include "ui/MessageBoxWindow.h"

#include "ui/CImageButton.h"
#include "ui/CXColorStatic.h"
#include "ui/WindowPlacement.h"

#include <deque>
#include <mutex>

namespace {

// DoModal takes answers from the front and appends the box it answered, both under the one mutex,
// so the two lists stay in step.
struct AnswerSeam {
    std::mutex mutex;
    std::deque<int> answers;
    std::vector<MessageBoxDlg> answered;
};

AnswerSeam& Seam()
{
    static AnswerSeam seam;
    return seam;
}

}  // namespace

MessageBoxWindow::MessageBoxWindow(const MessageBoxDlg& box, QWidget* parent, const MessageBoxSkin& skin)
    : SkinnedDialog(skin.backgroundId, kBackColor, QSize(392, 222), parent),
      box_(box),
      ok_(new CImageButton(skin.okImages[0], skin.okImages[1], skin.okImages[2], -1, this)),
      cancel_(new CImageButton(skin.cancelImages[0], skin.cancelImages[1], skin.cancelImages[2], -1, this)),
      message_(new CXColorStatic(this, CXColorStatic::kCenter)),
      title_(new CXColorStatic(this, CXColorStatic::kLeft))
{
    setWindowTitle(QString::fromStdString(box.title));
    const int w = width();
    const int h = height();

    // The OK image sets the size of both buttons and, through y, a gap of 20 pixels below them.
    const int bw = ok_->ImageWidth();
    const int bh = ok_->ImageHeight();
    const int y = h - bh - 20;
    ok_->SetText(box.okTextKey, 15);
    cancel_->SetText(box.cancelTextKey, 15);
    if (box.twoButtons) {
        // The outer margins are two thirds of a button: with w = 392 and bw = 90, m is 60, so
        // Cancel starts at 60 and OK at 392 - 90 - 60 = 242.
        const int m = (2 * bw) / 3;
        cancel_->setGeometry(m, y, bw, bh);
        ok_->setGeometry(w - bw - m, y, bw, bh);
    } else {
        ok_->setGeometry((w >> 1) - (bw >> 1), y, bw, bh);
        cancel_->hide();
    }
    connect(ok_, &CImageButton::clicked, this, [this] { done(kIdOk); });
    connect(cancel_, &CImageButton::clicked, this, [this] { done(kIdCancel); });

    const ColorRef color = box.errorColor ? kErrorTextColor : kNormalTextColor;
    // The message has the room between the title strip and the buttons; its wrapped lines are
    // centred there.
    message_->setGeometry(25, 40, w - 50, h - bh - 65);
    title_->setGeometry(7, skin.bootstrapperLayout ? 6 : 1, w - 10, 30);
    message_->SetWindowText(QString::fromStdString(box.message));
    message_->SetTextColor(color, false);
    message_->SetBackgroundColor(kBackColor, false);
    message_->SetBold(false, false);
    message_->FitFont(11);

    title_->SetWindowText(QString::fromStdString(box.title));
    title_->SetTextColor(color, false);
    title_->SetBackgroundColor(kTitleBackColor, false);
    title_->SetBold(false, false);
    title_->SetFont(QStringLiteral("Tahoma"), skin.bootstrapperLayout ? 12 : 11, false);
}

MessageBoxWindow::~MessageBoxWindow() = default;

void MessageBoxWindow::CenterOnWindow(QWidget* window)
{
    // Held in a QPointer, which becomes null by itself if the window is destroyed before the box
    // is shown.
    centerWindow_ = window;
    if (isVisible())
        Center();
}

void MessageBoxWindow::Center() { WindowPlacement::MoveCenteredOnWindow(this, centerWindow_); }

int MessageBoxWindow::DoModal()
{
    {
        // The lock ends with this block, before exec(). Held during the modal loop, it would block
        // the other users of the queue and deadlock on a second box opened from that loop.
        auto& seam = Seam();
        std::lock_guard lock(seam.mutex);
        if (!seam.answers.empty()) {
            const int answer = seam.answers.front();
            seam.answers.pop_front();
            seam.answered.push_back(box_);
            return answer;
        }
    }
    return exec();
}

void MessageBoxWindow::SetNextAnswer(int answer)
{
    auto& seam = Seam();
    std::lock_guard lock(seam.mutex);
    seam.answers.push_back(answer);
}

std::vector<MessageBoxDlg> MessageBoxWindow::TakeAnsweredBoxes()
{
    auto& seam = Seam();
    std::lock_guard lock(seam.mutex);
    // Empties the list under the same lock, so a box is reported once.
    return std::exchange(seam.answered, {});
}

void MessageBoxWindow::showEvent(QShowEvent* event)
{
    // On showing, this runs after SkinnedDialog::setVisible has done its own placement, so this
    // position comes last.
    Center();
    QDialog::showEvent(event);
}
