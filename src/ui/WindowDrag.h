#pragma once
// WindowDrag: moving a frameless window by its body. A left press arms it; the drag starts only
// once the pointer has travelled QApplication::startDragDistance() pixels (Manhattan length,
// screen pixels) with the left button still down, and from then on the window follows the whole
// movement from the press (the point grabbed stays under the pointer) until the button is
// released. A tap - a press released where it was made - moves nothing. A maximised or
// full-screen window, and every window where the platform does not let a program place its
// windows, is handed to the window system's move at that point instead.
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
    // Any mouse move over the window: starts the drag of `window`'s top-level window once the
    // press has been dragged far enough, then moves it with the pointer. True when the event
    // started or carried the drag (it is then used up). A move without the left button held ends
    // the press.
    bool Move(QWidget* window, const QMouseEvent& event);
    // A release or a double-click: the drag ends; no drag will start from this press.
    void Cancel() { pressed_ = following_ = false; }
    bool Pending() const { return pressed_; }

    // Told of each drag's start (tests record them); while one is set, a window handed to the
    // window system's move is not (the offscreen platform has no window system to move it).
    using Starter = std::function<void(QWindow*)>;
    static void SetStarter(Starter starter);

private:
    QPoint pressAt_;   // global position of the press
    QPoint windowAt_;  // the window's position when the drag started
    bool pressed_ = false;
    bool following_ = false;  // the window follows the pointer
};
