#pragma once
// The focus mark of the skinned controls: a one-pixel rounded frame of a pale tint of the skin's
// accent, drawn over a control's images while it has the keyboard focus - two pixels inside the
// box of a button with a face (inside the face's own border, and seen on the accent-coloured
// faces too), at the edge of a small one. UI thread only.
#include <QColor>
#include <QRect>

#include <initializer_list>

class QPainter;
class QWidget;

inline const QColor kFocusMarkColor(226, 232, 255);

void DrawFocusMark(QPainter& painter, const QRect& box);

// Tab goes from each of `widgets` to the next, in this order (hidden or disabled ones are skipped
// when Tab is pressed), and the first of them has the focus when their window opens.
void SetTabOrder(std::initializer_list<QWidget*> widgets);
