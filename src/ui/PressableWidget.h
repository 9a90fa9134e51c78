#pragma once
// PressableWidget: the mouse and key handling shared by the image push buttons. It feeds press,
// move, leave and release into ImageButtonState, repaints when the protocol says so and emits
// clicked() for a press released inside. Tab reaches it (it takes no focus from a click), and
// Space or Enter while it has the focus click it; the subclasses draw the focus mark. A press on
// a disabled button goes nowhere (not to the window behind it, which would take it for a drag).
// UI thread only.
#include "ui/ImageButtonState.h"

#include <QWidget>

class PressableWidget : public QWidget {
    Q_OBJECT
public:
    explicit PressableWidget(QWidget* parent = nullptr);

    // 0 normal, 1 hover, 2 pressed.
    int State() const { return press_.state; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ImageButtonState press_;
};
