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

// The window system's move keeps the window where it is against the pointer as it is when the
// move starts, which is past the drag distance: the travel until then would be lost. So the
// window follows the pointer itself wherever the platform lets a program place its windows.
bool PlacesWindowsItself() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

void WindowDrag::SetStarter(Starter starter) { StarterSetting() = std::move(starter); }

void WindowDrag::Press(const QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return;
    pressAt_ = event.globalPosition().toPoint();
    pressed_ = true;
    following_ = false;
}

bool WindowDrag::Move(QWidget* window, const QMouseEvent& event)
{
    if (!pressed_)
        return false;
    if (!(event.buttons() & Qt::LeftButton)) {
        Cancel();
        return false;
    }
    QWidget* top = window ? window->window() : nullptr;
    const QPoint travel = event.globalPosition().toPoint() - pressAt_;
    if (following_) {
        top->move(windowAt_ + travel);
        return true;
    }
    if (travel.manhattanLength() < QApplication::startDragDistance())
        return false;
    QWindow* handle = top ? top->windowHandle() : nullptr;
    if (!handle) {
        Cancel();
        return false;
    }
    if (const Starter& starter = StarterSetting())
        starter(handle);
    // A maximised or full-screen window is the window system's to take out of that state.
    if (PlacesWindowsItself() && !(top->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        following_ = true;
        windowAt_ = top->pos();
        top->move(windowAt_ + travel);
        return true;
    }
    pressed_ = false;
    if (!StarterSetting())
        handle->startSystemMove();
    return true;
}
