/*
 * A QLabel that paints its own rounded grey box and wrapped text, and fades by animating the
 * opacity of a QGraphicsOpacityEffect. scheduleFade arms a single-shot timer that calls the
 * caller's callback; in ToastUtils that callback starts fadeOut, which runs a fade from 1 to 0 and
 * reports when it ends. The timer is a member and the animation a child of the toast, so deleting
 * the toast stops both.
 */
#include "ToastView.h"

#include "WrappedText.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace {

constexpr double kCornerRadius = 4.0;

} // namespace

ToastView::ToastView(QWidget *parent) : QLabel(parent), m_opacity(new QGraphicsOpacityEffect(this))
{
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Clicks pass through the toast to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);
    m_fadeDelay.setSingleShot(true);
}

double ToastView::opacity() const
{
    return m_opacity->opacity();
}

bool ToastView::isFading() const
{
    // This reflects only the most recent animation from fadeOut, and is false before any fade has
    // started.
    return m_fade && m_fade->state() == QAbstractAnimation::Running;
}

void ToastView::scheduleFade(int delayMs, std::function<void(ToastView *)> fadeStarts)
{
    // Dropping the earlier callback makes a second schedule replace the first rather than add to
    // it.
    m_fadeDelay.disconnect(this);
    connect(&m_fadeDelay, &QTimer::timeout, this, [this, fadeStarts = std::move(fadeStarts)] { fadeStarts(this); });
    // start restarts the timer if it is already running, so the delay counts from the latest call.
    m_fadeDelay.start(delayMs);
}

void ToastView::fadeOut(int durationMs, std::function<void(ToastView *)> finished)
{
    // Each call makes a new animation owned by the toast; m_fade tracks the newest one.
    auto *fade = new QPropertyAnimation(m_opacity, "opacity", this);
    fade->setDuration(durationMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // The toast stays transparent at the end, as the last value of the fade holds.
    connect(fade, &QPropertyAnimation::finished, this, [this, finished = std::move(finished)] { finished(this); });
    m_fade = fade;
    fade->start();
}

void ToastView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The box and the text are both drawn through the opacity effect, so they fade together.
    painter.fillPath(box, backgroundColor());
    // Laid out as ToastUtils measured it, so a long word breaks inside instead of running past the edge.
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    WrappedText::draw(painter, QRectF(rect()), text(), Qt::AlignHCenter);
}
