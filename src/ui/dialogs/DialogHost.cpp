/*
 * Holds the process-wide DialogHost and the helpers the dialogs share for placing, error boxes,
 * captions and option controls. The caption helpers try sizes from large to small and read the
 * control's own measurement after each SetText, so the control must have its geometry before they
 * are called.
 */
#include "ui/dialogs/DialogHost.h"

#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "net/WebApi.h"

#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CXColorStatic.h"

#include "ui/UiFont.h"
#include "ui/WindowPlacement.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <algorithm>

DialogHost& Host()
{
    static DialogHost host;
    return host;
}

std::shared_ptr<WebApi> HostWebApi()
{
    // Created on first use and stored in the host, so later callers share it; one set earlier is
    // kept.
    if (!Host().webApi)
        Host().webApi = std::make_shared<NetworkWebApi>();
    return Host().webApi;
}

void CenterOnMainWindow(QWidget* dialog) { WindowPlacement::MoveCenteredOnWindow(dialog, Host().mainWindow); }

QString TextOf(const std::string& key) { return QString::fromStdString(TextTable::GetInstance().GetText(key)); }

void ShowErrorBox(const char* titleKey, const char* messageKey)
{
    const TextTable& texts = TextTable::GetInstance();
    MessageBoxDlg box;
    box.SetText(texts.GetText(titleKey), texts.GetText(messageKey));
    box.SetOkOnly();
    box.CenterOnMainWindow();
    box.DoModal();
}

void FitCaption(CImageButton* button, const std::string& key, int fontHeight, int maxWidth)
{
    // With fontHeight 16 this tries 16, 15 and 14. A fontHeight under kMinCaptionCell would skip
    // the loop and leave the caption unset.
    for (int h = fontHeight; h >= kMinCaptionCell; --h) {
        button->SetText(key, h);
        if (!button->FittedCaption().elided)
            return;
    }
    // Still too long at the smallest size: the button grows to the left, up to `maxWidth`.
    const int need = button->MeasureCaption().width() + (button->width() - button->CaptionBox().width()) + 4;
    // A maxWidth below the present width, such as the default 0, never narrows the button. For a
    // width of 100, a caption box of 84 and a caption of 110, need is 110 + 16 + 4 = 130; a
    // maxWidth of 116 limits it to 116.
    const int wide = std::min(need, std::max(maxWidth, button->width()));
    if (wide > button->width()) {
        button->stretchImage = true;
        // QRect::right() is left + width - 1, so the 1 restores the true edge: from x 50 and width
        // 100, a new width of 116 gives x 34 and still ends at 150.
        button->setGeometry(button->geometry().right() + 1 - wide, button->y(), wide, button->height());
    }
}

void FitCaption(CImageChkButton* box, const std::string& key, int fontHeight, QPoint textOffset)
{
    // No widening here: when no size fits, the smallest one tried stays.
    for (int h = fontHeight; h >= kMinCaptionCell; --h) {
        box->SetText(key, h);
        box->SetTextOffset(textOffset.x(), textOffset.y());
        if (!box->FittedCaption().elided)
            return;
    }
}

QComboBox* MakeOptionList(QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setFont(MakePointFont(9, false));
    list->setStyleSheet(QStringLiteral("QComboBox { background: #131313; color: white; border: 1px solid #3a3535; "
                                       "padding-left: 4px; } QComboBox:focus { border: 1px solid #7898eb; } QComboBox "
                                       "QAbstractItemView { background: #131313; "
                                       "color: white; selection-background-color: #2d0015; }"));
    list->hide();
    return list;
}

CXColorStatic* MakeOptionText(QWidget* parent, std::uint32_t color, std::uint32_t back, int points, bool bold)
{
    auto* text = new CXColorStatic(parent, CXColorStatic::kLeft);
    text->SetTextColor(color, false);
    text->SetBackgroundColor(back, false);
    text->SetBold(bold, false);
    text->SetFont(QStringLiteral("Tahoma"), points, false);
    text->singleLine = true;
    return text;
}
