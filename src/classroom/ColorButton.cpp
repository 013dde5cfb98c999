/*
 * Sizes and paints the flat coloured button. The fill colour follows look(): grey when disabled,
 * darkened when pressed, otherwise the stored colour. It is filled as a rounded rectangle inset by
 * 3 px, and the title is drawn just right of and below the centre. sizeHint reserves room for the
 * same inset and corner radius around the title. Clicks from QAbstractButton are forwarded to the
 * stored ControlAction with the button as sender.
 */
#include "ColorButton.h"

#include "LocalizedFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

constexpr double kInset = 3.0;
constexpr double kCornerRadius = 6.0;

} // namespace

ColorButton::ColorButton(QWidget *parent)
    : QAbstractButton(parent),
      m_textFont(localizedFont(QStringLiteral("GLOBAL_FONT_20_NAME"), QStringLiteral("GLOBAL_FONT_20_SIZE"))),
      m_textColor(Qt::white), m_backgroudColor(229, 57, 59)
{
    // StrongFocus lets both Tab and a click give the button focus, so that Space can activate it.
    setFocusPolicy(Qt::StrongFocus);
    // QAbstractButton clicks only on a release inside the button (or on a key release): a press dragged off and
    // let go is how a user takes it back.
    connect(this, &QAbstractButton::clicked, this, [this] { m_action.send(this); });
}

void ColorButton::setTextFont(const QFont &font)
{
    m_textFont = font;
    // The size hint depends on the font, so layouts are told to ask again; no repaint is requested
    // here.
    updateGeometry();
}

QSize ColorButton::sizeHint() const
{
    const QFontMetricsF metrics(m_textFont);
    const QSizeF title(metrics.horizontalAdvance(text()), metrics.height());
    // A 100 by 20 title gives 100 + 2 * (3 + 12) = 130 wide and 20 + 2 * (3 + 6) = 38 high.
    return QSize(int(std::ceil(title.width() + 2 * (kInset + 2 * kCornerRadius))),
                 int(std::ceil(title.height() + 2 * (kInset + kCornerRadius))));
}

void ColorButton::setBackgroundColor(const QColor &color)
{
    // The same colour returns early and spares a repaint.
    if (color == m_backgroudColor)
        return;
    setBackgroudColor(color);
    update();
}

AttributedText ColorButton::displayString() const
{
    return AttributedText{text(), m_textColor, m_textFont};
}

void ColorButton::setDisplayString(const AttributedText &title)
{
    setText(title.text);
    // An empty title has no first character to take a colour from; the colour stays.
    if (!title.text.isEmpty() && title.foregroundColor.isValid())
        m_textColor = title.foregroundColor;
}

ColorButton::Look ColorButton::look() const
{
    if (!isEnabled())
        return Look::Disabled;
    // Disabled wins over pressed: a disabled button held down still shows grey.
    return isDown() ? Look::Pressed : Look::Normal;
}

QColor ColorButton::pressedColor(const QColor &normal)
{
    // Each channel is scaled by 0.7 and alpha is moved 30% toward opaque: the opaque default (229,
    // 57, 59) becomes about (160, 40, 41) and stays opaque, and an alpha of 0.5 becomes 0.65.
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
    // Normal takes the stored colour, and so does Invalid, which look() never returns.
    default:
        return m_backgroudColor;
    }
}

QRectF ColorButton::fillRect(QSizeF bounds)
{
    // A 100 by 40 control gives the rect from (3, 3) to (97, 37), 94 by 34.
    return QRectF(QPointF(0, 0), bounds).adjusted(kInset, kInset, -kInset, -kInset);
}

QPointF ColorButton::titleOrigin(QSizeF bounds, QSizeF titleSize)
{
    // The title is centred, then moved 1 right and 3 down: a 130 by 38 control with a 100 by 20
    // title starts at (16, 12).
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
    // Measured as sizeHint measures it, so the rect drawn into is exactly the title's size.
    const QSizeF titleSize(metrics.horizontalAdvance(text()), metrics.height());
    painter.setFont(m_textFont);
    painter.setPen(m_textColor);
    // Because the rect is the title's own size, the left and top flags only anchor the text at
    // titleOrigin.
    painter.drawText(QRectF(titleOrigin(size(), titleSize), titleSize),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
}
