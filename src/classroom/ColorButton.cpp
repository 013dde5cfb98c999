#include "ColorButton.h"

#include "LocalizedFont.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kInset = 3.0;
constexpr double kCornerRadius = 6.0;

} // namespace

ColorButton::ColorButton(QWidget *parent)
    : QWidget(parent),
      m_textFont(localizedFont(QStringLiteral("GLOBAL_FONT_20_NAME"), QStringLiteral("GLOBAL_FONT_20_SIZE"))),
      m_textColor(Qt::white), m_backgroudColor(229, 57, 59)
{
}

void ColorButton::setBackgroundColor(const QColor &color)
{
    if (color == m_backgroudColor)
        return;
    setBackgroudColor(color);
    update();
}

AttributedText ColorButton::displayString() const
{
    return AttributedText{m_textString, m_textColor, m_textFont};
}

void ColorButton::setDisplayString(const AttributedText &title)
{
    m_textString = title.text;
    // An empty title has no first character to take a colour from; the colour stays.
    if (!title.text.isEmpty() && title.foregroundColor.isValid())
        m_textColor = title.foregroundColor;
}

ColorButton::Look ColorButton::look() const
{
    if (!isEnabled())
        return Look::Disabled;
    return m_mouseDown ? Look::Pressed : Look::Normal;
}

QColor ColorButton::pressedColor(const QColor &normal)
{
    return QColor::fromRgbF(normal.redF() * 0.7f, normal.greenF() * 0.7f, normal.blueF() * 0.7f,
                            normal.alphaF() * 0.7f + 0.3f);
}

QColor ColorButton::effectBackgroundColor() const
{
    switch (look()) {
    case Look::Disabled:
        return disabledColor();
    case Look::Pressed:
        return pressedColor(m_backgroudColor);
    default:
        return m_backgroudColor;
    }
}

QRectF ColorButton::fillRect(QSizeF bounds)
{
    return QRectF(QPointF(0, 0), bounds).adjusted(kInset, kInset, -kInset, -kInset);
}

QPointF ColorButton::titleOrigin(QSizeF bounds, QSizeF titleSize)
{
    return QPointF((bounds.width() - titleSize.width()) * 0.5 + 1, (bounds.height() - titleSize.height()) * 0.5 + 3);
}

void ColorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(fillRect(size()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, effectBackgroundColor());

    const QFontMetricsF metrics(m_textFont);
    const QSizeF titleSize(metrics.horizontalAdvance(m_textString), metrics.height());
    painter.setFont(m_textFont);
    painter.setPen(m_textColor);
    painter.drawText(QRectF(titleOrigin(size(), titleSize), titleSize),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_textString);
}

void ColorButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_mouseDown = true;
    update();
}

void ColorButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_mouseDown || event->button() != Qt::LeftButton)
        return;
    m_mouseDown = false;
    update();
    // Only a release over the button counts: dragging off it and letting go is how a user takes a press back.
    if (!isEnabled() || !rect().contains(event->position().toPoint()))
        return;
    if (m_action)
        m_action(this);
    Q_EMIT triggered(this);
}

void ColorButton::changeEvent(QEvent *event)
{
    // A disabled widget gets no release, so a press held while the button is disabled would stay stuck.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_mouseDown = false;
    QWidget::changeEvent(event);
}
