#include "ui/FocusMark.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>

void DrawFocusMark(QPainter& painter, const QRect& box)
{
    if (box.width() < 3 || box.height() < 3)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(kFocusMarkColor, 1));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = std::min(box.width(), box.height()) >= 24 ? 2.5 : 0.5;
    painter.drawRoundedRect(QRectF(box).adjusted(inset, inset, -inset, -inset), 3, 3);
    painter.restore();
}

void SetTabOrder(std::initializer_list<QWidget*> widgets)
{
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    if (widgets.size() > 0)
        (*widgets.begin())->setFocus();
}
