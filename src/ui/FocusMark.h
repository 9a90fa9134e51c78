#pragma once
// The focus mark of the skinned controls: a one-pixel rounded frame in the skin's light accent
// colour just inside a control's box, drawn over its images while it has the keyboard focus.
// UI thread only.
#include <QColor>
#include <QRect>

#include <initializer_list>

class QPainter;
class QWidget;

inline const QColor kFocusMarkColor(120, 152, 235);

void DrawFocusMark(QPainter& painter, const QRect& box);

// Tab goes from each of `widgets` to the next, in this order (hidden or disabled ones are skipped
// when Tab is pressed), and the first of them has the focus when their window opens.
void SetTabOrder(std::initializer_list<QWidget*> widgets);
