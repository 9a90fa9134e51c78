#include "shell/LoadingCover.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

namespace {

const QColor kGround(0x22, 0x22, 0x2a);
const QColor kTrack(0x3a, 0x3a, 0x44);
const QColor kHead(0xd8, 0x3a, 0x2e);
constexpr int kRingSize = 48;  // px, outer edge of the ring
constexpr int kRingWidth = 5;  // px
constexpr int kSegments = 12;
constexpr int kTail = 3;  // segments behind the head, fading into the track
// One segment a step, a turn in 1.2 s: a stepping ring reads as intended at this rate. Each step
// repaints the window while the site loads beside it on the same thread, so the ring stands still
// for the first moments: a quick start never pays for turning it.
constexpr int kStepMs = 100;
constexpr int kStillMs = 400;

QColor Blend(const QColor& from, const QColor& to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

}  // namespace

LoadingCover::LoadingCover(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LoadingCover"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::BusyCursor);
}

QRect LoadingCover::RingRect() const
{
    return QRect((width() - kRingSize) / 2, (height() - kRingSize) / 2, kRingSize, kRingSize);
}

void LoadingCover::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(event->rect(), kGround);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal inset = kRingWidth / 2.0;
    const QRectF ring = QRectF(RingRect()).adjusted(inset, inset, -inset, -inset);
    // Twelve arcs with small gaps, clockwise from the top; the head and its tail in red.
    constexpr int span = 360 / kSegments;
    constexpr int gap = 6;
    for (int i = 0; i < kSegments; ++i) {
        const int behind = (step_ - i + kSegments) % kSegments;
        const QColor colour = behind <= kTail ? Blend(kHead, kTrack, qreal(behind) / (kTail + 1)) : kTrack;
        p.setPen(QPen(colour, kRingWidth, Qt::SolidLine, Qt::FlatCap));
        // Qt counts angles anticlockwise from three o'clock, in 1/16 degree.
        const int start = 90 - i * span - gap / 2;
        p.drawArc(ring, start * 16, -(span - gap) * 16);
    }
    if (!painted_) {
        painted_ = true;
        emit shown();
    }
}

void LoadingCover::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    if (!turning_) {
        turning_ = true;
        timer_.start(kStepMs, this);
    }
    step_ = (step_ + 1) % kSegments;
    update(RingRect());
}

void LoadingCover::showEvent(QShowEvent* event)
{
    timer_.start(kStillMs, this);
    QWidget::showEvent(event);
}

void LoadingCover::hideEvent(QHideEvent* event)
{
    timer_.stop();
    turning_ = false;
    QWidget::hideEvent(event);
}
