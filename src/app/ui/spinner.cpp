/*
 * Draws a bright arc turning over a faint ring. The angle comes from the system clock and not from
 * a counter, so the timer merely requests repaints, and rings painted at the same moment stand at
 * the same angle.
 */
#include "ui/spinner.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>

namespace olv::ui {

Spinner::Spinner(const QColor &color, int diameter, QWidget *parent)
    : QWidget(parent), m_color(color), m_diameter(diameter), m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(diameter, diameter);
    // About 30 frames a second, so the arc advances roughly 13 degrees per frame.
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void Spinner::setColor(const QColor &color)
{
    if (color == m_color) return;
    m_color = color;
    update();
}

QSize Spinner::sizeHint() const { return {m_diameter, m_diameter}; }

int Spinner::currentAngle()
{
    // Multiplying before dividing keeps the integer result fine-grained: 225 ms into a turn gives
    // 90 degrees.
    return int((QDateTime::currentMSecsSinceEpoch() % 900) * 360 / 900);
}

void Spinner::paintRing(QPainter *painter, const QRectF &rect, const QColor &color, int angle, qreal strokeWidth)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A pen straddles its path, so insetting by half the stroke keeps the ring inside the
    // rectangle.
    const QRectF ring = rect.adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2, -strokeWidth / 2);
    QColor track = color;
    track.setAlpha(color.alpha() / 5);
    painter->setPen(QPen(track, strokeWidth));
    painter->drawEllipse(ring);
    QPen pen(color, strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    // Qt counts angles counter-clockwise in 1/16 degree; the arc turns clockwise.
    painter->drawArc(ring, -angle * 16, 100 * 16);
    painter->restore();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A diameter of 16 gives a stroke of 2; below 12 the minimum of 1.5 applies.
    const qreal stroke = qMax(1.5, m_diameter / 8.0);
    paintRing(&p, QRectF(rect()), m_color, currentAngle(), stroke);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

} // namespace olv::ui
