/*
 * Keeps a list of IDs and five fixed pairs of buttons in step: row i shows ids_[i], so the index a
 * click handler captured is also the list index. The buttons are made once and Relayout only
 * fills, places, shows or hides them, which is why adding and removing an ID both call it.
 */
#include "ui/dialogs/CAccoutListDlg.h"

#include "core/UserAccounts.h"
#include "ui/CImageButton.h"

#include <QPainter>

CAccoutListDlg::CAccoutListDlg(std::filesystem::path file, std::function<void(const std::string&)> onPick,
                               QWidget* parent)
    : QWidget(parent), file_(std::move(file)), onPick_(std::move(onPick))
{
    for (int i = 0; i < 5; ++i) {
        accounts_[i] = new CImageButton(357, 360, 358, -1, this);
        accounts_[i]->textColor = 0xBCBCC2;
        accounts_[i]->SetSecondText(QString(), 16);
        removes_[i] = new CImageButton(356, 355, 353, -1, this);
        connect(accounts_[i], &CImageButton::clicked, this, [this, i] {
            // The ID is copied before the callback runs, so the callback may change the list;
            // GetAccount also writes the file.
            const std::string id = GetAccount(i);
            hide();
            if (onPick_)
                onPick_(id);
        });
        connect(removes_[i], &CImageButton::clicked, this, [this, i] { RemoveAccount(i); });
    }
    LoadAccounts();
    Relayout();
}

void CAccoutListDlg::LoadAccounts() { ids_ = LoadUserAccounts(file_); }

void CAccoutListDlg::SaveAccounts() { SaveUserAccounts(file_, ids_); }

void CAccoutListDlg::AddAccount(const std::string& id)
{
    // A refused ID leaves both the file and the rows untouched.
    if (!AddUserAccount(ids_, id))
        return;
    SaveAccounts();
    Relayout();
}

void CAccoutListDlg::RemoveAccount(int index)
{
    // The negative test comes first, as the cast would turn -1 into a huge index.
    if (index < 0 || !RemoveUserAccount(ids_, static_cast<std::size_t>(index)))
        return;
    Relayout();
    // An emptied list deletes the file instead of writing it; the error_code overload of remove
    // reports a failure without throwing.
    if (ids_.empty()) {
        hide();
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    } else {
        SaveAccounts();
    }
}

std::string CAccoutListDlg::GetAccount(int index)
{
    SaveAccounts();
    return index >= 0 && static_cast<std::size_t>(index) < ids_.size() ? ids_[static_cast<std::size_t>(index)]
                                                                       : std::string();
}

void CAccoutListDlg::Relayout()
{
    int y = 0;
    for (int i = 0; i < 5; ++i) {
        const bool shown = static_cast<std::size_t>(i) < ids_.size() && i < 5;
        CImageButton* account = accounts_[i];
        account->ReplaceSecondText(shown ? QString::fromStdString(ids_[static_cast<std::size_t>(i)]) : QString());
        account->setGeometry(0, y, account->ImageWidth(), account->ImageHeight());
        removes_[i]->setGeometry(account->ImageWidth(), y, removes_[i]->ImageWidth(), removes_[i]->ImageHeight());
        account->setVisible(shown);
        removes_[i]->setVisible(shown);
        // Hidden rows take no height: two IDs with images 30 pixels high give 60, no IDs give 0.
        if (shown)
            y += account->ImageHeight();
    }
    height_ = y;
    resize(kWidth, height_);
}

void CAccoutListDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x13, 0x13, 0x13));
}
