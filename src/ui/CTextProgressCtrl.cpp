/*
 * Paints a progress bar with up to two texts from a range and position kept in state_. Position
 * changes go through state_ and schedule a paint, which turns the state's fraction into a pixel
 * edge; a timer drives the same path in marquee mode. Colour settings are stored raw and resolved
 * against the palette when read. Shown() decides which texts appear and how far they are cut, and
 * both painting and the tooltip ask it, so the tooltip appears exactly when a drawn text lost
 * characters.
 */
#include "ui/CTextProgressCtrl.h"

#include "ui/TextFit.h"
#include "ui/UiFont.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QTimerEvent>
#include <QToolTip>

#include <algorithm>

namespace {

// One marquee direction for every bar of the process: two bars reverse together.
int g_marqueeDirection = 1;

}  // namespace

// The slot is written before repaint() because that call paints synchronously and reads the new
// value. The position setters use update() instead, which lets Qt merge a burst of changes into
// one paint.
template <typename T> T CTextProgressCtrl::StoreAndRepaint(T& slot, T value)
{
    const T old = slot;
    slot = value;
    repaint();
    return old;
}

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent), textFont_(MakeCellHeightFont(15, 700)) {}

void CTextProgressCtrl::SetTextFont(int height, int weight) { textFont_ = MakeCellHeightFont(height, weight); }

void CTextProgressCtrl::SetLeftText(const QString& text) { leftText_ = text; }

void CTextProgressCtrl::SetRightText(const QString& text) { rightText_ = text; }

// Range and step changes request no paint; a new range becomes visible with the next one.
std::uint32_t CTextProgressCtrl::SetRange(std::uint32_t packed) { return state_.SetRange(packed); }

std::uint32_t CTextProgressCtrl::SetRange32(std::int32_t lower, std::int32_t upper)
{
    return state_.SetRange32(lower, upper);
}

std::int32_t CTextProgressCtrl::GetRange(bool wantLower, std::int32_t* pair) const
{
    // Both bounds are written whatever wantLower says; that flag chooses the return value alone.
    if (pair) {
        pair[0] = state_.lower;
        pair[1] = state_.upper;
    }
    return wantLower ? state_.lower : state_.upper;
}

std::int32_t CTextProgressCtrl::SetPos(std::int32_t position)
{
    const std::int32_t old = state_.SetPos(position);
    update();
    return old;
}

std::int32_t CTextProgressCtrl::DeltaPos(std::int32_t delta)
{
    const std::int32_t old = state_.DeltaPos(delta);
    update();
    return old;
}

std::int32_t CTextProgressCtrl::SetStep(std::int32_t step) { return state_.SetStep(step); }

std::int32_t CTextProgressCtrl::StepIt()
{
    const std::int32_t old = state_.StepIt();
    update();
    return old;
}

ColorRef CTextProgressCtrl::SetBarColor(ColorRef color) { return StoreAndRepaint(barColor_, color); }

ColorRef CTextProgressCtrl::SetBkColor(ColorRef color) { return StoreAndRepaint(barBackColor_, color); }

ColorRef CTextProgressCtrl::GetBarColor() const
{
    // Resolved at each call, so a bar left on kSystemColor follows later palette changes.
    return barColor_ == kSystemColor ? QColorToColorRef(palette().color(QPalette::Highlight)) : barColor_;
}

ColorRef CTextProgressCtrl::GetBkColor() const
{
    return barBackColor_ == kSystemColor ? QColorToColorRef(palette().color(QPalette::Button)) : barBackColor_;
}

bool CTextProgressCtrl::SetMarquee(bool on, int intervalMs)
{
    showText_ = 0;
    // A running timer is stopped first, so calling this again with a new interval replaces the old
    // tick and does not add a second one. An id of 0 stands for no timer.
    if (marqueeTimer_) {
        killTimer(marqueeTimer_);
        marqueeTimer_ = 0;
    }
    state_.marquee = on;
    if (on)
        marqueeTimer_ = startTimer(intervalMs);
    update();
    return on;
}

void CTextProgressCtrl::SetMarqueeSize(std::int32_t percent)
{
    state_.marqueeSize = percent;
    repaint();
}

void CTextProgressCtrl::SetVertical(bool vertical)
{
    vertical_ = vertical;
    update();
}

ColorRef CTextProgressCtrl::SetTextColorSetting(ColorRef color) { return StoreAndRepaint(textColorSetting_, color); }

ColorRef CTextProgressCtrl::GetTextColorSetting() const
{
    return textColorSetting_ == kSystemColor ? QColorToColorRef(palette().color(QPalette::WindowText))
                                             : textColorSetting_;
}

ColorRef CTextProgressCtrl::SetTextBackColorSetting(ColorRef color)
{
    return StoreAndRepaint(textBackColorSetting_, color);
}

ColorRef CTextProgressCtrl::GetTextBackColorSetting() const
{
    return textBackColorSetting_ == kSystemColor ? QColorToColorRef(palette().color(QPalette::Window))
                                                 : textBackColorSetting_;
}

std::int32_t CTextProgressCtrl::SetShowText(std::int32_t show) { return StoreAndRepaint(showText_, show); }

std::int32_t CTextProgressCtrl::SetTextMode(std::int32_t mode) { return StoreAndRepaint(textMode_, mode); }

