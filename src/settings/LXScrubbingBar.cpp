/*
 * Draws a value bar and turns left-button drags into values that it posts through the default
 * notification center. A press inside the widget starts a drag, and each move maps the pointer's x
 * through valueAt, stores the value and repaints. Posts are spaced by one timer that post()
 * restarts, and the release posts once more when the final value was never posted. Painting takes
 * its rectangles from the static geometryFor.
 */
#include "LXScrubbingBar.h"

#include "NotificationCenter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {
constexpr double kTrackHeight = 3.0;
constexpr double kKnobSize = 16.0;
} // namespace

// The timer starts here so dragTo can read elapsed() from the first move. A drag that begins
// within the interval after construction posts only once the interval has passed, or on release.
LXScrubbingBar::LXScrubbingBar(QWidget *parent)
    : QWidget(parent), m_leftColor(QColor::fromRgbF(0.90625f, 66.0f / 255.0f, 0.2578125f, 1.0f))
{
    m_lastPost.start();
}

void LXScrubbingBar::setDoubleValue(double value)
{
    m_value = value;
    repaint();
}

// Linear and clamped at both ends: x 50 on a width of 200 with the range 0 to 1 gives 0.25, and a
// zero or negative width gives the minimum.
double LXScrubbingBar::valueAt(double x, double width, double minimum, double maximum)
{
    if (x < 0 || width <= 0)
        return minimum;
    if (x >= width)
        return maximum;
    return minimum + x * (maximum - minimum) / width;
}

LXScrubbingBar::Geometry LXScrubbingBar::geometryFor(QSizeF size, double value, double maximum)
{
    // Laid out bottom-up (the knob 2.5 above the bottom edge), then turned into widget coordinates.
    const double width = size.width();
    const double height = size.height();
    const double trackBottom = std::round((height - 6) * 0.5);
    // The fill is value over maximum times width: width 200, value 0.5 and maximum 1 give 100. A
    // maximum of zero or less gives no fill.
    const double fillWidth = maximum > 0 ? width * value / maximum : 0;
    const auto flipped = [height](double x, double y, double w, double h) { return QRectF(x, height - y - h, w, h); };
    Geometry geometry;
    geometry.track = flipped(0, trackBottom, width, kTrackHeight);
    geometry.fill = flipped(0, trackBottom, fillWidth, kTrackHeight);
    // The knob's right edge meets the fill's end (a fill of 100 puts it at x 84), and it stays at
    // x 0 while the fill is narrower than the knob. On a height of 22 the track lies at y 11 and
    // the knob at y 3.5.
    geometry.knob = flipped(std::max(0.0, fillWidth - kKnobSize), kTrackHeight * 0.5 + 1, kKnobSize, kKnobSize);
    return geometry;
}

void LXScrubbingBar::paintEvent(QPaintEvent *)
{
    const Geometry geometry = geometryFor(size(), m_value, m_maxValue);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(geometry.track, QColor(128, 128, 128));
    // The glow is painted before the fill and the knob so the solid shapes cover its middle. The
    // fill's glow grows to the right and vertically, but not to the left.
    if (m_glowingSize > 0) {
        // The glow: the same shapes a little larger and faint, under the solid ones.
        QColor glow = m_leftColor;
        glow.setAlphaF(0.35f);
        painter.fillRect(geometry.fill.adjusted(0, -m_glowingSize, m_glowingSize, m_glowingSize), glow);
        QPainterPath halo;
        halo.addEllipse(geometry.knob.adjusted(-m_glowingSize, -m_glowingSize, m_glowingSize, m_glowingSize));
        painter.fillPath(halo, glow);
    }
    painter.fillRect(geometry.fill, m_leftColor);
    QPainterPath knob;
    knob.addEllipse(geometry.knob);
    painter.fillPath(knob, m_leftColor);
}

void LXScrubbingBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    m_isMouseDown = true;
    dragTo(event->position().x());
}

void LXScrubbingBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_isMouseDown)
        dragTo(event->position().x());
}

void LXScrubbingBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_isMouseDown || event->button() != Qt::LeftButton)
        return;
    m_isMouseDown = false;
    // The last steps of a drag may have come too soon to be posted: the value the user let go at counts.
    if (!m_posted || m_lastPostedValue != m_value)
        post();
}

void LXScrubbingBar::dragTo(double x)
{
    m_value = valueAt(x, width(), m_minValue, m_maxValue);
    // A post goes out only when more than the interval has passed since the last one. The value is
    // stored and drawn either way.
    if (m_lastPost.elapsed() > m_postIntervalMs)
        post();
    repaint();
}

void LXScrubbingBar::post()
{
    m_posted = true;
    m_lastPostedValue = m_value;
    m_lastPost.restart();
    NotificationCenter::defaultCenter().post(
        changedNotification,
        QVariantMap{{valueKey, m_value}, {QStringLiteral("sender"), QVariant::fromValue<QObject *>(this)}});
}
