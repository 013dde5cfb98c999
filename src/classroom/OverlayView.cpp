#include "OverlayView.h"

#include "LocalizedStrings.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kBezelMargin = 50.0;
constexpr double kBezelRadius = 4.0;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

OverlayView::OverlayView(QWidget *parent) : QWidget(parent)
{
    hide();
}

QFont OverlayView::messageFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const int size = qRound(float(localizedDouble(QStringLiteral("OVERLAY_MSG_FONT_SIZE"))));
    if (size > 0)
        font.setPixelSize(size);
    return font;
}

QSizeF OverlayView::messageBox()
{
    return QSizeF(float(localizedDouble(QStringLiteral("OVERLAY_MAX_WIDTH"))),
                  float(localizedDouble(QStringLiteral("OVERLAY_MAX_HEIGHT"))));
}

QSizeF OverlayView::measureMessage(const QString &message)
{
    if (message.isNull())
        return QSizeF(0, 0);
    return QFontMetricsF(messageFont()).boundingRect(QRectF(QPointF(0, 0), messageBox()), kTextFlags, message).size();
}

void OverlayView::drawMessage(QPainter &painter, QSizeF bounds, const QString &message)
{
    const QSizeF size = measureMessage(message);
    const QRectF rect(QPointF((bounds.width() - size.width()) * 0.5, (bounds.height() - size.height()) * 0.5), size);
    painter.setFont(messageFont());
    painter.setPen(Qt::white);
    painter.drawText(rect, kTextFlags, message);
}

QRectF OverlayView::bezelRect(QSizeF bounds, QSizeF labelSize)
{
    return QRectF(QPointF((bounds.width() - labelSize.width()) * 0.5, (bounds.height() - labelSize.height()) * 0.5),
                  labelSize);
}

void OverlayView::beginOverlayWithLabel(const QString &label)
{
    const QSizeF measured = measureMessage(label);
    m_labelString = label;
    m_labelSize = QSizeF(measured.width() + kBezelMargin, measured.height() + kBezelMargin);
    m_isOverlay = true;
    // Qt paints no hidden widget, so the view shows itself here rather than in its first drawing pass.
    show();
    update();
}

void OverlayView::endOverlay()
{
    m_isOverlay = false;
    hide();
}

void OverlayView::paintEvent(QPaintEvent *)
{
    if (!m_isOverlay)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBezel(painter);
    drawLabel(painter);
}

void OverlayView::drawBezel(QPainter &painter)
{
    QPainterPath path;
    path.addRoundedRect(bezelRect(size(), m_labelSize), kBezelRadius, kBezelRadius);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.8f));
}

void OverlayView::drawLabel(QPainter &painter)
{
    drawMessage(painter, size(), m_labelString);
}
