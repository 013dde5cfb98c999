/*
 * Lays a dark rounded bezel with wrapped white text over its parent. beginOverlayWithLabel stores
 * the text, measures it into m_labelSize and shows the view; paintEvent draws the bezel from
 * m_labelSize, then the text centred in the view; resizes measure again while shown, and
 * endOverlay hides it. Font and box sizes are read from the style table at every measurement.
 */
#include "OverlayView.h"

#include "LocalizedStrings.h"
#include "WrappedText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kBezelMargin = 50.0;
constexpr double kBezelRadius = 4.0;

} // namespace

OverlayView::OverlayView(QWidget *parent) : QWidget(parent)
{
    hide();
}

QFont OverlayView::messageFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const int size = qRound(float(localizedDouble(QStringLiteral("OVERLAY_MSG_FONT_SIZE"))));
    // A size that is missing or not positive keeps the system font's own size.
    if (size > 0)
        font.setPixelSize(size);
    return font;
}

QSizeF OverlayView::messageBox()
{
    return QSizeF(float(localizedDouble(QStringLiteral("OVERLAY_MAX_WIDTH"))),
                  float(localizedDouble(QStringLiteral("OVERLAY_MAX_HEIGHT"))));
}

QSizeF OverlayView::measureMessage(const QString &message, qreal availableWidth)
{
    if (message.isNull())
        return QSizeF(0, 0);
    qreal width = messageBox().width();
    // The narrower positive width wins: with OVERLAY_MAX_WIDTH 300 and a 200-wide view,
    // availableTextWidth gives 150 and the text wraps at 150. With neither width positive,
    // QWIDGETSIZE_MAX leaves lines unwrapped.
    if (availableWidth > 0 && (width <= 0 || availableWidth < width))
        width = availableWidth;
    return WrappedText::measure(messageFont(), message, width > 0 ? width : QWIDGETSIZE_MAX);
}

qreal OverlayView::availableTextWidth(QSizeF bounds)
{
    // Kept at least 1, so a view narrower than the margin still gives a positive wrap width.
    return qMax(1.0, bounds.width() - kBezelMargin);
}

void OverlayView::drawMessage(QPainter &painter, QSizeF bounds, const QString &message)
{
    const QSizeF size = measureMessage(message, availableTextWidth(bounds));
    // Text and bezel are both centred on the view's middle, so the 50 margin falls as 25 on each
    // side of the text.
    const QRectF rect(QPointF((bounds.width() - size.width()) * 0.5, (bounds.height() - size.height()) * 0.5), size);
    painter.setFont(messageFont());
    painter.setPen(Qt::white);
    WrappedText::draw(painter, rect, message, Qt::AlignLeft);
}

QRectF OverlayView::bezelRect(QSizeF bounds, QSizeF labelSize)
{
    return QRectF(QPointF((bounds.width() - labelSize.width()) * 0.5, (bounds.height() - labelSize.height()) * 0.5),
                  labelSize);
}

void OverlayView::beginOverlayWithLabel(const QString &label)
{
    m_labelString = label;
    updateLabelSize();
    m_isOverlay = true;
    // Qt paints no hidden widget, so the view shows itself here rather than in its first drawing pass.
    show();
    update();
}

void OverlayView::updateLabelSize()
{
    // Never wider than the view: a long word is broken rather than pushing the bezel past the edges.
    const QSizeF measured = measureMessage(m_labelString, availableTextWidth(size()));
    // Example: a 200 x 40 message gives a 250 x 90 bezel.
    m_labelSize = QSizeF(measured.width() + kBezelMargin, measured.height() + kBezelMargin);
}

void OverlayView::resizeEvent(QResizeEvent *)
{
    // A hidden view is not measured again; the next begin measures it at the current size.
    if (m_isOverlay)
        updateLabelSize();
}

void OverlayView::endOverlay()
{
    m_isOverlay = false;
    hide();
}

void OverlayView::paintEvent(QPaintEvent *)
{
    // With m_isOverlay off, for instance through setIsOverlay, the view draws nothing even while
    // shown.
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
