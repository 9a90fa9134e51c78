/*
 * Draws the keyboard focus frame and sets a window's Tab order from the positions of its controls.
 * The ordering gathers the focusable controls, sorts the shown ones into rows, appends the hidden
 * ones and links neighbours pairwise.
 */
#include "ui/FocusMark.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>
#include <vector>

void DrawFocusMark(QPainter& painter, const QRect& box)
{
    if (box.width() < 3 || box.height() < 3)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(kFocusMarkColor, 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel centres the one-pixel pen on a pixel column, which keeps the antialiased
    // straight edges sharp. A box 100 by 30 gets its frame on columns 2 and 97.
    const qreal inset = std::min(box.width(), box.height()) >= 24 ? 2.5 : 0.5;
    painter.drawRoundedRect(QRectF(box).adjusted(inset, inset, -inset, -inset), 3, 3);
    painter.restore();
}

void OrderTabByPosition(QWidget* window)
{
    struct Control {
        QWidget* widget;
        QRect box;  // in `window`'s coordinates
    };
    std::vector<Control> shown, hidden;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        // A control's own parts (inside another control that takes the focus) are its business.
        bool part = false;
        for (QWidget* p = w->parentWidget(); p && p != window && !part; p = p->parentWidget())
            part = (p->focusPolicy() & Qt::TabFocus) != 0;
        if (part)
            continue;
        // Mapping to the window makes controls with different parents comparable. isVisibleTo also
        // works before the window itself is shown.
        const Control c{w, QRect(w->mapTo(window, QPoint(0, 0)), w->size())};
        (w->isVisibleTo(window) ? shown : hidden).push_back(c);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const Control& a, const Control& b) {
        return a.box.top() != b.box.top() ? a.box.top() < b.box.top() : a.box.left() < b.box.left();
    });
    std::vector<QWidget*> order;
    for (std::size_t start = 0; start < shown.size();) {
        std::size_t end = start + 1;
        // The first control's bottom bounds the whole row. If it spans 10 to 29, a control with
        // top 25 joins it and one with top 30 starts the next row.
        while (end < shown.size() && shown[end].box.top() <= shown[start].box.bottom())
            ++end;
        std::stable_sort(shown.begin() + static_cast<std::ptrdiff_t>(start),
                         shown.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Control& a, const Control& b) { return a.box.left() < b.box.left(); });
        for (std::size_t i = start; i < end; ++i)
            order.push_back(shown[i].widget);
        start = end;
    }
    for (const Control& c : hidden)
        order.push_back(c.widget);
    // Each call puts the second widget after the first, so the pairs must be linked from front to
    // back.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}
