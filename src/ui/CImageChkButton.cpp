#include "ui/CImageChkButton.h"

#include "core/TextTable.h"
#include "ui/ImageButtonState.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"

#include <QMouseEvent>
#include <QPainter>

CImageChkButton::CImageChkButton(int uncheckedId, int checkedId, QWidget* parent) : QWidget(parent)
{
    unchecked_ = LoadSkinImage(uncheckedId).image;
    checked_ = LoadSkinImage(checkedId).image;
    imageWidth_ = unchecked_.width();
    imageHeight_ = unchecked_.height();
    resize(imageWidth_, imageHeight_);
}

int CImageChkButton::SetCheck(int state)
{
    previousState_ = checkState_;
    checkState_ = state;
    return state;
}

void CImageChkButton::SetText(const std::string& key, int fontHeight)
{
    textKey_ = key;
    fontHeight_ = fontHeight;
    textOffsetX_ = textOffsetY_ = 0;
}

void CImageChkButton::SetTextOffset(int x, int y)
{
    textOffsetX_ = x;
    textOffsetY_ = y;
}

void CImageChkButton::SetTextFont(int, const QString&) {}

void CImageChkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawTransparent(painter, 0, 0, checkState_ == 1 ? checked_ : unchecked_, 0x000000);
    if (textKey_.empty())
        return;
    painter.setFont(MakeCellHeightFont(fontHeight_ > 0 ? fontHeight_ : 12));
    painter.setPen(ColorRefToQColor(textColor));
    const QRect rect = this->rect().adjusted(textOffsetX_, textOffsetY_, 0, 0);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromStdString(TextTable::GetInstance().GetText(textKey_)));
}

void CImageChkButton::mousePressEvent(QMouseEvent*) {}

void CImageChkButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    update();
    const QPoint p = event->position().toPoint();
    if (ImageButtonState::IsInside(p.x(), p.y(), width(), height()))
        emit clicked();
}
