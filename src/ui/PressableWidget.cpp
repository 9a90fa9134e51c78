/*
 * Turns Qt mouse and key events into a button state and the clicked() signal. Mouse events feed
 * press_, while keys emit clicked() directly and leave that state alone.
 */
#include "ui/PressableWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>

PressableWidget::PressableWidget(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt reports moves only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_NoMousePropagation);
}

void PressableWidget::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key clicks once. Repeats are still accepted below, so they do not reach the
        // parent.
        if (!event->isAutoRepeat() && event->modifiers() == Qt::NoModifier)
            emit clicked();
        event->accept();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void PressableWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    press_.LButtonDown();
    update();
}

void PressableWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (press_.MouseMove(p.x(), p.y(), width(), height()))
        update();
}

void PressableWidget::leaveEvent(QEvent*)
{
    press_.MouseLeave();
    update();
}

void PressableWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    const bool click = press_.LButtonUp(p.x(), p.y(), width(), height());
    update();
    // Emitted last, as a slot may close the window; no member is touched afterwards.
    if (click)
        emit clicked();
}
