/*
 * Builds the modal choice between two close behaviours and applies it when confirmed. Both check
 * boxes feed Choose, which keeps their marks and chosenAction_ in step. accept then reads
 * chosenAction_ to pick one of the main window callbacks and puts the value in the shared
 * LauncherContext before saving it. Rejecting reaches none of this, so the stored options stay as
 * they were.
 */
#include "shell/KEsuQuitDlg.h"

#include "core/LauncherContext.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CXColorStatic.h"

namespace {

constexpr ColorRef kTextColor = 0xBCBCC2;
constexpr ColorRef kTitleBack = 0x131313;
constexpr ColorRef kBack = 0x262524;
// First row of the separator line the background art (468) draws under the explanation.
constexpr int kSeparatorTop = 117;

QString Text(const char* key) { return QString::fromStdString(TextTable::GetInstance().GetText(key)); }

}  // namespace

KEsuQuitDlg::KEsuQuitDlg(Actions actions, QWidget* parent)
    : SkinnedDialog(468, kBack, QSize(392, 236), parent),
      actions_(std::move(actions)),
      ok_(new CImageButton(423, 425, 426, -1, this)),
      close_(new CImageButton(419, 421, 422, -1, this)),
      tray_(new CImageChkButton(345, 346, this)),
      quit_(new CImageChkButton(345, 346, this)),
      title_(new CXColorStatic(this, CXColorStatic::kLeft)),
      text_(new CXColorStatic(this, CXColorStatic::kLeft))
{
    const int w = width();
    const int h = height();

    // Both buttons take the OK image's size and mirror each other, two thirds of a button width
    // from the sides. With bw 90 the margin is 60, so OK starts at w - 150.
    const int bw = ok_->ImageWidth();
    const int bh = ok_->ImageHeight();
    const int y = h - bh - 10;
    close_->setGeometry(2 * bw / 3, y, bw, bh);
    close_->SetText("TXT_Close", 15);
    ok_->setGeometry(w - bw - 2 * bw / 3, y, bw, bh);
    ok_->SetText("TXT_Ok", 15);
    connect(ok_, &CImageButton::clicked, this, &KEsuQuitDlg::accept);
    connect(close_, &CImageButton::clicked, this, &KEsuQuitDlg::reject);

    title_->setGeometry(7, 1, w - 10, 30);
    title_->SetWindowText(Text("TXT_SetButton"));
    title_->SetTextColor(kTextColor, false);
    title_->SetBackgroundColor(kTitleBack, false);
    title_->SetBold(true, false);
    title_->SetFont(QStringLiteral("Tahoma"), 12, false);

    // Down to the skin's separator line (y 117), never over it.
    text_->setGeometry(15, 38, w - 30, kSeparatorTop - 38);
    // One arg call fills all three places at once, so a percent sign inside a translated text is
    // not taken for a placeholder.
    text_->SetWindowText(QStringLiteral("%1\n%2\n%3").arg(Text("TXT_close1"), Text("TXT_close2"), Text("TXT_close3")));
    text_->SetTextColor(kTextColor, false);
    text_->SetBackgroundColor(kBack, false);
    text_->SetBold(false, false);
    text_->FitFont(11);

    struct Box {
        CImageChkButton* box;
        int y;
        const char* key;
        int action;
    };
    // The action is captured by value because the Box list is gone by the time a click arrives.
    for (const Box& b : {Box{tray_, 125, "TXT_TrayMin", 0}, Box{quit_, 160, "TXT_DirectClose", 1}}) {
        b.box->setGeometry(10, b.y, w - 20, b.box->ImageHeight() + 3);  // the caption may run to the margin
        b.box->SetText(b.key, 16);
        b.box->SetTextOffset(20, 0);
        b.box->SetTextFont(11, QStringLiteral("Tahoma"));
        connect(b.box, &CImageChkButton::clicked, this, [this, action = b.action] { Choose(action); });
    }
    tray_->setFocus();
    Choose(0);
}

void KEsuQuitDlg::Choose(int action)
{
    // Both marks are set on each click, so clicking the box that is already chosen leaves it
    // checked. Any action other than 1 marks the tray box.
    quit_->SetCheck(action == 1 ? 1 : 0);
    tray_->SetCheck(action == 1 ? 0 : 1);
    chosenAction_ = action;
    update();
}

void KEsuQuitDlg::accept()
{
    // The dialog is hidden with its result set before the main window is touched, and exec()
    // returns only after this method ends.
    done(kIdOk);
    LauncherContext& context = LauncherContext::GetInstance();
    context.SetCloseAction(chosenAction_);
    if (chosenAction_ == 1) {
        if (actions_.closeMainWindow)
            actions_.closeMainWindow();
    } else if (actions_.hideMainWindow) {
        actions_.hideMainWindow();
    }
    // A failed save is only logged; the choice stays in the context.
    if (!context.SaveUserOptions())
        KLOG("KEsuQuitDlg: the user options could not be saved");
}
