#include "ui/CXColorStatic.h"

#include "ui/UiFont.h"

#include <QPainter>
#include <QPalette>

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

void CXColorStatic::Redraw(bool redraw)
{
    if (redraw)
        repaint();
    else
        update();
}

void CXColorStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorRefToQColor(backColor_));
    if (text_.isEmpty())
        return;
    painter.setFont(font_);
    painter.setPen(ColorRefToQColor(textColor_));
    int flags = align == kCenter ? Qt::AlignHCenter : align == kRight ? Qt::AlignRight : Qt::AlignLeft;
    flags |= Qt::AlignVCenter;
    flags |= singleLine ? Qt::TextSingleLine : Qt::TextWordWrap;
    painter.drawText(rect().translated(textOffsetX, textOffsetY), flags, text_);
}
