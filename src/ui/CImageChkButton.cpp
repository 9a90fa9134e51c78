/*
 * Draws a check box image with an optional caption and turns a left click or Space into clicked().
 * The stored check state picks the image, but input does not alter it: the owner answers the
 * signal with SetCheck. Caption text, font and box are worked out afresh on each use, so painting
 * and the tooltip fit the same text in the same way.
 */
#include "ui/CImageChkButton.h"

#include "core/TextTable.h"
#include "ui/FocusMark.h"
#include "ui/ImageButtonState.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

CImageChkButton::CImageChkButton(int uncheckedId, int checkedId, QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_NoMousePropagation);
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
    // SetTextOffset has to come after this call, or its offsets are lost.
    textOffsetX_ = textOffsetY_ = 0;
    UpdateToolTip();
}

void CImageChkButton::SetTextOffset(int x, int y)
{
    textOffsetX_ = x;
    textOffsetY_ = y;
    UpdateToolTip();
}

void CImageChkButton::SetTextFont(int, const QString&) {}

QString CImageChkButton::CaptionText() const
{
    return textKey_.empty() ? QString() : QString::fromStdString(TextTable::GetInstance().GetText(textKey_));
}

QFont CImageChkButton::CaptionFont() const { return MakeCellHeightFont(fontHeight_ > 0 ? fontHeight_ : 12); }

// The offsets move the left and top edges while right and bottom stay, so they shrink the box: a
// widget 100 wide with an x offset of 24 leaves 76 for the caption.
QRect CImageChkButton::CaptionBox() const { return rect().adjusted(textOffsetX_, textOffsetY_, 0, 0); }

FittedText CImageChkButton::FittedCaption() const
{
    const QRect box = CaptionBox();
    return FitText(CaptionText(), CaptionFont(), box.width(), box.height(), false);
}

void CImageChkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawTransparent(painter, 0, 0, checkState_ == 1 ? checked_ : unchecked_, 0x000000);
    // With an image 20 wide, a caption offset of 24 and a fitted width of 50, the mark ends at
    // max(22, 24 + 50 + 3) = 77, then is held to the widget's width.
    int markRight = imageWidth_ + 2;  // the frame of the focus mark: the box and its caption
    if (!textKey_.empty()) {
        painter.setFont(CaptionFont());
        painter.setPen(ColorRefToQColor(textColor));
        const FittedText fitted = FittedCaption();
        DrawFittedText(painter, CaptionBox(), Qt::AlignLeft, fitted);
        UpdateToolTip();  // the language may have changed the caption
        if (fitted.width > 0)
            markRight = std::max(markRight, CaptionBox().left() + fitted.width + 3);
    }
    if (hasFocus())
        DrawFocusMark(painter, QRect(0, 0, std::min(markRight, width()), height()));
}

void CImageChkButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        // Holding Space down gives one click; the repeats are still accepted, so they do not
        // travel on to the parent.
        if (!event->isAutoRepeat())
            emit clicked();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CImageChkButton::UpdateToolTip() { SetToolTipWhenCut(this, FittedCaption(), CaptionText()); }

void CImageChkButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateToolTip();
}

// Overridden empty so that the press stays accepted, unlike in QWidget; the widget then receives
// the matching release even when the pointer has left it.
void CImageChkButton::mousePressEvent(QMouseEvent*) {}

void CImageChkButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Only schedules the paint, so a state set by a directly connected slot is already in place
    // when the box is drawn.
    update();
    const QPoint p = event->position().toPoint();
    if (ImageButtonState::IsInside(p.x(), p.y(), width(), height()))
        emit clicked();
}
