/*
 * Shows a text on a coloured ground, fitted to a box that the offsets can move. Setters change the
 * stored text, font or colours, refresh the tooltip and then paint at once or schedule it.
 * Fitted() is the one measurement behind FitFont, the tooltip and the painting, so they agree on
 * what is cut.
 */
#include "ui/CXColorStatic.h"

#include "ui/UiFont.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include <algorithm>

// The colours are read from the palette once, so later palette changes do not reach them. font_ is
// built from points_, which must therefore stay declared before it.
CXColorStatic::CXColorStatic(QWidget* parent, Align align_)
    : QWidget(parent),
      align(align_),
      textColor_(QColorToColorRef(palette().color(QPalette::ButtonText))),
      backColor_(QColorToColorRef(palette().color(QPalette::Button))),
      font_(MakePointFont(points_, false))
{
}

void CXColorStatic::SetWindowText(const QString& text)
{
    text_ = text;
    UpdateToolTip();
    update();
}

void CXColorStatic::SetTextColor(ColorRef color, bool redraw)
{
    textColor_ = color;
    Redraw(redraw);
}

void CXColorStatic::SetBackgroundColor(ColorRef color, bool redraw)
{
    backColor_ = color;
    Redraw(redraw);
}

void CXColorStatic::SetBold(bool bold, bool redraw)
{
    bold_ = bold;
    font_.setWeight(bold ? QFont::Bold : QFont::Normal);
    Redraw(redraw);
}

void CXColorStatic::SetFont(const QString&, int points, bool redraw)
{
    // Every face is drawn with the bundled font (layouts must not depend on installed fonts).
    points_ = points;
    font_ = MakePointFont(points, bold_);
    Redraw(redraw);
}

void CXColorStatic::FitFont(int points)
{
    // FitFont(12) tries 12, 11, 10 and 9 and stops at the first size that is not cut; if none
    // fits, 9 stays. A start below 9 leaves the font as it was.
    for (int p = points; p >= 9; --p) {
        SetFont(QString(), p, false);
        if (!Fitted().elided)
            return;
    }
}

void CXColorStatic::WidenToText(int minWidth)
{
    // Two pixels of room on either side, as the glyphs' side bearings may reach past the advance.
    const int need = QFontMetrics(font_).horizontalAdvance(text_) + 4;
    // This sets the width and can also narrow the box: a need of 65 with minWidth 80 turns a box
    // 120 wide into one of 80.
    resize(std::max(minWidth, need), height());
}

void CXColorStatic::Redraw(bool redraw)
{
    UpdateToolTip();
    if (redraw)
        repaint();
    else
        update();
}

// Clipping after the move costs room on either side: a widget 100 wide keeps 90 for an x offset of
// 10 and also for -10.
QRect CXColorStatic::TextBox() const { return rect().translated(textOffsetX, textOffsetY).intersected(rect()); }

FittedText CXColorStatic::Fitted() const
{
    const QRect box = TextBox();
    return FitText(text_, font_, box.width(), box.height(), !singleLine);
}

void CXColorStatic::UpdateToolTip() { SetToolTipWhenCut(this, Fitted(), text_); }

void CXColorStatic::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateToolTip();
}

void CXColorStatic::paintEvent(QPaintEvent*)
{
    UpdateToolTip();  // the owner may have changed singleLine or the offsets since
    QPainter painter(this);
    if (paintGround)
        painter.fillRect(rect(), ColorRefToQColor(backColor_));
    if (text_.isEmpty())
        return;
    painter.setFont(font_);
    painter.setPen(ColorRefToQColor(textColor_));
    const Qt::Alignment h = align == kCenter ? Qt::AlignHCenter : align == kRight ? Qt::AlignRight : Qt::AlignLeft;
    DrawFittedText(painter, TextBox(), h, Fitted());
}
