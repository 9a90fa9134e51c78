#include "ui/WindowDrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {

WindowDrag::Starter& StarterSetting()
{
    static WindowDrag::Starter starter;
    return starter;
}

}  // namespace

void WindowDrag::SetStarter(Starter starter) { StarterSetting() = std::move(starter); }

void WindowDrag::Press(const QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return;
    pressAt_ = event.globalPosition().toPoint();
    pressed_ = true;
}

bool WindowDrag::Move(QWidget* window, const QMouseEvent& event)
{
    if (!pressed_)
        return false;
    if (!(event.buttons() & Qt::LeftButton)) {
        pressed_ = false;
        return false;
    }
    if ((event.globalPosition().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
        return false;
    pressed_ = false;
    QWindow* handle = window ? window->window()->windowHandle() : nullptr;
    if (!handle)
        return false;
    if (const Starter& starter = StarterSetting())
        starter(handle);
    else
        handle->startSystemMove();
    return true;
}
