#pragma once
// The focus mark of the skinned controls: a one-pixel rounded frame of a pale tint of the skin's
// accent, drawn over a control's images while it has the keyboard focus - two pixels inside the
// box of a button with a face (inside the face's own border, and seen on the accent-coloured
// faces too), at the edge of a small one. UI thread only.
#include <QColor>
#include <QRect>

class QPainter;
class QWidget;

inline const QColor kFocusMarkColor(226, 232, 255);

void DrawFocusMark(QPainter& painter, const QRect& box);

// Tab goes through the controls of `window` that take the focus by Tab in the order they stand on
// the screen: row by row from the top, each row from the left. A row is the topmost control not
// yet placed and every control whose top is above that one's bottom. Controls hidden now follow
// the shown ones (Tab skips them, and they sit in no row). Call once the controls are placed and
// shown or hidden; the skinned dialogs do it each time they show.
void OrderTabByPosition(QWidget* window);
