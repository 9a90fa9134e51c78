#pragma once
// WindowDrag: moving a frameless window by its body. A left press arms it; the window system's
// move starts only once the pointer has travelled QApplication::startDragDistance() pixels
// (Manhattan length, screen pixels) with the left button still down. A tap - a press released
// where it was made - moves nothing: a window manager's move begun on the press itself would keep
// the window on the pointer until the next click.
//
// The owner feeds it the mouse events of the points that drag its window. UI thread only.
#include <QPoint>

#include <functional>

class QMouseEvent;
class QWidget;
class QWindow;

class WindowDrag {
public:
    // A left press at a point that drags the window; other buttons are ignored.
    void Press(const QMouseEvent& event);
    // Any mouse move over the window: starts the move of `window`'s top-level window once the
    // press has been dragged far enough. True when the move started now (the event is then used
    // up). A move without the left button held ends the press.
    bool Move(QWidget* window, const QMouseEvent& event);
    // A release or a double-click: no move will start from this press.
    void Cancel() { pressed_ = false; }
    bool Pending() const { return pressed_; }

    // What starts the window system's move; empty restores QWindow::startSystemMove. Tests
    // record the starts here (the offscreen platform has no window system to move anything).
    using Starter = std::function<void(QWindow*)>;
    static void SetStarter(Starter starter);

private:
    QPoint pressAt_;  // global position of the press
    bool pressed_ = false;
};
