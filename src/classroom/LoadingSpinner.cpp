/*
 * Draws a busy indicator of twelve spokes around the widget's centre. startAnimation shows and
 * raises the widget and starts a timer that moves the lit spoke on every 80 ms; stopAnimation
 * stops the timer and hides it.
 */
#include "LoadingSpinner.h"

#include <QPainter>

namespace {
constexpr int kSpokes = 12;
constexpr int kStepMs = 80;
} // namespace

LoadingSpinner::LoadingSpinner(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Wraps at twelve, so the lit spoke makes one full turn every 960 ms.
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void LoadingSpinner::startAnimation()
{
    show();
    raise();
    // A running timer is left alone, so a repeated start keeps the current step rhythm.
    if (!m_timer.isActive())
        m_timer.start(kStepMs);
}

void LoadingSpinner::stopAnimation()
{
    m_timer.stop();
    hide();
}

void LoadingSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal inner = side * 0.22;
    const qreal outer = side * 0.42;
    QPen pen(Qt::white);
    pen.setWidthF(qMax(2.0, side * 0.07));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // Age counts the steps since spoke i was lit: with m_step 3, spoke 3 has age 0 and full
        // opacity, and spoke 4 has age 11 and alpha 1 - 11/12 * 0.85, about 0.22.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor colour(Qt::white);
        colour.setAlphaF(1.0 - age / double(kSpokes) * 0.85);
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(i * 360.0 / kSpokes);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}