void CTextProgressCtrl::timerEvent(QTimerEvent* event)
{
    // Compared with the current id, so ticks of any other timer leave the marquee where it is.
    if (event->timerId() != marqueeTimer_)
        return;
    state_.MarqueeTick(g_marqueeDirection);
    update();
}

void CTextProgressCtrl::paintEvent(QPaintEvent*)
{
    // An empty or reversed range draws nothing at all: no background and no texts either.
    if (state_.lower >= state_.upper)
        return;
    QPainter painter(this);
    const QColor bar = ColorRefToQColor(GetBarColor());
    const QColor back = ColorRefToQColor(GetBkColor());
    const double f = state_.Fraction();
    const QRect r = rect();

    if (!vertical_) {
        // The edge is the first column after the bar. A width of 200 at fraction 0.25 gives 50:
        // the bar fills columns 0 to 49 and the background 50 to 199. QRect built from two points
        // includes both corners, hence edge - 1; at fraction 0 that rectangle is empty.
        const int edge = r.left() + static_cast<int>(r.width() * f);
        if (!state_.marquee) {
            painter.fillRect(QRect(QPoint(r.left(), r.top()), QPoint(edge - 1, r.bottom())), bar);
            painter.fillRect(QRect(QPoint(edge, r.top()), r.bottomRight()), back);
        } else {
            int e = edge;
            // The block trails the edge by marqueeSize percent of the width, rounded to the
            // nearest pixel: 30 percent of 205 is (6150 + 50) / 100 = 62. With the edge at 50 the
            // start would be -12 and is clamped to 0, so the block slides in from the left.
            int s = e - (state_.marqueeSize * r.width() + 50) / 100;
            if (s < r.left())
                s = r.left();
            if (e > r.left() + r.width())
                e = r.left() + r.width();
            painter.fillRect(r, back);
            painter.fillRect(QRect(s, r.top(), std::max(0, e - s), r.height()), bar);
        }
    } else {
        const int bottom = r.top() + r.height();
        // Measured up from the bottom: a height of 100 at fraction 0.25 gives t = 75, so rows 75
        // to 99 are bar. In marquee mode the block starts at t and extends downwards.
        const int t = bottom - static_cast<int>(r.height() * f);
        if (!state_.marquee) {
            painter.fillRect(QRect(r.left(), r.top(), r.width(), t - r.top()), back);
            painter.fillRect(QRect(r.left(), t, r.width(), bottom - t), bar);
        } else {
            int top = std::max(t, r.top());
            int end = std::min(t + (state_.marqueeSize * r.height() + 50) / 100, bottom);
            painter.fillRect(r, back);
            painter.fillRect(QRect(r.left(), top, r.width(), std::max(0, end - top)), bar);
        }
    }

    const ShownTexts shown = Shown();
    if (shown.left.isEmpty() && shown.right.isEmpty())
        return;
    painter.setFont(textFont_);
    painter.setPen(ColorRefToQColor(textColor));
    if (!shown.right.isEmpty())
        painter.drawText(rightTextRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown.right);
    if (!shown.left.isEmpty())
        painter.drawText(leftTextRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown.left);
}

QString CTextProgressCtrl::ToolTipText() const
{
    if (!Shown().cut)
        return {};
    // trimmed() removes the separator when one text is empty, so an empty left text and "50%" give
    // just "50%".
    return QStringList{leftText_, rightText_}.join(QStringLiteral("  ")).trimmed();
}

// The tooltip follows the texts and rectangles of the moment, which owners set without telling.
bool CTextProgressCtrl::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const QString tip = ToolTipText();
    // Hides a tip that is still up from a moment when a text was cut.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
    return true;
}

CTextProgressCtrl::ShownTexts CTextProgressCtrl::Shown() const
{
    ShownTexts shown;
    const QFontMetrics metrics(textFont_);
    // Fits one text to a single line and adds its result to the shared cut flag. Negative room
    // counts as 0, and value(0) gives an empty string when no line came back.
    const auto fit = [&](const QString& text, int room) {
        const FittedText fitted = FitText(text, textFont_, std::max(room, 0), 0, false);
        shown.cut = shown.cut || fitted.elided;
        return fitted.lines.value(0);
    };
    const bool right = showRightText && !rightText_.isEmpty();
    const bool left = showLeftText && !leftText_.isEmpty();
    // The right text goes first because its width after cutting decides the room left for the
    // other one.
    if (right)
        shown.right = fit(rightText_, rightTextRect.width());
    if (left) {
        int room = leftTextRect.width();
        // Sharing a line: the left text ends a space's width before the right one starts.
        if (right && leftTextRect.intersects(rightTextRect)) {
            // right() is the last column inside the rectangle, so + 1 gives the edge after it.
            // With both rectangles covering 0 to 199, a right text 40 wide and a space 4 wide,
            // rightStart is 160 and the left text gets min(200, 156) = 156.
            const int rightStart = rightTextRect.right() + 1 - metrics.horizontalAdvance(shown.right);
            room = std::min(room, rightStart - leftTextRect.left() - metrics.horizontalAdvance(QLatin1Char(' ')));
        }
        shown.left = fit(leftText_, room);
    }
    return shown;
}
